/*
 * Drives the login page as a user would, typing and clicking on widgets found by object name, then
 * checks three sides of the outcome: popups and page stack, commands the server received, and what
 * ended up in preferences and secure storage. A test first scripts server answers or seeds stored
 * values, then opens the page, since the prefill reads them on opening. Commands left unscripted
 * get the dev server's own answers, which the demo and admin accounts rely on. Results that arrive
 * asynchronously are polled for, and the checks after such a wait can then be immediate. The
 * pop-back test leaves the rig's navigator aside and works on one of its own.
 */
#include "account/account_service.h"
#include "account/devices_page.h"
#include "account/email_suggest_field.h"
#include "account/login_page.h"
#include "account/sign_in.h"
#include "app/app_links.h"
#include "app/app_root.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "routes/route_names.h"
#include "support/app_root_fixture.h"
#include "support/page_rig.h"
#include "support/test_main.h"
#include "support/top_modal.h"
#include "ui/loading_button.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

using namespace zatra;
using namespace std::chrono_literals;
using zatra::test::fieldOf;
using zatra::test::pageNames;

namespace {

// The one path the scripted answers hang on; the command name given as the third argument of
// script tells them apart, so catuser and signin can be answered differently.
const char dispatch[] = "/light/dispatch/v2";

// Asks the live locale service, so expected texts follow the active language instead of a fixed
// wording.
QString translated(const char *key) { return localeServiceOf().translate(QLatin1String(key)); }

// The reason is pasted in unescaped, so it must be plain text without quotes or backslashes.
QString reasonReply(const QString &reason) { return QStringLiteral(R"({"status":"fail","reason":"%1"})").arg(reason); }

// Waits for the read to finish. An absent entry comes back as nullopt, which is not the same as an
// entry holding an empty string.
std::optional<QString> stored(const QString &key) { return test::await(secureRead(key)); }

// A page of a plain navigator, under a route name.
QWidget *pushNamed(Navigator &navigator, const QString &name)
{
    auto *page = new QWidget;
    // The name goes on the widget and on the route, so the page can be told by either.
    page->setObjectName(name);
    RouteInfo route;
    route.name = name;
    // The push is started but not waited for, so the stack order comes from the order of the
    // calls.
    detach(navigator.push(page, route));
    return page;
}

} // namespace

// The login page on a shown app root with the real account service against
// the devserver over TLS and the real keyring.
class TstLoginPage : public QObject {
    Q_OBJECT
public:
    // The button's 3 s controller in a fifth of the time.
    TstLoginPage() { qputenv("ZATRA_TIME_SCALE", "0.2"); }

private:
    // Set between init and cleanup and null otherwise, so the helpers below may be called only
    // inside a test.
    std::unique_ptr<test::PageRig> m_rig;

    Navigator *navigator() const { return m_rig->navigator(); }
    // Null as soon as another page is on top, for example after DevicesPage was pushed. That makes
    // it usable as a condition to poll on.
    LoginPage *page() const { return qobject_cast<LoginPage *>(navigator()->topPage()); }
    template<typename W>
    W *part(const char *name) const
    {
        // Gives null when the login page is not on top, or when no child has both this name and
        // type W. The tests use the result unchecked, so they must have verified openLogin first.
        return page() ? page()->findChild<W *>(QLatin1String(name)) : nullptr;
    }
    // Looked up afresh on each call, so no pointer outlives a page that was closed and opened
    // again.
    QLineEdit *password() const { return part<QLineEdit>("loginPassword"); }

    // Opens the login page and waits for its prefill.
    LoginPage *openLogin(const QVariantMap &extra = {})
    {
        // A null result covers both a failed open and another page on top, so QVERIFY(openLogin())
        // ends the test in either case.
        if (!m_rig->open(route_names::login, extra) || !page()) return nullptr;
        // The prefill ends by placing the focus.
        test::waitUntil([this] { return page()->focusWidget() != nullptr; });
        return page();
    }

