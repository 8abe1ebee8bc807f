/*
 * Opens the account entry page on a running app root and checks which input it shows, what its
 * button sends and which page follows. Most tests go through openCode, which applies one
 * configuration, scripts the one the page's refresh will fetch, pushes the route and waits until
 * the answer is in. They then act on child widgets found by object name and compare the
 * navigator's stack and the server's request log. The log is cleared before the page opens in
 * openCode, so counts of code requests cover only the test's own presses. The rig is rebuilt for
 * each test, and its widgets can be reached only while the entry page is on top.
 */
#include "account/account_entry_page.h"
#include "account/account_page_arguments.h"
#include "account/account_service.h"
#include "account/email_suggest_field.h"
#include "account/phone_number_field.h"
#include "app/app_root.h"
#include "app/router.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/config/server_config.h"
#include "core/l10n/locale_service.h"
#include "routes/route_names.h"
#include "support/app_root_fixture.h"
#include "support/page_rig.h"
#include "support/placeholder_page.h"
#include "support/test_main.h"
#include "support/top_modal.h"
#include "ui/loading_button.h"
#include "ui/navigator.h"
#include "ui/page_registry.h"
#include "ui/popup_dialog.h"

#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace zatra;
using zatra::test::argumentsOfTop;
using zatra::test::pageNames;

namespace {

// The configuration is asked for here with the parameter cmd set to "const", so the path alone
// does not identify a configuration request.
const char dispatch[] = "/light/dispatch/v2";
const char codePath[] = "/light/email/verifywithapp/v2";
// A code for a new password is expected on this path, one for a registration on codePath.
const char changeCodePath[] = "/light/email/verifywithappchange/v2";

QString translated(const char *key) { return localeServiceOf().translate(QLatin1String(key)); }

// Builds the configuration both for applyServerConfig and as a scripted answer. An empty argument
// leaves its key out instead of sending an empty text, so configAnswer("on", "") yields a kv
// object with phone_register_status alone.
QJsonObject configAnswer(const QString &status, const QString &method)
{
    QJsonObject kv;
    if (!status.isEmpty()) kv.insert(QStringLiteral("phone_register_status"), status);
    if (!method.isEmpty()) kv.insert(QStringLiteral("default_register_method"), method);
    return {{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("const"), QJsonObject{{QStringLiteral("kv"), kv}}}};
}

// Reads the text from the first QLabel found beneath the button. Without one the result is a null
// string, so a comparison with a translated text fails instead of the test crashing.
QString labelOf(const LoadingButton *button)
{
    const QLabel *label = button->findChild<QLabel *>();
    return label ? label->text() : QString();
}

} // namespace

// The entry page on a shown app root with the real account service against
// the devserver over TLS; the pages it opens are placeholders.
class TstAccountEntryPage : public QObject {
    Q_OBJECT
public:
    // The button's 3 s controller in a fifth of the time.
    TstAccountEntryPage() { qputenv("ZATRA_TIME_SCALE", "0.2"); }

private:
    // Owns the server, the root and the navigator that the accessors below return. It is set
    // between init() and cleanup() only, and the accessors dereference it unchecked.
    std::unique_ptr<test::PageRig> m_rig;

    devserver::Server &server() { return m_rig->server(); }
    AppRoot *root() const { return m_rig->root(); }
    Navigator *navigator() const { return m_rig->navigator(); }
    // Null whenever another page is on top, which lets QTRY_VERIFY(page()) wait for the page to
    // arrive or to come back after a pop.
    AccountEntryPage *page() const { return qobject_cast<AccountEntryPage *>(navigator()->topPage()); }
    template<typename W>
    W *part(const char *name) const
    {
        // Null when the entry page is not on top or has no child of that type and name. Callers
        // use the result unchecked, so they must first have waited for page().
        return page() ? page()->findChild<W *>(QLatin1String(name)) : nullptr;
    }

    void script(const char *path, const QString &body, const std::string &cmd = {}) { m_rig->script(path, body, cmd); }

