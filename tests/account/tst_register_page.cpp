#include "account/account_page_arguments.h"
#include "account/account_service.h"
#include "account/phone_number_field.h"
#include "account/register_page.h"
#include "analytics/analytics_recorder.h"
#include "app/app_root.h"
#include "app/router.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/config/server_config.h"
#include "core/l10n/locale_service.h"
#include "core/storage/secure_storage.h"
#include "routes/route_names.h"
#include "support/app_root_fixture.h"
#include "support/page_rig.h"
#include "support/placement_ads.h"
#include "support/test_main.h"
#include "support/top_modal.h"
#include "ui/loading_button.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace zatra;
using zatra::test::pageNames;

namespace {

// Requests to this path are told apart by their "cmd" parameter, so scripted answers and checks
// name a command as well.
const char dispatch[] = "/light/dispatch/v2";
// The e-mail code is requested on a path of its own, so these requests do not show up in
// commands().
const char codePath[] = "/light/email/verifywithapp/v2";

// Expected texts are looked up by key through the same locale service the app uses, so a changed
// wording does not break the comparisons.
QString translated(const char *key) { return localeServiceOf().translate(QLatin1String(key)); }

// An empty status leaves "phone_register_status" out altogether, while "register_success_msg" is
// present even when empty. Tests thus cover both a missing key and a blank value.
QJsonObject configAnswer(const QString &status, const QString &successMsg = {})
{
    QJsonObject kv;
    if (!status.isEmpty()) kv.insert(QStringLiteral("phone_register_status"), status);
    kv.insert(QStringLiteral("register_success_msg"), successMsg);
    return {{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("const"), QJsonObject{{QStringLiteral("kv"), kv}}}};
}

std::string param(const devserver::RecordedRequest &request, const char *name)
{
    const auto found = request.params.find(name);
    return found == request.params.end() ? std::string("<none>") : found->second;
}

// The number carries its dial code. The opening test expects the phone field to show it without:
// "+8613800000000" less "+86" gives "13800000000".
const QVariantMap chinaPhone{{QStringLiteral("phone"), QStringLiteral("+8613800000000")},
                             {QStringLiteral("isoCode"), QStringLiteral("CN")},
                             {QStringLiteral("dialCode"), QStringLiteral("+86")}};

} // namespace

// The register page on a shown app root with the real account service
// against the devserver's demo accounts over TLS and the real keyring.
class TstRegisterPage : public QObject {
    Q_OBJECT
public:
    // The 60 s countdown and the 3 s controller in a fifth of the time. A
    // fiftieth made the requests' 30 s limit 600 ms, which a busy machine
    // overran ("The server took too long to answer").
    TstRegisterPage() { qputenv("ZATRA_TIME_SCALE", "0.2"); }

private:
    // Rebuilt for every test function and data row, so the page stack, server log and account
    // state start over.
    std::unique_ptr<test::PageRig> m_rig;
    // Its "shown" list records the placements displayed. Tests read it to see when, or whether,
    // the ad came.
    std::unique_ptr<test::PlacementAds> m_ads;

    devserver::Server &server() { return m_rig->server(); }
    AppRoot *root() const { return m_rig->root(); }
    Navigator *navigator() const { return m_rig->navigator(); }
    // Looked up anew on every call and null unless the register page is the topmost page, so it
    // also serves as the condition to wait for after a push.
    RegisterPage *page() const { return qobject_cast<RegisterPage *>(navigator()->topPage()); }
    // Finds a child by object name and type. The result is null without a register page or a
    // match, which lets a test check that a widget was not built; other callers need the page to
    // be open.
    template<typename W>
    W *part(const char *name) const
    {
        return page() ? page()->findChild<W *>(QLatin1String(name)) : nullptr;
    }
    QLineEdit *field(const char *name) const { return part<QLineEdit>(name); }

    void script(const char *path, const QString &body, const std::string &cmd = {}) { m_rig->script(path, body, cmd); }

    std::vector<std::string> commands() const
    {
        std::vector<std::string> sent;
        for (const auto &request : m_rig->server().requestsTo(dispatch)) sent.push_back(param(request, "cmd"));
        return sent;
    }