    // Must follow the wait in openLogin, or a late prefill could overwrite the typed values. It
    // returns right after the click; waiting for the outcome is left to the caller.
    void signIn(const QString &name, const QString &secret)
    {
        part<EmailSuggestField>("loginName")->setText(name);
        password()->setText(secret);
        QTest::mouseClick(part<LoadingButton>("loginButton"), Qt::LeftButton);
    }

private Q_SLOTS:
    void init()
    {
        m_rig = std::make_unique<test::PageRig>(test::RigPages::account);
        QString error;
        // A failed start leaves init here, and Qt Test then skips the test function instead of
        // running it on a half-built rig.
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        // Starts from hidden, so a false found later proves that the sign-in reset it.
        AppContext::preferences()->setBool(prefkey::hideHomeNotice, true);
    }

    // Destroys the rig before init builds the next one. Without this, the assignment in init would
    // construct the new rig while the old one was still alive.
    void cleanup() { m_rig.reset(); }

    // The credentials that passed the check are stored at once, also when the
    // sign-in then fails; another name shows the home notice again.
    void theCheckedCredentialsAreStored_data()
    {
        QTest::addColumn<QString>("before"); // the stored name; empty: none
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent"); // name and type of the account check
        QTest::addColumn<QString>("kept"); // the stored name after
        QTest::addColumn<bool>("noticeHidden");
        // The check gets the digits with the country code, 8613800000000, while the stored name is
        // the bare 13800000000. The notice is expected back although the names before and after
        // are equal, so the flag can't be worked out from those two columns.
        QTest::newRow("a phone with +86 and blanks") << "13800000000"
                                                     << "+86 138 0000 0000"
                                                     << "8613800000000 phone"
                                                     << "13800000000" << false;
        // The outer blanks are gone before the name is sent, stored or compared, so this counts as
        // the same name and is the one row where the notice stays hidden.
        QTest::newRow("the same address, trimmed") << "ann@b.com"
                                                   << " ann@b.com "
                                                   << "ann@b.com email"
                                                   << "ann@b.com" << true;
        QTest::newRow("another address") << "bob@b.com"
                                         << "ann@b.com"
                                         << "ann@b.com email"
                                         << "ann@b.com" << false;
        QTest::newRow("nothing stored before") << ""
                                               << "ann@b.com"
                                               << "ann@b.com email"
                                               << "ann@b.com" << false;
    }

    void theCheckedCredentialsAreStored()
    {
        QFETCH(QString, before);
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        QFETCH(QString, kept);
        QFETCH(bool, noticeHidden);
        // With an empty value nothing is written, so that row starts without an entry rather than
        // with an empty one.
        if (!before.isEmpty()) test::await(secureWrite(securekey::username, before));
        // The check passes and the sign-in fails, so stored credentials can't be the work of a
        // successful sign-in.
        m_rig->script(dispatch, QStringLiteral(R"({"status":"ok"})"), "catuser");
        m_rig->script(dispatch, reasonReply(QStringLiteral("banned")), "signin");
        QVERIFY(openLogin());
        // The blank and the plus sign show that the password is kept as typed, unlike the name,
        // which is normalized.
        signIn(typed, QStringLiteral("pass word+"));

        auto *popup = test::waitForTopModal<PopupDialog>(navigator());
        QVERIFY(popup);
        QCOMPARE(popup->objectName(), QStringLiteral("loginFailed"));
        QCOMPARE(popup->paragraphs(), QStringList{QStringLiteral("banned")});
        const auto checks = m_rig->commands("catuser");
        // Exactly one check: the failed sign-in must not make the page repeat it.
        QCOMPARE(checks.size(), size_t(1));
        // Both fields are joined with a blank to match the column, as in "8613800000000 phone".
        QCOMPARE(QString::fromStdString(fieldOf(checks[0], "name") + " " + fieldOf(checks[0], "type")), sent);
        // Polled, because the popup may be up before the write to secure storage has finished.
        QTRY_COMPARE(stored(securekey::username), std::optional<QString>(kept));
        QTRY_COMPARE(stored(securekey::password), std::optional<QString>(QStringLiteral("pass word+")));
        QCOMPARE(AppContext::preferences()->getBool(prefkey::hideHomeNotice), std::optional<bool>(noticeHidden));
        QCOMPARE(m_rig->commands("status").size(), size_t(0));
        // The page must become usable again after the failure, so another attempt can be made.
        QTRY_VERIFY(!page()->busy());
    }