    // The configuration as it stands when the page opens, and as the page's refresh then finds it.
    void openCode(const QVariantMap &extra, const QJsonObject &before, const QJsonObject &served)
    {
        // Whatever load of it ran before is over, and the page's own refresh fetches.
        QTRY_VERIFY(!locator().get<ApiClient>()->inFlight().value(QStringLiteral("config")));
        locator().get<ApiClient>()->forgetFetchTimes(QStringLiteral("config"));
        // Cleared after the earlier load has ended and before the push, so a "const" request seen
        // later belongs to this opening.
        server().clearRequests();
        applyServerConfig(before);
        // The answer must be in place before the route is pushed, because the page's refresh can
        // reach the server before this method gets control back.
        script(dispatch, QString::fromUtf8(QJsonDocument(served).toJson(QJsonDocument::Compact)), "const");
        // Starts from the home route, so the entry page becomes the second page of the stack;
        // later checks count on that.
        root()->router()->go(QStringLiteral("/"));
        // The push is not awaited; the polling below finds out when the page is there.
        detach(root()->router()->pushNamed(route_names::code, extra));
        QTRY_VERIFY(page());
        QTRY_VERIFY(configFetched());
        // A logged request only shows that the server was asked. The answer has arrived once the
        // load is no longer in flight.
        QTRY_VERIFY(!locator().get<ApiClient>()->inFlight().value(QStringLiteral("config")));
        // Lets work queued by the answer run first, since callers go on with plain QCOMPARE checks
        // that do not retry.
        QCoreApplication::processEvents();
    }

    // Looks for cmd=const among the requests on the shared path. The count() test comes first
    // because find() on a missing key gives the end iterator, which must not be dereferenced.
    bool configFetched()
    {
        for (const auto &request : server().requestsTo(dispatch))
            if (request.params.count("cmd") && request.params.find("cmd")->second == "const") return true;
        return false;
    }

    void press() { QTest::mouseClick(part<LoadingButton>("entryButton"), Qt::LeftButton); }

private Q_SLOTS:
    void init()
    {
        m_rig = std::make_unique<test::PageRig>(test::RigPages::account);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        // The login link's test reads what the login route is handed.
        test::loginAsPlaceholder();
        // The register step stays a placeholder, which shows what it was handed.
        test::usePlaceholderPage(page_names::registerPage);
        // The tests compare labels with translated(), so they start only once the English texts
        // are loaded.
        QTRY_COMPARE(translated("code_send"), QStringLiteral("Send code"));
        // Drops what the app asked for while starting.
        server().clearRequests();
    }

    // Runs after each data row, also when a check in it failed, so the next init() meets no old
    // rig.
    void cleanup() { m_rig.reset(); }