    // The configuration as it stands when the page opens and as the page's refresh finds it.
    void open(const QVariantMap &extra, const QJsonObject &config, const QStringList &below = {})
    {
        // A configuration request still running from the app's start could stand in for the page's
        // own. It has to end first, and its fetch time has to be forgotten, or the page might skip
        // the refresh that this method waits for below.
        QTRY_VERIFY(!locator().get<ApiClient>()->inFlight().value(QStringLiteral("config")));
        locator().get<ApiClient>()->forgetFetchTimes(QStringLiteral("config"));
        applyServerConfig(config);
        script(dispatch, QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)), "const");
        root()->router()->go(QStringLiteral("/"));
        for (const QString &route : below) {
            detach(root()->router()->pushNamed(route, QVariantMap{}));
            // Home is the first page, so the route at position 0 makes two pages and the one at
            // position 1 makes three. The position comes from indexOf, so a route may appear once
            // in the list.
            QTRY_COMPARE(navigator()->pageCount(), int(below.indexOf(route)) + 2);
        }
        // Must come after the lower pages are up and before the push, so that the log holds the
        // register page's requests and begins with "const".
        server().clearRequests();
        detach(root()->router()->pushNamed(route_names::registration, extra));
        QTRY_VERIFY(page());
        QTRY_VERIFY(std::find(commands().begin(), commands().end(), "const") != commands().end());
        // Seeing the request on the server is not enough: its answer may still be under way and
        // would reach the page in the middle of a test. The event pass that follows lets work
        // queued by the answer run.
        QTRY_VERIFY(!locator().get<ApiClient>()->inFlight().value(QStringLiteral("config")));
        QCoreApplication::processEvents();
    }

    // Works on the e-mail field, so the page must not be in phone mode. The text is set directly
    // rather than typed, which lets blanks reach the page's submit handling.
    void fill(const QString &name, const QString &password, const QString &code)
    {
        field("registerEmail")->setText(name);
        field("registerPassword")->setText(password);
        field("registerCode")->setText(code);
    }

    // Returns without waiting for the outcome; callers check the busy state at once or wait for a
    // popup or a request.
    void press() { QTest::mouseClick(part<LoadingButton>("registerButton"), Qt::LeftButton); }