    // Refused before anything is sent: the message, the page as it was, nothing stored.
    void badInputSendsNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        // The name is a single blank, which must count as missing.
        QTest::newRow("no name") << " "
                                 << "secret1"
                                 << "login_required_fields";
        QTest::newRow("no password") << "ann@b.com"
                                     << ""
                                     << "login_required_fields";
        QTest::newRow("# in the name") << "ann#@b.com"
                                       << "secret1"
                                       << "invalid_character";
        QTest::newRow("; in the password") << "ann@b.com"
                                           << "a;b"
                                           << "invalid_character";
    }

    void badInputSendsNothing()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QVERIFY(openLogin());
        signIn(name, password);
        auto *popup = test::waitForTopModal<PopupDialog>(navigator());
        QVERIFY(popup);
        // The column holds a translation key, so it is translated here before the comparison.
        QCOMPARE(popup->paragraphs(), QStringList{localeServiceOf().translate(message)});
        QCOMPARE(m_rig->commands("catuser").size(), size_t(0));
        QCOMPARE(stored(securekey::username), std::nullopt);
        // The field keeps the text exactly as entered, including the single blank of the first
        // row.
        QCOMPARE(part<EmailSuggestField>("loginName")->text(), name);
    }

    // What ./run.sh users meet with the demo's own answers: a full account
    // opens its devices, releasing one signs in in its place and closes the flow.
    void theDeviceLimitRoad()
    {
        // The sign-in's answer waits a little, so its loading popup can be seen.
        m_rig->script(dispatch, QStringLiteral(R"({"status":"ok","token":{"token":"demo-signed-in","id":1001},"user":{"uid":"10001"}})"),
                      "signin", 300ms);
        QVERIFY(openLogin());
        // The account check is not scripted here, so the server's own answer for this account
        // reports the device limit.
        signIn(QStringLiteral("demo@zatra.example"), QStringLiteral("demo-pass"));

        QTRY_COMPARE(pageNames(navigator()), (QStringList{"HomePage", "LoginPage", "DevicesPage"}));
        auto *devices = qobject_cast<DevicesPage *>(navigator()->topPage());
        QCOMPARE(devices->devices().size(), 2);
        // The check's answer alone opened the devices page; no sign-in goes out until a device has
        // been picked.
        QCOMPARE(m_rig->commands("signin").size(), size_t(0));
        const QList<QPushButton *> buttons = devices->findChildren<QPushButton *>(QStringLiteral("unbindButton"));
        QCOMPARE(buttons.size(), 2);
        // The second button belongs to the device with tid 1002, which the sign-in must carry
        // below; aFailedRelease clicks the first and expects 1001.
        QTest::mouseClick(buttons[1], Qt::LeftButton);

        QVERIFY(test::waitForTopModal<PopupDialog>(navigator()));
        QCOMPARE(navigator()->modalContents().last()->objectName(), QStringLiteral("LoadingDialog"));
        QTRY_COMPARE(m_rig->commands("signin").size(), size_t(1));
        // The release is not a command of its own here: the sign-in names the device it replaces.
        QCOMPARE(fieldOf(m_rig->commands("signin")[0], "tid"), std::string("1002"));
        // The devices page and the login page both go, leaving the page from which the flow began.
        QTRY_COMPARE(pageNames(navigator()), QStringList{"HomePage"});
        QTRY_COMPARE(navigator()->modalCount(), 0);
        QVERIFY(isSignedIn(m_rig->account()));
        // The devices page took the server's list: no status asked for it.
        for (const auto &status : m_rig->commands("status")) QCOMPARE(fieldOf(status, "devices"), std::string("<none>"));
        QCOMPARE(m_rig->eventParameters(QStringLiteral("device_unbind"), QStringLiteral("type")), QStringList{"max reached"});
        QCOMPARE(m_rig->eventParameters(QStringLiteral("login"), QStringLiteral("method")), QStringList{"email"});
        // At least one request is expected; the exact number is left open.
        QVERIFY(m_rig->commands("accesses").size() >= 1);
    }

    // A release whose sign-in fails: its loading popup gives way to the
    // failure, the pages stay and the entry keeps its ring.
    void aFailedRelease()
    {
        m_rig->script(dispatch, reasonReply(QStringLiteral("banned")), "signin");
        QVERIFY(openLogin());
        signIn(QStringLiteral("demo@zatra.example"), QStringLiteral("demo-pass"));
        QTRY_COMPARE(pageNames(navigator()).size(), 3);
        auto *devices = qobject_cast<DevicesPage *>(navigator()->topPage());
        QTest::mouseClick(devices->findChildren<QPushButton *>(QStringLiteral("unbindButton")).at(0), Qt::LeftButton);

        // The loading popup may be on top first, so waiting for just any popup could return the
        // wrong one; the name is polled instead. The emptiness test must come first, because
        // last() is invalid on an empty list.
        QTRY_VERIFY(!navigator()->modalContents().isEmpty()
                    && navigator()->modalContents().last()->objectName() == QLatin1String("loginFailed"));
        // A count of 1 shows that the loading popup was closed and isn't lying under the failure.
        QCOMPARE(navigator()->modalCount(), 1);
        auto *popup = qobject_cast<PopupDialog *>(navigator()->modalContents().last());
        QCOMPARE(popup->paragraphs(), QStringList{QStringLiteral("banned")});
        QCOMPARE(fieldOf(m_rig->commands("signin")[0], "tid"), std::string("1001"));
        QCOMPARE(pageNames(navigator()), (QStringList{"HomePage", "LoginPage", "DevicesPage"}));
        // One release button remains of the two the list starts with, so the failure doesn't bring
        // the clicked one back.
        QCOMPARE(devices->findChildren<QPushButton *>(QStringLiteral("unbindButton")).size(), 1);
    }

    void deviceLimitWithoutADeviceList_data()
    {
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("signin"); // empty: not scripted
        // The check itself reports the limit, but with an empty list there is nothing to offer for
        // release.
        QTest::newRow("invalid link, no tokens") << R"({"status":"fail","reason":"invalid link","tokens":[]})"
                                                 << "";
        // The limit shows up one step later, in an answer that has no token list at all.
        QTest::newRow("invalid link on the sign-in") << R"({"status":"ok"})"
                                                     << R"({"status":"fail","reason":"invalid link"})";
    }

    void deviceLimitWithoutADeviceList()
    {
        QFETCH(QString, check);
        QFETCH(QString, signin);
        m_rig->script(dispatch, check, "catuser");
        if (!signin.isEmpty()) m_rig->script(dispatch, signin, "signin");
        QVERIFY(openLogin());
        signIn(QStringLiteral("ann@b.com"), QStringLiteral("secret1"));
        auto *popup = test::waitForTopModal<PopupDialog>(navigator());
        QVERIFY(popup);
        // The raw reason "invalid link" is replaced by a translated text, whereas a reason such as
        // "banned" is shown as it came.
        QCOMPARE(popup->paragraphs(), QStringList{translated("device_limit_reached")});
        // DevicesPage must not be pushed without devices to show.
        QCOMPARE(pageNames(navigator()), (QStringList{"HomePage", "LoginPage"}));
    }

    void aStoredPasswordIsMaskedUntilReplaced()
    {
        // Both values must be stored before the page opens, because the prefill picks them up
        // then.
        test::await(secureWrite(securekey::username, QStringLiteral("ann@b.com")));
        test::await(secureWrite(securekey::password, QStringLiteral("s3cret")));
        QVERIFY(openLogin());
        QCOMPARE(part<EmailSuggestField>("loginName")->text(), QStringLiteral("ann@b.com"));
        QCOMPARE(password()->text(), QStringLiteral("s3cret"));
        QCOMPARE(password()->echoMode(), QLineEdit::Password);
        // Six bullets for the six characters of s3cret.
        QCOMPARE(password()->displayText(), QString(6, QChar(0x2022))); // the bullet of the register page
        QVERIFY(page()->storedPasswordShown());
        // While the stored password is shown the eye is disabled, so the password can't be
        // revealed with it.
        QVERIFY(!part<QToolButton>("loginPasswordVisibility")->isEnabled());
        // With both fields filled the focus goes straight to the button; anEditStartsANewPassword
        // covers the case where the name is missing.
        QCOMPARE(QApplication::focusWidget(), part<LoadingButton>("loginButton"));

        password()->setFocus();
        // Gaining focus selects the whole text; leaving again by Tab must neither change it nor
        // end the stored state.
        QTRY_COMPARE(password()->selectedText(), QStringLiteral("s3cret"));
        QTest::keyClick(password(), Qt::Key_Tab);
        QCOMPARE(password()->text(), QStringLiteral("s3cret"));
        QVERIFY(page()->storedPasswordShown());

        // Typed at the end of it, not over a selection.
        password()->setFocus();
        QTRY_VERIFY(password()->hasSelectedText());
        // Clears the selection and puts the cursor at the end. An ordinary edit would now give
        // "s3cretx"; the expected "x" shows that the first key drops the whole stored password.
        password()->deselect();
        password()->end(false);
        QTest::keyClick(password(), Qt::Key_X);
        QCOMPARE(password()->text(), QStringLiteral("x"));
        QVERIFY(!page()->storedPasswordShown());
        QVERIFY(part<QToolButton>("loginPasswordVisibility")->isEnabled());
        // Now that the password is typed, the eye may show it in clear.
        QTest::mouseClick(part<QToolButton>("loginPasswordVisibility"), Qt::LeftButton);
        QCOMPARE(password()->echoMode(), QLineEdit::Normal);
    }

    // The eye is a control like any other: Tab reaches it between the password
    // and the button, and Space flips it.
    void theEyeAnswersTheKeyboard()
    {
        // Nothing is stored, so the eye is enabled; a disabled one would be skipped by Tab.
        QVERIFY(openLogin());
        password()->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), password());
        QTest::keyClick(password(), Qt::Key_Tab);
        auto *eye = part<QToolButton>("loginPasswordVisibility");
        QCOMPARE(QApplication::focusWidget(), eye);
        QTest::keyClick(eye, Qt::Key_Space);
        QCOMPARE(password()->echoMode(), QLineEdit::Normal);
        QTest::keyClick(eye, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), part<LoadingButton>("loginButton"));
    }

    void anEditStartsANewPassword()
    {
        // Only the password is stored, so the focus lands on the empty name field.
        test::await(secureWrite(securekey::password, QStringLiteral("s3cret")));
        QVERIFY(openLogin());
        QCOMPARE(QApplication::focusWidget(), part<EmailSuggestField>("loginName"));
        password()->setFocus();
        QTRY_VERIFY(password()->hasSelectedText());
        password()->deselect();
        password()->end(false);
        // Deleting one character would normally leave "s3cre"; here the field must end up empty,
        // so no part of the stored password survives the edit.
        QTest::keyClick(password(), Qt::Key_Backspace);
        QCOMPARE(password()->text(), QString());
        QVERIFY(!page()->storedPasswordShown());
    }

    // An extra's values win over the stored ones; an app link's password never arrives.
    void whereThePrefillComesFrom_data()
    {
        QTest::addColumn<QString>("link"); // empty: an in-app extra
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::newRow("in-app extra") << ""
                                      << "a"
                                      << "b";
        QTest::newRow("app link") << "https://zatra.example/open/login?name=a&password=b"
                                  << "a"
                                  << "stored";
        // The parameters of the pushed page carry its name as a prefix: login-name=a arrives as
        // the name, and login-password is dropped as well.
        QTest::newRow("pushed by an app link") << "https://zatra.example/open/push?push=login&login-name=a&login-password=b"
                                               << "a"
                                               << "stored";
    }

    void whereThePrefillComesFrom()
    {
        QFETCH(QString, link);
        QFETCH(QString, name);
        QFETCH(QString, password);
        test::await(secureWrite(securekey::username, QStringLiteral("ann@b.com")));
        test::await(secureWrite(securekey::password, QStringLiteral("stored")));
        if (link.isEmpty()) {
            QVERIFY(openLogin({{QStringLiteral("name"), QStringLiteral("a")}, {QStringLiteral("password"), QStringLiteral("b")}}));
        } else {
            // The dispatcher replaces openLogin here, so the test itself has to wait for the page,
            // and then poll for the prefill.
            deepLinkDispatcher(QUrl(link));
            QTRY_VERIFY(page());
        }
        QTRY_COMPARE(part<EmailSuggestField>("loginName")->text(), name);
        // The fetched column hides the method of the same name, hence this->.
        QTRY_COMPARE(this->password()->text(), password);
        // Holds for the in-app row too, where the password b came from the extra: a prefilled
        // password is treated like a stored one, wherever it came from.
        QVERIFY(page()->storedPasswordShown());
    }

    void openedFromTheEntryPage()
    {
        QVERIFY(m_rig->open(route_names::code));
        // Names the entry page as prev, which both the register button and the pop-back after a
        // sign-in depend on.
        QVERIFY(openLogin({{QStringLiteral("prev"), QStringLiteral("code")}}));
        QTest::mouseClick(part<QPushButton>("loginRegister"), Qt::LeftButton);
        // The button returns to the entry page already below instead of pushing a second one.
        QTRY_COMPARE(pageNames(navigator()), (QStringList{"HomePage", "AccountEntryPage"}));

        QVERIFY(openLogin({{QStringLiteral("prev"), QStringLiteral("code")}}));
        signIn(QStringLiteral("admin@zatra.example"), QStringLiteral("demo-pass"));
        // The entry page goes along with the login page, because it was named as prev.
        QTRY_COMPARE(pageNames(navigator()), QStringList{"HomePage"});
        QVERIFY(isSignedIn(m_rig->account()));
        QCOMPARE(m_rig->eventParameters(QStringLiteral("login"), QStringLiteral("method")), QStringList{"email"});
    }

    // A sign-in skipped for another account request ends quietly.
    void aRevocationInFlightThenASignIn()
    {
        QVERIFY(openLogin());
        m_rig->revokeSlowly(1500ms);
        // The revocation must be under way before the sign-in starts, or there would be no other
        // request to collide with.
        QTRY_VERIFY(m_rig->account().busy());
        signIn(QStringLiteral("admin@zatra.example"), QStringLiteral("demo-pass"));
        QTRY_COMPARE(m_rig->commands("catuser").size(), size_t(1));
        QTRY_VERIFY(!page()->busy());
        // The page is idle while the revocation still runs, so the sign-in was given up and isn't
        // waiting for its turn.
        QVERIFY(m_rig->account().busy());
        QCOMPARE(navigator()->modalCount(), 0);
        QCOMPARE(m_rig->commands("signin").size(), size_t(0));
        QVERIFY(!isSignedIn(m_rig->account()));
    }

    // The pop-back after a sign-in, on a plain navigator: prev and everything
    // above it, never the last page, only the login page when no page is prev.
    void thePopBack_data()
    {
        QTest::addColumn<QStringList>("stack"); // bottom first; "login" is the page that signed in
        QTest::addColumn<QString>("prev");
        QTest::addColumn<QStringList>("left");
        // The page code is second from the bottom, so it, login and unbind all go.
        QTest::newRow("prev below") << QStringList{"home", "code", "login", "unbind"} << "code" << QStringList{"home"};
        QTest::newRow("prev is the login page") << QStringList{"home", "login", "unbind"} << "login" << QStringList{"home"};
        // Nothing is called code, so the cut starts at login: unbind goes with it and menu stays.
        QTest::newRow("no page is prev") << QStringList{"home", "menu", "login", "unbind"} << "code" << QStringList{"home", "menu"};
        // The cut would start at the bottom page, which has to stay, so just login goes.
        QTest::newRow("prev at the bottom") << QStringList{"code", "login"} << "code" << QStringList{"code"};
        QTest::newRow("the login page alone") << QStringList{"login"} << "login" << QStringList{"login"};
    }

    void thePopBack()
    {
        QFETCH(QStringList, stack);
        QFETCH(QString, prev);
        QFETCH(QStringList, left);
        // Hides the helper of the same name, so the rig's navigator is not touched in this test.
        Navigator navigator;
        QWidget *login = nullptr;
        for (const QString &name : stack) {
            QWidget *page = pushNamed(navigator, name);
            // The pop-back takes the page itself and not its name, so it is remembered here; each
            // row has exactly one.
            if (name == QLatin1String("login")) login = page;
        }
        popBackAfterSignIn(login, prev);
        QTRY_COMPARE(pageNames(&navigator), left);
    }
};

ZATRA_TEST_MAIN(TstLoginPage)
#include "tst_login_page.moc"