    void modes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("isPhone"); // empty: none in the extra
        QTest::addColumn<QString>("status");  // "phone_register_status" at the opening
        QTest::addColumn<QString>("method");  // "default_register_method"
        QTest::addColumn<QString>("served");  // "phone_register_status" the refresh finds
        QTest::addColumn<bool>("phoneMode");
        QTest::addColumn<bool>("switchShown");
        // For "pass_set" neither isPhone, the status nor the default method brings up phone mode
        // or the switch.
        QTest::newRow("new password, every switch on") << "pass_set"
                                                       << "true"
                                                       << "on"
                                                       << "phone"
                                                       << "on" << false << false;
        // The status is compared with its case: "On" does not count as "on".
        QTest::newRow("status not on") << "register"
                                       << ""
                                       << "On"
                                       << "phone"
                                       << "On" << false << false;
        // Without isPhone, default_register_method picks the mode.
        QTest::newRow("on, phone by default") << "register"
                                              << ""
                                              << "on"
                                              << "phone"
                                              << "on" << true << true;
        // isPhone wins over the default method. Here "false" gives the e-mail field although the
        // method is "phone"; the next row has it the other way round.
        QTest::newRow("on, phone by default, isPhone false") << "register"
                                                             << "false"
                                                             << "on"
                                                             << "phone"
                                                             << "on" << false << true;
        QTest::newRow("on, e-mail by default, isPhone true") << "register"
                                                             << "true"
                                                             << "on"
                                                             << "email"
                                                             << "on" << true << true;
        // The page opens with "on" and the refresh brings "off", so a page already on show must
        // leave phone mode and hide the switch.
        QTest::newRow("the refresh turns it off") << "register"
                                                  << ""
                                                  << "on"
                                                  << "phone"
                                                  << "off" << false << false;
    }

    void modes()
    {
        QFETCH(QString, type);
        QFETCH(QString, isPhone);
        QFETCH(QString, status);
        QFETCH(QString, method);
        QFETCH(QString, served);
        QFETCH(bool, phoneMode);
        QFETCH(bool, switchShown);
        QVariantMap extra{{QStringLiteral("type"), type}};
        // The key is left out when the column is empty, since a present value would override the
        // default method.
        if (!isPhone.isEmpty()) extra.insert(QStringLiteral("isPhone"), isPhone);
        openCode(extra, configAnswer(status, method), configAnswer(served, method));

        QCOMPARE(page()->phoneMode(), phoneMode);
        // isVisible() is true only if the ancestors are shown too, so these checks depend on the
        // rig's root being on screen.
        QCOMPARE(part<QPushButton>("entrySwitch")->isVisible(), switchShown);
        QCOMPARE(part<PhoneNumberField>("entryPhone")->isVisible(), phoneMode);
        QCOMPARE(part<EmailSuggestField>("entryEmail")->isVisible(), !phoneMode);
        // Focus can arrive with a later event, hence the retry. The cast gives both sides the type
        // QWidget *, which QCOMPARE needs.
        if (phoneMode) QTRY_COMPARE(page()->window()->focusWidget(), static_cast<QWidget *>(part<PhoneNumberField>("entryPhone")->field()));
        if (!switchShown) return;
        QTest::mouseClick(part<QPushButton>("entrySwitch"), Qt::LeftButton);
        QCOMPARE(page()->phoneMode(), !phoneMode);
        QCOMPARE(part<PhoneNumberField>("entryPhone")->isVisible(), !phoneMode);
    }

    void submitting_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("typed"); // into the e-mail field; empty: the phone field gets "13800138000"
        QTest::addColumn<QString>("sent");  // path, name and type of the code request
        QTest::addColumn<QVariantMap>("step");
        // In phone mode the number is handed on in three parts. The request for the same number
        // carries the digits without the plus, 8613800138000.
        const QVariantMap phone{{QStringLiteral("phone"), QStringLiteral("+8613800138000")},
                                {QStringLiteral("isoCode"), QStringLiteral("CN")},
                                {QStringLiteral("dialCode"), QStringLiteral("+86")}};
        // The blanks around the address must be gone both from the request and from what the next
        // page is handed.
        QTest::newRow("an address") << "register"
                                    << " ann@b.com " << QStringLiteral("%1 ann@b.com email").arg(codePath)
                                    << QVariantMap{{"type", "register"}, {"name", "ann@b.com"}, {"prev", "code"}};
        // A number typed into the e-mail field is taken as a phone. "+86 138 0013 8000" goes out
        // as 8613800138000, while the next page gets it without the country code, 13800138000.
        QTest::newRow("a number for a new password") << "pass_set"
                                                     << "+86 138 0013 8000" << QStringLiteral("%1 8613800138000 phone").arg(changeCodePath)
                                                     << QVariantMap{{"type", "pass_set"}, {"name", "13800138000"}, {"prev", "code"}};
        // The name stays empty here, as the number travels in the "phone" map instead.
        QTest::newRow("phone mode") << "register"
                                    << "" << QStringLiteral("%1 8613800138000 phone").arg(codePath)
                                    << QVariantMap{{"type", "register"}, {"name", ""}, {"prev", "code"}, {"phone", phone}};
    }

    void submitting()
    {
        QFETCH(QString, type);
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        QFETCH(QVariantMap, step);
        // An empty typed column opens the page in phone mode. The same configuration is served
        // again, so the refresh does not change the mode midway.
        const QJsonObject config = configAnswer(QStringLiteral("on"), typed.isEmpty() ? QStringLiteral("phone") : QStringLiteral("email"));
        openCode({{QStringLiteral("type"), type}}, config, config);
        // Both paths answer "ok", so a request to the wrong one still succeeds and is caught by
        // the path comparison at the end.
        script(codePath, QStringLiteral(R"({"status":"ok"})"));
        script(changeCodePath, QStringLiteral(R"({"status":"ok"})"));
        if (typed.isEmpty()) QTest::keyClicks(part<PhoneNumberField>("entryPhone")->field(), QStringLiteral("13800138000"));
        else part<EmailSuggestField>("entryEmail")->setText(typed);
        press();

        QTRY_COMPARE(pageNames(navigator()).size(), 2);
        // The whole map is compared, so an extra key fails as a missing one does.
        QTRY_COMPARE(argumentsOfTop(navigator()), step);
        auto requests = server().requestsTo(codePath);
        // Merging both logs makes the count cover the two paths: one press, one request, whichever
        // path it took.
        for (const auto &change : server().requestsTo(changeCodePath)) requests.push_back(change);
        QCOMPARE(requests.size(), size_t(1));
        const auto &request = requests.front();
        QCOMPARE(
            QString::fromStdString(request.path + " " + request.params.find("name")->second + " " + request.params.find("type")->second),
            sent);
    }

    // A refusal must leave the page usable. The final check presses inside the polled expression,
    // so each poll clicks again until the log holds two requests, the refused one included.
    void refusalShowsTheReasonAndStays()
    {
        const QJsonObject config = configAnswer(QString(), QString());
        openCode({}, config, config);
        // This reason, spelled as it stands, is the one expected to give the email_exist text.
        script(codePath, QStringLiteral(R"({"status":"fail","reason":"already exsited"})"));
        part<EmailSuggestField>("entryEmail")->setText(QStringLiteral("demo@zatra.example"));
        press();

        auto *popup = test::waitForTopModal<PopupDialog>(navigator());
        QVERIFY(popup);
        QCOMPARE(popup->paragraphs(), QStringList{translated("email_exist")});
        // Were the code marked as sent, the next press would open the next step instead of asking
        // again.
        QVERIFY(!page()->codeSent());
        QTest::mouseClick(popup->dismissButton(), Qt::LeftButton);
        QTRY_COMPARE(navigator()->modalCount(), 0);
        QTRY_COMPARE(labelOf(part<LoadingButton>("entryButton")), translated("code_send"));
        QCOMPARE(pageNames(navigator()).last(), QStringLiteral("AccountEntryPage"));
        // The busy state ends once the button is back: a press then asks again
        // (presses before that are ignored).
        QTRY_VERIFY((press(), server().requestsTo(codePath).size() == 2));
    }

    // "over limit" arrives as a failure but leads on: the button turns to the next step, and
    // dismissing the popup opens it.
    void overLimitCountsAsSent()
    {
        const QJsonObject config = configAnswer(QString(), QString());
        openCode({}, config, config);
        script(codePath, QStringLiteral(R"({"status":"fail","reason":"over limit"})"));
        part<EmailSuggestField>("entryEmail")->setText(QStringLiteral("ann@b.com"));
        press();

        auto *popup = test::waitForTopModal<PopupDialog>(navigator());
        QVERIFY(popup);
        QCOMPARE(popup->paragraphs(), QStringList{translated("code_over_limit")});
        QCOMPARE(labelOf(part<LoadingButton>("entryButton")), translated("next_step"));
        // Still home and entry page: the step must wait until the popup is dismissed.
        QCOMPARE(pageNames(navigator()).size(), 2);
        QTest::mouseClick(popup->dismissButton(), Qt::LeftButton);
        // The step goes on top of the entry page, which is why the pop below gets back to it.
        QTRY_COMPARE(pageNames(navigator()).size(), 3);
        QCOMPARE(argumentsOfTop(navigator()).value(QStringLiteral("name")).toString(), QStringLiteral("ann@b.com"));

        // Back on the page, the button opens the step at once.
        navigator()->pop();
        QTRY_VERIFY(page());
        press();
        QTRY_COMPARE(pageNames(navigator()).size(), 3);
        // Still the one request from the first press; the page remembered that a code was sent.
        QCOMPARE(server().requestsTo(codePath).size(), size_t(1));
    }

    void theLoginLink_data()
    {
        QTest::addColumn<QString>("prev");
        QTest::addColumn<QStringList>("routes"); // after the link, bottom first
        QTest::addColumn<QVariantMap>("loginExtra");
        // The link goes back to the login page beneath, which keeps the "login" it was opened
        // with, and the entry page leaves the stack.
        QTest::newRow("opened from the login page") << "login" << QStringList{"HomePage", "LoginPage"} << QVariantMap{{"prev", "login"}};
        // With no login page to go back to, a new one goes on top and is told it comes from
        // "code".
        QTest::newRow("opened elsewhere") << "" << QStringList{"HomePage", "AccountEntryPage", "LoginPage"}
                                          << QVariantMap{{"prev", "code"}};
    }

    void theLoginLink()
    {
        QFETCH(QString, prev);
        QFETCH(QStringList, routes);
        QFETCH(QVariantMap, loginExtra);
        applyServerConfig(configAnswer(QString(), QString()));
        root()->router()->go(QStringLiteral("/"));
        QVariantMap extra;
        // Puts a real login page on the stack first, so that the link has something to return to.
        if (!prev.isEmpty()) {
            detach(root()->router()->pushNamed(route_names::login, QVariantMap{{QStringLiteral("prev"), QStringLiteral("login")}}));
            QTRY_COMPARE(pageNames(navigator()).size(), 2);
            extra.insert(QStringLiteral("prev"), prev);
        }
        detach(root()->router()->pushNamed(route_names::code, extra));
        QTRY_VERIFY(page());
        QTest::mouseClick(part<QPushButton>("entryLogin"), Qt::LeftButton);

        QTRY_COMPARE(pageNames(navigator()), routes);
        // Tells the two cases apart: "login" belongs to the page opened earlier, "code" to one the
        // link has just pushed.
        QCOMPARE(argumentsOfTop(navigator()).value(QStringLiteral("prev")).toString(), loginExtra.value(QStringLiteral("prev")).toString());
    }
};

// The Q_OBJECT class is defined in this source file, so its moc output has to be included after
// it.
ZATRA_TEST_MAIN(TstAccountEntryPage)
#include "tst_account_entry_page.moc"