private Q_SLOTS:
    void init()
    {
        m_rig = std::make_unique<test::PageRig>(test::RigPages::account);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        m_ads = std::make_unique<test::PlacementAds>(QStringList{QStringLiteral("signup")});
        // The clipboard and the attribution map outlive the rig. Text left by the clipboard test
        // would otherwise fill the referral field or add a channel in later tests.
        QGuiApplication::clipboard()->clear();
        appContext().attributionMap.clear();
        // Translations may arrive after the start. Until this key gives its English text,
        // translated() could return something other than what the page later shows.
        QTRY_COMPARE(translated("code_resend"), QStringLiteral("Send it again"));
    }

    void cleanup()
    {
        // The ads are set up on a running rig, so they go before it, in the reverse order of
        // init().
        m_ads.reset();
        m_rig.reset();
    }

    void opening_data()
    {
        QTest::addColumn<QVariantMap>("extra");
        QTest::addColumn<QString>("status"); // "phone_register_status"
        QTest::addColumn<bool>("phoneMode");
        QTest::addColumn<QString>("account"); // the e-mail field's, or in phone mode the phone field's text
        QTest::addColumn<QString>("label");   // its key
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("registration"); // referral and newsletter shown
        QTest::addColumn<bool>("newsletter");
        QTest::addColumn<bool>("switchShown");
        // Holds both a phone number and a name, for the row that checks which of the two decides
        // the mode.
        QVariantMap named = chinaPhone;
        named.insert(QStringLiteral("name"), QStringLiteral("ann@b.com"));
        QTest::newRow("no extra") << QVariantMap{} << "on" << false << ""
                                  << "email"
                                  << "" << true << true << true;
        QTest::newRow("a phone value, offered") << chinaPhone << "on" << true << "13800000000"
                                                << "phone_number"
                                                << "" << true << true << true;
        // The value must match exactly: "On" does not offer the phone mode. The page then ignores
        // the given number, opens with an empty e-mail field and hides the switch.
        QTest::newRow("a phone value, not offered") << chinaPhone << "On" << false << ""
                                                    << "email"
                                                    << "" << true << true << false;
        // The name decides the starting mode only. The switch to phone stays available, since the
        // configuration offers it.
        QTest::newRow("a name wins over the phone") << named << "on" << false << "ann@b.com"
                                                    << "email"
                                                    << "" << true << true << true;
        // Setting a new password takes an e-mail address or a phone number in one field, so
        // neither "isPhone" nor the "on" status brings up the phone mode or the switch. The
        // newsletter column is not read for this row.
        QTest::newRow("new password") << QVariantMap{{"type", "pass_set"}, {"name", "ann@b.com"}, {"isPhone", "true"}} << "on" << false
                                      << "ann@b.com"
                                      << "email_or_phone"
                                      << "" << false << false << false;
        // The given code is reduced to its digits, "12 a3" to "123", and "sub" with "0" unticks
        // the newsletter box. The empty status means the configuration has no phone key at all,
        // which hides the switch.
        QTest::newRow("code digits, sub 0") << QVariantMap{{"code", "12 a3"}, {"sub", "0"}} << "" << false << ""
                                            << "email"
                                            << "123" << true << false << false;
    }

    void opening()
    {
        QFETCH(QVariantMap, extra);
        QFETCH(QString, status);
        QFETCH(bool, phoneMode);
        QFETCH(QString, account);
        QFETCH(QString, label);
        QFETCH(QString, code);
        QFETCH(bool, registration);
        QFETCH(bool, newsletter);
        QFETCH(bool, switchShown);
        open(extra, configAnswer(status));

        QCOMPARE(page()->phoneMode(), phoneMode);
        const QString shown = phoneMode ? part<PhoneNumberField>("registerPhone")->field()->text() : field("registerEmail")->text();
        QCOMPARE(shown, account);
        QCOMPARE(part<QLabel>("registerAccountLabel")->text(), translated(qPrintable(label)));
        QCOMPARE(field("registerCode")->text(), code);
        // The referral field is absent, not merely hidden, when a new password is set. The
        // newsletter box is therefore touched only for a registration.
        QCOMPARE(field("registerReferral") != nullptr, registration);
        if (registration) QCOMPARE(part<QCheckBox>("registerNewsletter")->isChecked(), newsletter);
        QCOMPARE(part<QPushButton>("registerSwitch")->isVisible(), switchShown);
        QCOMPARE(field("registerPassword")->echoMode(), QLineEdit::Password);
    }

    void theCodeFieldKeepsDigitsAndEachModeItsText()
    {
        open({}, configAnswer(QStringLiteral("on")));
        // Typed key by key so that the field's own filtering is at work: of "4x 5-6" the 4, 5 and
        // 6 remain.
        QTest::keyClicks(field("registerCode"), QStringLiteral("4x 5-6"));
        QCOMPARE(field("registerCode")->text(), QStringLiteral("456"));
        field("registerEmail")->setText(QStringLiteral("ann@b.com"));
        QTest::mouseClick(part<QPushButton>("registerSwitch"), Qt::LeftButton);
        QVERIFY(page()->phoneMode());
        QTest::keyClicks(part<PhoneNumberField>("registerPhone")->field(), QStringLiteral("139"));
        // Back in e-mail mode, both texts must still be there. The phone field is found although
        // its mode is off, because the lookup does not depend on visibility.
        QTest::mouseClick(part<QPushButton>("registerSwitch"), Qt::LeftButton);
        QCOMPARE(field("registerEmail")->text(), QStringLiteral("ann@b.com"));
        QCOMPARE(part<PhoneNumberField>("registerPhone")->field()->text(), QStringLiteral("139"));
        // A click on the newsletter text flips the box.
        QTest::mouseClick(part<QLabel>("registerNewsletterText"), Qt::LeftButton);
        // The box starts ticked without a "sub" value, so one click on its text leaves it
        // unticked.
        QVERIFY(!part<QCheckBox>("registerNewsletter")->isChecked());
    }

    void theClipboardGivesChannelAndReferral_data()
    {
        QTest::addColumn<QVariantMap>("extra");
        QTest::addColumn<QString>("referral");
        QTest::newRow("empty referral field") << QVariantMap{} << "ref9";
        QTest::newRow("a referral in the extra") << QVariantMap{{"referral", "mine"}} << "mine";
    }

    void theClipboardGivesChannelAndReferral()
    {
        QFETCH(QVariantMap, extra);
        QFETCH(QString, referral);
        // Has to be set before the page opens, as the page takes its values from there. In
        // "channel=c1&u=ref9" the "u" part is the referral.
        QGuiApplication::clipboard()->setText(QStringLiteral("channel=c1&u=ref9"));
        open(extra, configAnswer(QString()));
        QTRY_COMPARE(field("registerReferral")->text(), referral);
        fill(QStringLiteral("fresh@b.com"), QStringLiteral("secret-1"), QStringLiteral("246810"));
        press();
        // The opening's "const" is already in the log, so the wait is for a later command to
        // follow it.
        QTRY_VERIFY(!server().requestsTo(dispatch).empty() && commands().back() != "const");
        const auto signUps = server().requestsTo(dispatch);
        const auto &signUp =
            *std::find_if(signUps.begin(), signUps.end(), [](const auto &r) { return param(r, "cmd") == "signup_verify"; });
        QCOMPARE(param(signUp, "channel"), std::string("c1"));
        // The request carries what the field shows. A referral passed to the page, "mine", wins
        // over the clipboard's "ref9", yet the channel "c1" is still taken from the clipboard.
        QCOMPARE(QString::fromStdString(param(signUp, "invitation_code")), referral);
    }

    void resending()
    {
        open({{QStringLiteral("name"), QStringLiteral("fresh@b.com")}}, configAnswer(QString()));
        auto *resend = part<QPushButton>("registerResend");
        QCOMPARE(resend->text(), translated("code_resend"));
        QTest::mouseClick(resend, Qt::LeftButton);
        // Checked without a wait: the countdown starts with the click, not with the server's
        // answer.
        QCOMPARE(page()->codeCountdown(), 60);
        QCOMPARE(resend->text(), QStringLiteral("60") + translated("second_unit"));
        QVERIFY(!resend->isEnabled());
        // Shows that the counter really ticks before the long wait for zero. At the time scale of
        // 0.2 the 60 seconds pass in about 12.
        QTRY_VERIFY(page()->codeCountdown() < 58);
        // The countdown's own length comes on top of the bound.
        QTRY_COMPARE_WITH_TIMEOUT(page()->codeCountdown(), 0, scaledMs(60000) + test::conditionTimeoutMs);
        QVERIFY(resend->isEnabled());
        // One click sends one request, and the countdown running out does not send another.
        QCOMPARE(server().requestsTo(codePath).size(), size_t(1));
        QCOMPARE(param(server().requestsTo(codePath).front(), "name"), std::string("fresh@b.com"));
    }

    void aFailedCodeRequest_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("message"); // its key
        // The reason is matched as the server spells it, so the spelling must stay as it is here.
        QTest::newRow("known name") << "already exsited"
                                    << "email_exist";
        QTest::newRow("over limit") << "over limit"
                                    << "code_over_limit";
    }

    void aFailedCodeRequest()
    {
        QFETCH(QString, reason);
        QFETCH(QString, message);
        open({{QStringLiteral("name"), QStringLiteral("fresh@b.com")}}, configAnswer(QString()));
        // Scripted after the page is open, so this answer is there for the click on the resend
        // button.
        script(codePath, QStringLiteral(R"({"status":"fail","reason":"%1"})").arg(reason));
        QTest::mouseClick(part<QPushButton>("registerResend"), Qt::LeftButton);
        auto *popup = test::waitForTopModal<PopupDialog>(navigator());
        QVERIFY(popup);
        QCOMPARE(popup->objectName(), QStringLiteral("codeSendFailed"));
        QCOMPARE(popup->paragraphs(), QStringList{translated(qPrintable(message))});
        // The click has already started the countdown, so a failure must set it back to zero.
        // Otherwise the user would wait a minute before trying again.
        QCOMPARE(page()->codeCountdown(), 0);
        QVERIFY(part<QPushButton>("registerResend")->isEnabled());
    }

    void aRefusedSignUpKeepsTheFields()
    {
        open({}, configAnswer(QString()));
        // The demo accounts accept 246810 as the code, so 111111 brings the refusal.
        fill(QStringLiteral("fresh@b.com"), QStringLiteral("secret-1"), QStringLiteral("111111"));
        press();
        auto *popup = test::waitForTopModal<PopupDialog>(navigator());
        QVERIFY(popup);
        QCOMPARE(popup->objectName(), QStringLiteral("registerFailed"));
        QCOMPARE(popup->paragraphs(), QStringList{translated("verification_code_invalid")});
        // The password must not find its way into the message shown to the user.
        QVERIFY(!popup->paragraphs().join(QString()).contains(QStringLiteral("secret-1")));
        QCOMPARE(field("registerPassword")->text(), QStringLiteral("secret-1"));
        QCOMPARE(field("registerCode")->text(), QStringLiteral("111111"));
        // The popup can be up before the page has left its busy state, hence the wait.
        QTRY_VERIFY(!page()->busy());
    }

    void theSuccessSequence_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("message"); // empty: the translated one
        QTest::newRow("translated text") << ""
                                         << "";
        QTest::newRow("remote text") << "Welcome, friend"
                                     << "Welcome, friend";
    }

    void theSuccessSequence()
    {
        QFETCH(QString, remote);
        QFETCH(QString, message);
        // Home, the code page and the register page make a stack of three, with "prev" naming the
        // middle one. Success should take away both upper pages.
        open({{QStringLiteral("prev"), QStringLiteral("code")}}, configAnswer(QString(), remote), {QStringLiteral("code")});
        // The keyring outlasts a single test. Overwriting the name here means that the check at
        // the end can be met only by what this sign-up stores.
        test::await(secureWrite(QStringLiteral("username"), std::nullopt));
        // The recorder is shared by the whole process, so events are counted from here and those
        // of earlier tests are skipped.
        const qsizetype eventsBefore = platform::AnalyticsRecorder::instance().events().size();
        // The blanks are deliberate: they are cut from the name and the code but belong to the
        // password, which must be sent and stored unchanged.
        fill(QStringLiteral(" fresh@b.com "), QStringLiteral(" pass word "), QStringLiteral(" 246810 "));
        press();

        auto *popup = test::waitForTopModal<PopupDialog>(navigator());
        QVERIFY(popup);
        QCOMPARE(popup->objectName(), QStringLiteral("registerSuccess"));
        QCOMPARE(popup->paragraphs(), QStringList{message.isEmpty() ? translated("register_success_msg") : message});
        // No configuration request after the opening's; the node list may be on its way.
        QString sentCommands;
        for (const std::string &cmd : commands()) sentCommands += QString::fromStdString(cmd) + QLatin1Char(' ');
        // The node list request can arrive at any point, so it is taken out before the order of
        // the others is compared.
        sentCommands.remove(QStringLiteral("nodev2 "));
        // The sign-up is followed by a regular sign-in, then by the status and access queries. A
        // "const" further along would mean a needless configuration request.
        QCOMPARE(sentCommands, QStringLiteral("const signup_verify signin status accesses "));
        const auto sent = server().requestsTo(dispatch);
        QCOMPARE(param(sent[1], "name"), std::string("fresh@b.com"));
        QCOMPARE(param(sent[1], "password"), std::string(" pass word "));
        QCOMPARE(param(sent[1], "code"), std::string("246810"));
        QCOMPARE(param(sent[1], "newsletter"), std::string("1"));
        // The user is signed in before the popup is dismissed; leaving the page and showing the ad
        // wait for the click.
        QCOMPARE(root()->accountService()->user()->type, QStringLiteral("free"));
        QStringList events;
        for (const auto &event : platform::AnalyticsRecorder::instance().events().mid(eventsBefore))
            if (event.name == QLatin1String("sign_up")) events.append(event.parameters.value(QStringLiteral("method")).toString());
        QCOMPARE(events, QStringList{QStringLiteral("email")});
        QVERIFY(m_ads->shown.isEmpty());
        QCOMPARE(pageNames(navigator()).size(), 3);

        QTest::mouseClick(popup->dismissButton(), Qt::LeftButton);
        QTRY_COMPARE(m_ads->shown, QStringList{QStringLiteral("signup")});
        // Two of the three pages are popped, as in the "prev below" row of popBack_data().
        QCOMPARE(pageNames(navigator()), QStringList{QStringLiteral("HomePage")});
        QCOMPARE(root()->accountService()->user()->name, std::optional<QString>(QStringLiteral("fresh@b.com")));
        QCOMPARE(test::await(secureRead(QStringLiteral("username"))), std::optional<QString>(QStringLiteral("fresh@b.com")));
        // The stored password keeps its blanks, or a later sign-in with it would differ from the
        // one the server accepted.
        QCOMPARE(test::await(secureRead(QStringLiteral("password"))), std::optional<QString>(QStringLiteral(" pass word ")));
    }

    // The count runs from the top of the stack down to and including "prev", and the bottom page
    // always stays. In "covered by one" four pages with "code" at position 1 give 4 - 1 = 3.
    void popBack_data()
    {
        QTest::addColumn<QStringList>("routes");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("prev");
        QTest::addColumn<int>("pops");
        QTest::newRow("prev below") << QStringList{"home", "code", "register"} << 2 << "code" << 2;
        QTest::newRow("prev is the page") << QStringList{"home", "register"} << 1 << "register" << 1;
        // An unknown "prev" falls back to popping the page itself: three pages with the page at
        // position 2 give 1.
        QTest::newRow("no prev in the stack") << QStringList{"home", "x", "register"} << 2 << "login" << 1;
        // With "login" at position 0 the count would be 3, but the bottom page is kept, so it is
        // 2.
        QTest::newRow("prev is the bottom") << QStringList{"login", "code", "register"} << 2 << "login" << 2;
        QTest::newRow("covered by one") << QStringList{"home", "code", "register", "x"} << 2 << "code" << 3;
        // A page that is itself the bottom of the stack has nothing to go back to, so nothing is
        // popped.
        QTest::newRow("alone") << QStringList{"register"} << 0 << "register" << 0;
    }

    // Calls the function directly with lists of route names, so neither the navigator nor an open
    // page is involved.
    void popBack()
    {
        QFETCH(QStringList, routes);
        QFETCH(int, index);
        QFETCH(QString, prev);
        QFETCH(int, pops);
        QCOMPARE(pagesToPopBack(routes, index, prev), pops);
    }

    void aNewPasswordForAPhoneNumber()
    {
        open({{QStringLiteral("type"), QStringLiteral("pass_set")}}, configAnswer(QStringLiteral("on")));
        const qsizetype eventsBefore = platform::AnalyticsRecorder::instance().events().size();
        // The answers to the change, the sign-in and the status query must be in place before the
        // form is submitted, since the three follow one another without a pause for the test.
        script(dispatch, QStringLiteral(R"({"status":"ok"})"), "change");
        // A phone account the demo does not have: its sign-in and status answers.
        const QString signedIn =
            QStringLiteral(R"({"status":"ok","token":{"token":"t-new","id":7},"user":{"uid":"10009","name":"8613800000000"}})");
        script(dispatch, signedIn, "signin");
        script(dispatch, signedIn, "status");
        // The plus sign and the blanks are dropped from the name: "+86 138 0000 0000" is sent as
        // "8613800000000", with the type "phone".
        fill(QStringLiteral("+86 138 0000 0000"), QStringLiteral("new-pass"), QStringLiteral("246810"));
        // Enter in the code field submits a new password.
        field("registerCode")->setFocus();
        // The code is the last field here because there is no referral. When registering, the same
        // key moves on to the referral field instead.
        QTest::keyClick(field("registerCode"), Qt::Key_Enter);

        auto *popup = test::waitForTopModal<PopupDialog>(navigator());
        QVERIFY(popup);
        QCOMPARE(popup->objectName(), QStringLiteral("registerSuccess"));
        const auto sent = server().requestsTo(dispatch);
        const auto change = std::find_if(sent.begin(), sent.end(), [](const auto &r) { return param(r, "cmd") == "change"; });
        QVERIFY(change != sent.end());
        QCOMPARE(param(*change, "name") + " " + param(*change, "type"), std::string("8613800000000 phone"));
        QStringList methods;
        for (const auto &event : platform::AnalyticsRecorder::instance().events().mid(eventsBefore))
            if (event.name == QLatin1String("login")) methods.append(event.parameters.value(QStringLiteral("method")).toString());
        // A new password counts as a login, not as a sign-up, and the method tells how the user
        // came in.
        QCOMPARE(methods, QStringList{QStringLiteral("phone - new pass")});
        QTest::mouseClick(popup->dismissButton(), Qt::LeftButton);
        QTRY_COMPARE(pageNames(navigator()), QStringList{QStringLiteral("HomePage")});
        // The "signup" placement belongs to new accounts and stays away after a password change.
        QVERIFY(m_ads->shown.isEmpty());
    }

    void aNewPasswordForADemoAccount_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("failure"); // message key; empty: it succeeds
        QTest::newRow("the demo code") << "246810"
                                       << "";
        QTest::newRow("another code") << "135790"
                                      << "verification_code_invalid";
    }

    void aNewPasswordForADemoAccount()
    {
        QFETCH(QString, code);
        QFETCH(QString, failure);
        open({{QStringLiteral("type"), QStringLiteral("pass_set")}}, configAnswer(QString()));
        fill(QStringLiteral("admin@zatra.example"), QStringLiteral("fresh-pass"), code);
        press();
        auto *popup = test::waitForTopModal<PopupDialog>(navigator());
        QVERIFY(popup);
        // Both outcomes end in a popup, so its object name tells success from refusal.
        QCOMPARE(popup->objectName(), failure.isEmpty() ? QStringLiteral("registerSuccess") : QStringLiteral("registerFailed"));
        if (!failure.isEmpty()) {
            QCOMPARE(popup->paragraphs(), QStringList{translated(qPrintable(failure))});
            // After a refusal there is no new password to sign in with, so the remaining checks do
            // not apply.
            return;
        }
        QCOMPARE(root()->accountService()->user()->name, std::optional<QString>(QStringLiteral("admin@zatra.example")));
        // The demo took the new password: its sign-in with it went through.
        const auto sent = server().requestsTo(dispatch);
        // Searched by command because the change request comes before it in the log.
        const auto signIn = std::find_if(sent.begin(), sent.end(), [](const auto &r) { return param(r, "cmd") == "signin"; });
        QVERIFY(signIn != sent.end());
        QCOMPARE(param(*signIn, "password"), std::string("fresh-pass"));
    }

    void enterMovesThroughTheForm()
    {
        open({}, configAnswer(QString()));
        // The expected focus order. The submit button is left out, as a key press on it sends the
        // form.
        const QList<QWidget *> order{field("registerEmail"), field("registerPassword"), field("registerCode"), field("registerReferral"),
                                     part<QCheckBox>("registerNewsletter")};
        order.first()->setFocus();
        for (qsizetype i = 0; i + 1 < order.size(); ++i) {
            // Enter and Return are different keys in Qt, so they take turns: Enter for positions 0
            // and 2, Return for 1 and 3.
            QTest::keyClick(order[i], i % 2 ? Qt::Key_Return : Qt::Key_Enter);
            QTRY_VERIFY2(order[i + 1]->hasFocus(), qPrintable(order[i + 1]->objectName()));
        }
        // None of the four key presses may have submitted the form on the way.
        QVERIFY(!page()->busy());
        // Enter on the button submits.
        QTest::keyClick(part<LoadingButton>("registerButton"), Qt::Key_Enter);
        // Checked without a wait, so the page must turn busy within the key press itself. The
        // fields are still empty at this point.
        QVERIFY(page()->busy());
    }

    void anotherAccountRequestInFlight()
    {
        open({}, configAnswer(QString()));
        fill(QStringLiteral("fresh@b.com"), QStringLiteral("secret-1"), QStringLiteral("246810"));
        // A token revocation holds the account service's flag.
        QVERIFY(root()->accountService()->claimBusy());
        press();
        // The page takes the press and shows itself busy, but has to let go again once the account
        // service turns out to be occupied.
        QVERIFY(page()->busy());
        QTRY_VERIFY(!page()->busy());
        QTRY_VERIFY(part<LoadingButton>("registerButton")->showsLabel());
        // Just the opening's request is in the log: the attempt ends before a sign-up is sent, and
        // without a popup.
        QCOMPARE(commands(), std::vector<std::string>{"const"});
        QCOMPARE(navigator()->modalCount(), 0);
        // The test claimed the flag itself, so nothing else would release it.
        root()->accountService()->releaseBusy();
    }
};

// The generated moc source is included below because the class with Q_OBJECT is defined in this
// source file and not in a header.
ZATRA_TEST_MAIN(TstRegisterPage)
#include "tst_register_page.moc"
