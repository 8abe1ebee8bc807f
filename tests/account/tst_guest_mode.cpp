/*
 * Runs the guest trial through offerGuestMode(), startGuestMode() and the account-required dialog,
 * and checks dialogs, pages, requests, events and stored state. The flows are coroutines that wait
 * for dialogs, so run() starts them and returns a flag; the test then answers each dialog and
 * waits for the flag. A flow talks to its page through GuestFlowHost, which TestHome implements
 * with plain fields. Server answers and configuration values must be set before a flow starts.
 * Stored data outlives a rig, so init() clears the user, the node and the guest mark, and tests
 * end only when the work they started has settled.
 */
#include "account/account_keys.h"
#include "account/account_service.h"
#include "account/guest_dialogs.h"
#include "account/guest_mode.h"
#include "analytics/analytics_recorder.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/app_seams.h"
#include "connection/node_service.h"
#include "connection/tunnel_service.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/config/server_config.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "corelib/core_api.h"
#include "devserver/demo_service_nodes.h"
#include "devserver/status_nodes.h"
#include "support/app_root_fixture.h"
#include "support/page_rig.h"
#include "support/placement_ads.h"
#include "support/test_main.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"

#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <memory>

using namespace zatra;
using engine::ChannelResult;

namespace {

const char guestPath[] = "/api/v3/guest/get";
// What the fake host answers for the two tunnel properties. The values differ, so the request test
// would notice if the two were swapped on their way into the body.
const QString securityVersion = QStringLiteral("7");
const QString coreSign = QStringLiteral("core-sign-1");

// The home page's guest side: a page of its own on the stack that records
// what the flow asks of it.
class TestHome : public QWidget, public GuestFlowHost {
public:
    // pageNames() reports this name and pushPage() builds the route from it.
    TestHome() { setObjectName(QStringLiteral("TestHome")); }

    QWidget *guestContext() override { return this; }
    bool guestFlowRunning() const override { return running; }
    void setGuestFlowRunning(bool value) override { running = value; }
    // Notes the region at the moment of the call. Read later, a node chosen after the connect
    // would look the same as one chosen in time. Without a service or a selection the text stays
    // empty.
    void connectAfterGuest() override
    {
        ++connects;
        const NodeService *nodes = viewService<NodeService>(this);
        if (nodes && nodes->selection()) regionAtConnect = nodes->selection()->region;
    }

    // Written by the flow through setGuestFlowRunning(). Tests expect true while the guest request
    // runs and false once its outcome is on screen.
    bool running = false;
    // A count and not a flag, so a second connect for one start would be noticed.
    int connects = 0;
    QString regionAtConnect;
};

// The task and the flag are parameters, so the coroutine frame owns them for as long as the flow
// waits. If the task throws, the flag stays false and the waiting test times out.
QCoro::Task<> markDone(QCoro::Task<> task, std::shared_ptr<bool> done)
{
    co_await task;
    *done = true;
}

// Runs a flow without waiting for it; the flag tells when it has ended.
std::shared_ptr<bool> run(QCoro::Task<> task)
{
    // Shared with the coroutine, so a test that returns early on a failed check still leaves the
    // flow a valid flag to write to.
    auto done = std::make_shared<bool>(false);
    // The flow runs within this call up to its first real wait. That is why tests may check the
    // loading dialog, or even the end of a flow, right after run() without waiting.
    detach(markDone(std::move(task), done));
    return done;
}

// Puts the values where the app reads them: {"guest_mode_status":"on"} becomes
// {"const":{"kv":{"guest_mode_status":"on"}},"status":"ok"}.
QString config(const QJsonObject &kv)
{
    const QJsonObject answer{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("const"), QJsonObject{{"kv", kv}}}};
    return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

// A user the service knows but does not count as signed in. The token differs from the
// "demo-guest" that the server hands out, so the two guests cannot be confused.
User guestUser()
{
    User user;
    user.token = QStringLiteral("old-guest");
    user.uid = QStringLiteral("20001");
    user.data = QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}};
    return user;
}

// Gives the text of the language set at the time of the call, so it is of use only once init() has
// seen the translations arrive.
QString translated(const char *key) { return localeServiceOf().translate(QLatin1String(key)); }

// A table's text: "{key}" stands for the key's translation, read once the translations are there.
QString expectedText(const QString &text)
{
    // "{error_7400}" gives the translation of error_7400, while "device banned" has no braces and
    // comes back as it is.
    if (!text.startsWith(u'{') || !text.endsWith(u'}')) return text;
    return localeServiceOf().translate(text.mid(1, text.size() - 2));
}

} // namespace

// The guest trial with its dialogs, against the demo service over TLS, the
// real keyring, real TLS status nodes and a fake host on the tunnel channel.
// In the app's own time: a scaled node test gives each probe a second, which
// a busy machine overran, so the guest connected with no node chosen.
class TstGuestMode : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<test::ServiceRig> m_rig;
    // The navigator deletes a page it pops, so this is a plain pointer that does not own the page
    // and must not be used once the page or the rig has gone.
    TestHome *m_home = nullptr;
    std::unique_ptr<test::PlacementAds> m_ads;

    devserver::Server &server() { return m_rig->server(); }
    AppRoot *root() const { return m_rig->root(); }
    Navigator *navigator() const { return m_rig->navigator(); }
    AccountService &account() { return m_rig->account(); }
    std::shared_ptr<Preferences> prefs() { return locator().get<Preferences>(); }
    size_t guestRequests() { return server().requestsTo(guestPath).size(); }

    QStringList modalNames() const { return test::modalNames(navigator()); }
    // Goes by object name and not by position, so a dialog is found under others too. Null means
    // that no open modal has the name, or that the one which has it is not a PopupDialog.
    PopupDialog *dialog(const QString &name) const
    {
        for (QWidget *content : navigator()->modalContents())
            if (content->objectName() == name) return qobject_cast<PopupDialog *>(content);
        return nullptr;
    }
    // Takes a button's object name, or "outside" for a tap beside the dialog. A failed check in
    // here is recorded but ends only this helper: the calling test goes on, and its next wait may
    // fail as a result.
    void click(const QString &dialogName, const QString &button)
    {
        PopupDialog *shown = dialog(dialogName);
        QVERIFY2(shown, qPrintable(modalNames().join(u',')));
        if (button == QLatin1String("outside")) {
            // The click goes to the widget around the dialog, near its corner, so that it counts
            // as a tap beside the card.
            QTest::mouseClick(shown->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
            return;
        }
        auto *target = shown->findChild<QPushButton *>(button);
        QVERIFY2(target, qPrintable(button));
        // click() needs no mouse position, so a button covered by another dialog still answers; a
        // disabled one does nothing.
        target->click();
    }
    // Writes each guest_mode event as its value, with the type after a colon if it has one: value
    // 0 with type "not found pid" becomes "0:not found pid", and a success without a type is plain
    // "1".
    QStringList guestEvents() const
    {
        QStringList events;
        for (const auto &event : platform::AnalyticsRecorder::instance().events()) {
            // The recorder holds the app's other events too; they are skipped so that tests can
            // compare the whole list.
            if (event.name != QLatin1String("guest_mode")) continue;
            const QVariantMap &p = event.parameters;
            events.append(p.value("value").toString() + (p.contains("type") ? u':' + p.value("type").toString() : QString()));
        }
        return events;
    }
    void scriptGuest(const QString &body)
    {
        devserver::ScriptedAnswer answer;
        answer.body = body.toStdString();
        server().script(guestPath, answer);
    }
    // With a delay the configuration request stays open long enough for a test to act in the
    // meantime; by default there is none.
    void scriptConfig(const QJsonObject &kv, std::chrono::milliseconds delay = {})
    {
        devserver::ScriptedAnswer answer;
        answer.body = config(kv).toStdString();
        answer.delay = delay;
        server().script("/light/dispatch/v2", answer);
    }
    // Location, matched path and pattern are all "/TestHome" for a page of that name. The name is
    // read here, so renaming the page afterwards changes what pageNames() reports but not its
    // route.
    TestHome *pushPage(TestHome *page)
    {
        RouteInfo route;
        route.location = route.matchedPath = route.pattern = QStringLiteral("/") + page->objectName();
        navigator()->push(page, route);
        return page;
    }

private Q_SLOTS:
    void init()
    {
        test::RigOptions options;
        // A keyring account of this test's own: it stores "user", "node" and the configuration.
        options.appId = QStringLiteral("zatra-test-guest");
        // The demo's free nodes answer from local status services.
        options.freeNodes = true;
        m_rig = std::make_unique<test::ServiceRig>(options);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        // The host has its answers before the seams and pages are installed, so a call made from
        // there already finds them.
        m_rig->host().answer(QStringLiteral("get_status"), ChannelResult::notImplemented());
        // Answers by key: the sign property gets coreSign, and every other key gets the security
        // version.
        m_rig->host().answerWith(QStringLiteral("tunnel_property"), [](const engine::MethodCall &call) {
            const QString key = call.arguments.toMap().value(QStringLiteral("key")).toString();
            return ChannelResult::success(key == QLatin1String(TUNNEL_PROPERTY_SIGN) ? coreSign : securityVersion);
        });
        installAppSeamsAndPages();
        // Completed by hand, so that code waiting for the router's initialisation does not wait
        // for ever.
        AppRouter::initCompleter().complete();
        // A user left by the test before would turn the rows with no user into rows with a known
        // one. Each deletion is awaited, so it is over before the page is pushed.
        test::await(secureDelete(securekey::user));
        test::await(secureDelete(securekey::node));
        // The mark that the trial has been used. Left in place, it would keep the offer from
        // appearing in later tests.
        prefs()->remove(prefkey::guest);
        test::await(account().loadFuture());
        m_home = pushPage(new TestHome);
        // The English text proves two things: the translations have arrived, and no other language
        // is still stored from an earlier test.
        QTRY_COMPARE(translated("guest_trial"), QStringLiteral("Try it free as a guest"));
        // The configuration loaded and fresh now, so no refresh of it lands over
        // the values a test sets (one the texts' load started included).
        test::await(refreshServerConfig());
        // Another configuration request may have been running before the one just awaited, so the
        // client is watched until none is in flight.
        QTRY_VERIFY(!locator().get<ApiClient>()->inFlight().value(QStringLiteral("config")));
        // Keeps a record of the ads shown for the flow's own placement, which the tests read back
        // as "guest".
        m_ads = std::make_unique<test::PlacementAds>(QStringList{zatra::account::guest::placement});
        // Comes last, so the tests count from zero and not from the requests made while starting
        // up.
        server().clearRequests();
    }

    void cleanup()
    {
        // Goes first, while the rig it was set up with is still running.
        m_ads.reset();
        // Queued behind any write of the selection still on its way, so none lands in the next test.
        test::await(secureRead(securekey::node));
        m_rig.reset();
    }

    void theSwitchesDecideWhatIsOffered_data()
    {
        QTest::addColumn<QString>("status"); // empty: not sent
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<bool>("used");
        QTest::addColumn<bool>("knownUser"); // a user who is not signed in, else none
        QTest::addColumn<bool>("connectAfter");
        QTest::addColumn<QString>("shown");
        const QString offer = QStringLiteral("GuestOfferDialog");
        const QString status = QStringLiteral("GuestStatusDialog");
        const QString required = QStringLiteral("AccountRequiredDialog");
        // For both switches only the exact lower-case "on" counts. The offer needs the main switch
        // on and a trial that is either unused or may be repeated.
        QTest::newRow("on, not used") << "on"
                                      << "" << false << false << false << offer;
        QTest::newRow("on, not used, from connect") << "on"
                                                    << "" << false << true << true << offer;
        // The same known user is led two ways once the trial is used: from sign-in to the status
        // dialog here, from connect to the account-required dialog in the next row. Without a user
        // it is the latter in either case.
        QTest::newRow("on, used, sign-in") << "on"
                                           << "" << true << true << false << status;
        QTest::newRow("on, used, connect") << "on"
                                           << "" << true << true << true << required;
        QTest::newRow("on, used, no user") << "on"
                                           << "" << true << false << false << required;
        // The repeat switch brings the offer back after use. The next row changes just its
        // spelling to "ON" and gets the answer for a used trial.
        QTest::newRow("on, used, repeat on") << "on"
                                             << "on" << true << true << false << offer;
        QTest::newRow("on, used, repeat ON") << "on"
                                             << "ON" << true << true << false << status;
        // The trial is unused here, so it is the spelling of the switch alone that keeps the offer
        // away.
        QTest::newRow("ON is off") << "ON"
                                   << "" << false << true << false << status;
        QTest::newRow("ON is off, no user") << "ON"
                                            << "" << false << false << false << required;
        QTest::newRow("missing is off, connect") << ""
                                                 << "" << false << true << true << required;
        // Permission to repeat does not help while the trial itself is switched off.
        QTest::newRow("off, repeat on") << "off"
                                        << "on" << false << true << false << required;
    }

    void theSwitchesDecideWhatIsOffered()
    {
        QFETCH(QString, status);
        QFETCH(QString, repeat);
        QFETCH(bool, used);
        QFETCH(bool, knownUser);
        QFETCH(bool, connectAfter);
        QFETCH(QString, shown);
        QJsonObject kv;
        // An empty cell leaves the key out of the answer altogether, so the row tests a missing
        // value and not an empty one.
        if (!status.isEmpty()) kv.insert(QStringLiteral("guest_mode_status"), status);
        if (!repeat.isEmpty()) kv.insert(QStringLiteral("guest_mode_repeat_status"), repeat);
        scriptConfig(kv);
        // Sets the same stored mark that a successful start leaves behind.
        if (used) prefs()->setBool(prefkey::guest, true);
        if (knownUser) account().setUser(guestUser());

        const auto done = run(offerGuestMode(m_home, connectAfter));
        // The configuration is fetched first, behind the loading dialog.
        QCOMPARE(modalNames(), QStringList{"LoadingDialog"});
        // The full list is compared, so this also proves that the loading dialog has gone by the
        // time the answer shows.
        QTRY_COMPARE(modalNames(), QStringList{shown});
        QCOMPARE(server().requestsTo("/light/dispatch/v2").size(), size_t(1));
        // The dialog's close icon, or a tap outside the offer, ends the flow with nothing more.
        click(shown, shown == QLatin1String("GuestOfferDialog") ? QStringLiteral("outside") : QStringLiteral("closeIcon"));
        QTRY_VERIFY(*done);
        QVERIFY(navigator()->modalContents().isEmpty());
        QCOMPARE(test::pageNames(navigator()).last(), QStringLiteral("TestHome"));
        // Closing a dialog is no consent: no guest is requested and no ad is shown.
        QCOMPARE(guestRequests(), size_t(0));
        QVERIFY(m_ads->shown.isEmpty());
    }

    void theOfferLeadsToSignInOrRegistration_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("page");
        QTest::newRow("existing account") << "loginButton"
                                          << "LoginPage";
        QTest::newRow("register") << "registerButton"
                                  << "AccountEntryPage";
    }

    void theOfferLeadsToSignInOrRegistration()
    {
        QFETCH(QString, button);
        QFETCH(QString, page);
        scriptConfig({{QStringLiteral("guest_mode_status"), QStringLiteral("on")}});
        const auto done = run(offerGuestMode(m_home));
        QTRY_COMPARE(modalNames(), QStringList{"GuestOfferDialog"});
        const QStringList labels{translated("guest_trial"),
                                 translated("guest_trial_desc"),
                                 translated("connect_or_label"),
                                 translated("login_existing_account"),
                                 translated("login_existing_account_desc"),
                                 translated("have_no_account"),
                                 translated("login_register")};
        // Gathers the text of every label and button at any depth, since a button may keep its
        // text in a child label. The check is for presence only and says nothing about order or
        // place.
        QStringList texts;
        for (QWidget *child : dialog(QStringLiteral("GuestOfferDialog"))->findChildren<QWidget *>()) {
            if (auto *label = qobject_cast<QLabel *>(child)) texts.append(label->text());
            if (auto *pushButton = qobject_cast<QPushButton *>(child)) texts.append(pushButton->text());
        }
        for (const QString &label : labels) QVERIFY2(texts.contains(label), qPrintable(label));
        click(QStringLiteral("GuestOfferDialog"), button);
        QTRY_VERIFY(*done);
        QTRY_COMPARE(test::pageNames(navigator()).last(), page);
        // The page underneath is still the one that asked, so the new page was pushed and did not
        // replace it. value() gives an empty string for an index out of range, where at() would
        // stop the program.
        QCOMPARE(test::pageNames(navigator()).value(test::pageNames(navigator()).size() - 2), QStringLiteral("TestHome"));
        QCOMPARE(guestRequests(), size_t(0));
    }

    void theOfferFitsItsCard_data()
    {
        // The two languages give labels of different lengths, and the Chinese one has no spaces to
        // break at. The trial label also serves as the sign that the language has changed.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("trialLabel");
        QTest::newRow("en") << "en"
                            << "Try it free as a guest";
        QTest::newRow("zh_hans") << "zh_hans"
                                 << "以访客身份免费试用";
    }

    // Long labels wrap inside the card (never elided): the wide buttons and the
    // "or" rule lie inside the content, as far from either side of the card.
    void theOfferFitsItsCard()
    {
        QFETCH(QString, language);
        QFETCH(QString, trialLabel);
        root()->localeService()->setLanguage(language);
        // Setting a language does not make its texts available at once. The offer opened below has
        // to be built with the new ones, so the change is waited for first.
        QTRY_COMPARE(translated("guest_trial"), trialLabel);
        scriptConfig({{QStringLiteral("guest_mode_status"), QStringLiteral("on")}});
        const auto done = run(offerGuestMode(m_home));
        QTRY_COMPARE(modalNames(), QStringList{"GuestOfferDialog"});
        PopupDialog *offer = dialog(QStringLiteral("GuestOfferDialog"));
        // The bounds below are written for a window 420 wide; if the fixture's size changes, this
        // fails first and says why.
        QCOMPARE(root()->width(), 420);
        // Maps a widget's rectangle to the root's coordinates. The card, its column and the parts
        // have different parents, so their own positions could not be compared.
        const auto rectIn = [this](const QWidget *widget) { return QRect(widget->mapTo(root(), QPoint(0, 0)), widget->size()); };
        const auto *login = offer->findChild<QPushButton *>(QStringLiteral("loginButton"));
        // A dialog that has just opened may not be laid out yet, and its rectangles would mean
        // nothing.
        QTRY_VERIFY(login->isVisible() && login->width() > 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); // the layout's pending request

        const QRect card = rectIn(offer);
        const QRect content = rectIn(offer->column());
        // QRect::right() is the last column inside the rectangle, so in a window of 420 a card may
        // reach 419 at most.
        QVERIFY2(card.left() >= 0 && card.right() < 420, qPrintable(QStringLiteral("card %1..%2").arg(card.left()).arg(card.right())));
        for (const QString &name : {QStringLiteral("guestTrialButton"), QStringLiteral("orSeparator"), QStringLiteral("loginButton")}) {
            const QWidget *part = offer->findChild<QWidget *>(name);
            QVERIFY2(part, qPrintable(name));
            const QRect at = rectIn(part);
            QVERIFY2(content.contains(at), qPrintable(QStringLiteral("%1: %2..%3 outside %4..%5")
                                                          .arg(name)
                                                          .arg(at.left())
                                                          .arg(at.right())
                                                          .arg(content.left())
                                                          .arg(content.right())));
            // Compares the gap on the left with the gap on the right. In a card from 20 to 399, a
            // part from 40 to 379 has 20 on both sides. One pixel is allowed, because an odd
            // amount of space cannot be split evenly: with the card ending at 400 the gaps are 20
            // and 21.
            QVERIFY2(qAbs((at.left() - card.left()) - (card.right() - at.right())) <= 1, qPrintable(name));
        }
        for (const QString &name : {QStringLiteral("guestTrialButton"), QStringLiteral("loginButton")}) {
            const auto *label = offer->findChild<QPushButton *>(name)->findChild<QLabel *>(QStringLiteral("buttonLabel"));
            QVERIFY(label->wordWrap());
            // A label can have word wrap on and still be too low. heightForWidth() gives the
            // height its text needs at the width it really has, and anything less would cut off
            // the last line.
            QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(name + QStringLiteral(": cut off")));
        }
        click(QStringLiteral("GuestOfferDialog"), QStringLiteral("outside"));
        QTRY_VERIFY(*done);
        // The language is stored; the next test starts in English.
        root()->localeService()->setLanguage(QStringLiteral("en"));
    }

    void theGuestRequestCarriesTheCoreAndTheDevice()
    {
        appContext().deviceName = QStringLiteral("Ann's MacBook");
        appContext().deviceBrand = QStringLiteral("Apple");
        // The identifier and the name of the model are both set to show which one is sent:
        // device_model carries the name, turned to lower case like the other device texts.
        appContext().deviceModel = QStringLiteral("MacBookPro18,1");
        appContext().deviceModelName = QStringLiteral("MacBook Pro (16-inch, 2021)");
        // Calls the service directly and not through the flow, so no dialog, page or ad takes
        // part.
        QVERIFY(test::await(account().guestSignIn()).done());

        // Both core properties were read first, since both were empty.
        QCOMPARE(m_rig->host().methods().count(QStringLiteral("tunnel_property")), 2);
        const auto requests = server().requestsTo(guestPath);
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests.front().method, std::string("POST"));
        // The target equals the bare path, so nothing was added as a query; the values are looked
        // for in the body.
        QCOMPARE(requests.front().target, std::string(guestPath));
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(requests.front().body)).object();
        QCOMPARE(body.value("security_version").toString(), securityVersion);
        QCOMPARE(body.value("sign").toString(), coreSign);
        QCOMPARE(body.value("device_name").toString(), QStringLiteral("ann's macbook"));
        QCOMPARE(body.value("device_brand").toString(), QStringLiteral("apple"));
        QCOMPARE(body.value("device_model").toString(), QStringLiteral("macbook pro (16-inch, 2021)"));
        // Depends on the machine the test runs on, so the expected text comes from the app's own
        // function.
        QCOMPARE(body.value("device_os_version").toString(), AppContext::osVersion().toLower());
        QCOMPARE(body.value("platform").toString(), QStringLiteral("macos"));
        QCOMPARE(body.value("app").toString(), QStringLiteral("zatra-test-guest"));
        QVERIFY(!body.contains("timestamp"));

        // A guest: not signed in, with plan time, and stored.
        QVERIFY(!isSignedIn(account()));
        // Having a token does not make a user signed in: the service keeps the guest as a type of
        // its own.
        QCOMPARE(userTypeName(account()), QStringLiteral("guest"));
        QCOMPARE(account().user()->token, QStringLiteral("demo-guest"));
        QVERIFY(remainingTime(account()).count() > 0);
        // Read from the keyring and not from the service, to show that the guest was really
        // stored.
        const std::optional<QJsonValue> stored = test::await(secureReadJson(securekey::user));
        QVERIFY(stored);
        QCOMPARE(stored->toObject().value("token").toString(), QStringLiteral("demo-guest"));

        // Read again only while one is missing.
        m_rig->host().clear();
        // The host's record was emptied just before, so a single property read during this second
        // sign-in would show. Both values are kept from the first one.
        test::await(account().guestSignIn());
        QVERIFY(!m_rig->host().methods().contains(QStringLiteral("tunnel_property")));
    }

    void refusalsAreTold_data()
    {
        QTest::addColumn<QString>("body");    // empty: the connection drops
        QTest::addColumn<QString>("message"); // "{key}": the key's translation
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("used");
        QTest::addColumn<QString>("answer"); // the button that closes the dialog
        QTest::addColumn<QString>("page");
        // Builds the server's refusal around a reason: "not found pid" gives
        // {"status":"fail","reason":"not found pid"}.
        const auto refusal = [](const char *reason) {
            return QStringLiteral(R"({"status":"fail","reason":"%1"})").arg(QLatin1String(reason));
        };
        const QString off = QStringLiteral("{guest_mode_off_msg}");
        const QString limit = QStringLiteral("{guest_mode_limit_reached}");
        const QString unexpected = QStringLiteral("{unexpected_error}");
        // Three reasons are told as guest mode being off and three as a limit reached. The event
        // keeps the server's own wording, so in the analytics they stay apart. The answers vary as
        // well, so that each way out of the dialog is taken.
        QTest::newRow("not connect redis") << refusal("not connect redis") << off << "not connect redis" << false << "dismissButton"
                                           << "AccountEntryPage";
        QTest::newRow("not found pid") << refusal("not found pid") << off << "not found pid" << false << "extraButton"
                                       << "LoginPage";
        QTest::newRow("record not found") << refusal("record not found") << off << "record not found" << false << "closeIcon"
                                          << "TestHome";
        QTest::newRow("invalid client ip") << refusal("invalid client ip") << limit << "invalid client ip" << false << "closeIcon"
                                           << "TestHome";
        QTest::newRow("invalid request") << refusal("invalid request") << limit << "invalid request" << false << "closeIcon"
                                         << "TestHome";
        // The one refusal that marks the trial as used. The other two told as a limit leave the
        // mark unset, so the trial can still be offered afterwards.
        QTest::newRow("over limit guest") << refusal("over limit guest") << limit << "over limit guest" << true << "dismissButton"
                                          << "AccountEntryPage";
        // A reason with no text of its own is shown as the server sent it.
        QTest::newRow("another reason") << refusal("device banned") << "device banned"
                                        << "device banned" << false << "closeIcon"
                                        << "TestHome";
        // With no reason to pass on, the event's type is the translated general text too.
        QTest::newRow("no reason") << R"({"status":"fail"})" << unexpected << unexpected << false << "closeIcon"
                                   << "TestHome";
        QTest::newRow("access of the wrong type: refused, no half-read guest")
            << R"({"status":"ok","guest":{"token":{"token":"g1","uid":"7"},"access":"vip"}})" << unexpected << unexpected << false
            << "closeIcon"
            << "TestHome";
        // Of the two texts in the map, "message" is taken before "reason", for the dialog and for
        // the event.
        QTest::newRow("an error map") << R"({"error":{"message":"Busy, try later","reason":"busy"}})"
                                      << "Busy, try later"
                                      << "Busy, try later" << false << "closeIcon"
                                      << "TestHome";
        QTest::newRow("dropped connection") << ""
                                            << "{error_7400}"
                                            << "{error_7400}" << false << "closeIcon"
                                            << "TestHome";
    }

    void refusalsAreTold()
    {
        QFETCH(QString, body);
        QFETCH(QString, message);
        QFETCH(QString, type);
        QFETCH(bool, used);
        QFETCH(QString, answer);
        QFETCH(QString, page);
        // Looked up here, as the data function ran before init() had any translations.
        message = expectedText(message);
        type = expectedText(type);
        devserver::ScriptedAnswer scripted;
        scripted.body = body.toStdString();
        // An empty cell drops the connection and does not send an empty answer.
        scripted.closeWithoutAnswer = body.isEmpty();
        server().script(guestPath, scripted);
        // Written straight into the loaded configuration. It is the offer that fetches the
        // configuration, and this test starts behind it.
        appConfig().remoteConfig.insert(QStringLiteral("guest_mode_status"), QStringLiteral("on"));

        const auto done = run(startGuestMode(m_home, false));
        // Checked before the event loop turns: the flow marks itself as running before its first
        // wait.
        QVERIFY(m_home->running);
        QTRY_COMPARE(modalNames(), QStringList{"GuestModeFailedDialog"});
        // The mark goes as soon as the failure is shown, not when the dialog is answered.
        QVERIFY(!m_home->running);
        PopupDialog *failed = dialog(QStringLiteral("GuestModeFailedDialog"));
        QCOMPARE(failed->paragraphs(), QStringList{message});
        QCOMPARE(failed->findChild<QLabel *>(QStringLiteral("popupTitle"))->text(), translated("guest_mode_failed_title"));
        QCOMPARE(guestEvents(), QStringList{QStringLiteral("0:") + type});
        QCOMPARE(prefs()->getBool(prefkey::guest).value_or(false), used);
        // No refusal leaves a user behind, not even the answer that carried a token along with
        // access of the wrong type.
        QVERIFY(!account().user());

        click(QStringLiteral("GuestModeFailedDialog"), answer);
        QTRY_VERIFY(*done);
        QTRY_COMPARE(test::pageNames(navigator()).last(), page);
        // The guest ad comes up after a failed start too.
        QTRY_COMPARE(m_ads->shown, QStringList{"guest"});
    }

    void aGuestStartThatSucceeds_data()
    {
        QTest::addColumn<bool>("connectAfter");
        QTest::newRow("from the sign-in action") << false;
        QTest::newRow("from the connect control") << true;
    }

    void aGuestStartThatSucceeds()
    {
        QFETCH(bool, connectAfter);
        appConfig().remoteConfig.insert(QStringLiteral("guest_mode_status"), QStringLiteral("on"));
        appConfig().remoteConfig.insert(QStringLiteral("guest_mode_success_msg"), QStringLiteral("Enjoy the trial"));
        const auto done = run(startGuestMode(m_home, connectAfter));
        // A dialog comes up a moment later, above the loading dialog: it is no loading dialog to close.
        QTimer::singleShot(0, navigator(), [this] {
            // A timer of zero runs on the next turn of the event loop, when the flow has already
            // opened its loading dialog, so this one lands above it.
            auto *ad = new PopupDialog(PopupOptions{});
            ad->setObjectName(QStringLiteral("GuestAd"));
            openDialog(ad);
        });
        // From here on the flow must close its own loading dialog and not the topmost one. Closing
        // by position would take GuestAd away and leave LoadingDialog, and the lists below would
        // show it.
        QTRY_COMPARE(modalNames(), (QStringList{"LoadingDialog", "GuestAd"}));

        if (connectAfter) {
            // Connected once the node list came and a free node of the first region was chosen; no success dialog.
            QTRY_COMPARE(m_home->connects, 1);
            // This way ends without any answer from the user, so the flag is waited for with
            // GuestAd still open.
            QTRY_VERIFY(*done);
            // The service's first free region, not the smallest key.
            QCOMPARE(m_home->regionAtConnect, QStringLiteral("us_1"));
            QCOMPARE(modalNames(), QStringList{"GuestAd"});
        } else {
            QTRY_COMPARE(modalNames(), (QStringList{"GuestAd", "GuestModeSuccessDialog"}));
            QCOMPARE(dialog(QStringLiteral("GuestModeSuccessDialog"))->paragraphs(), QStringList{"Enjoy the trial"});
            // A start from the sign-in action must not connect by itself, even though a node is
            // chosen for it below.
            QCOMPARE(m_home->connects, 0);
            // The node choice goes on by itself.
            QTRY_VERIFY(root()->nodeService()->selection());
            QCOMPARE(root()->nodeService()->selection()->type, QStringLiteral("free"));
            // The flow waits for this dialog, so it is answered before the end is waited for.
            click(QStringLiteral("GuestModeSuccessDialog"), QStringLiteral("dismissButton"));
            QTRY_VERIFY(*done);
        }
        QVERIFY(!m_home->running);
        QCOMPARE(account().user()->token, QStringLiteral("demo-guest"));
        // A successful start sets the mark that later makes the offer give way to the other
        // dialogs.
        QVERIFY(prefs()->getBool(prefkey::guest).value_or(false));
        QCOMPARE(guestEvents(), QStringList{"1"});
        const auto lists = server().requestsTo("/light/dispatch/v2");
        // At least one node list must have been asked for with the new guest's token; a list
        // fetched before the guest sign-in would lack it. Other commands go to the same path, so
        // each field is checked for presence before it is read.
        QVERIFY(std::any_of(lists.begin(), lists.end(), [](const auto &request) {
            const auto cmd = request.params.find("cmd");
            const auto token = request.params.find("token");
            return cmd != request.params.end() && cmd->second == "nodev2" && token != request.params.end() && token->second == "demo-guest";
        }));
    }

    void twoQuickStartsMakeOneRequest()
    {
        appConfig().remoteConfig.insert(QStringLiteral("guest_mode_status"), QStringLiteral("on"));
        const auto first = run(startGuestMode(m_home, false));
        // Started before the event loop turns, so the first request is certainly still open.
        const auto second = run(startGuestMode(m_home, false));
        // The second start ends on the spot, without waiting for the first one's answer.
        QVERIFY(*second);
        QTRY_COMPARE(modalNames(), QStringList{"GuestModeSuccessDialog"});
        QCOMPARE(guestRequests(), size_t(1));
        // Each start asks for the guest ad; the second finds the first one on screen.
        QTRY_COMPARE(m_ads->shown, QStringList{"guest"});
        click(QStringLiteral("GuestModeSuccessDialog"), QStringLiteral("dismissButton"));
        QTRY_VERIFY(*first);
        // The free node's choice ends before the app goes.
        QTRY_VERIFY(root()->nodeService()->selection());
    }

    void guestModeSwitchedOffSinceTheOffer()
    {
        // The start reads the switch again. An offer may have been on screen for a while, and a
        // trial switched off since then must stop before any request is sent.
        appConfig().remoteConfig.insert(QStringLiteral("guest_mode_status"), QStringLiteral("off"));
        // The refusal rows expect the translation of this same key, with no text for it set by the
        // test. A text in the configuration is used in its place.
        appConfig().remoteConfig.insert(QStringLiteral("guest_mode_off_msg"), QStringLiteral("Back soon"));
        const auto done = run(startGuestMode(m_home, true));
        QTRY_COMPARE(modalNames(), QStringList{"GuestModeOffDialog"});
        QCOMPARE(dialog(QStringLiteral("GuestModeOffDialog"))->paragraphs(), QStringList{"Back soon"});
        QVERIFY(!m_home->running);
        click(QStringLiteral("GuestModeOffDialog"), QStringLiteral("dismissButton"));
        QTRY_VERIFY(*done);
        QCOMPARE(guestRequests(), size_t(0));
        QCOMPARE(m_home->connects, 0);
    }

    void aPageThatGoesEndsTheFlowQuietly_data()
    {
        QTest::addColumn<bool>("offer"); // else the guest start
        QTest::newRow("offer") << true;
        QTest::newRow("guest start") << false;
    }

    void aPageThatGoesEndsTheFlowQuietly()
    {
        QFETCH(bool, offer);
        devserver::ScriptedAnswer slow;
        // Long enough for the page to be popped while the request is still open.
        slow.delay = std::chrono::milliseconds(400);
        if (offer) {
            scriptConfig({{QStringLiteral("guest_mode_status"), QStringLiteral("on")}}, slow.delay);
        } else {
            appConfig().remoteConfig.insert(QStringLiteral("guest_mode_status"), QStringLiteral("on"));
            // A failure is used because it still has something to tell once the page has gone.
            slow.body = R"({"status":"fail","reason":"over limit guest"})";
            server().script(guestPath, slow);
        }
        // A page above the home page, so the home page can go.
        auto *home = pushPage(new TestHome);
        // Renamed to tell it from the page beneath, which must be on top again at the end.
        home->setObjectName(QStringLiteral("SecondHome"));
        // Once this page is popped the pointer is dangling, so from then on neither the test nor
        // the flow may use it.
        const auto done = run(offer ? offerGuestMode(home) : startGuestMode(home, false));
        QCOMPARE(modalNames(), QStringList{"LoadingDialog"});
        // The page goes (and is deleted) while the request runs: the flow asks nothing more of it.
        QVERIFY(navigator()->popPage(home));
        QTRY_VERIFY(*done || !modalNames().isEmpty());
        if (!offer) {
            // A failure is still told, over the app.
            QTRY_COMPARE(modalNames(), QStringList{"GuestModeFailedDialog"});
            click(QStringLiteral("GuestModeFailedDialog"), QStringLiteral("closeIcon"));
        }
        QTRY_VERIFY(*done);
        // The offer was never shown, as the page it was meant for had gone, and the loading dialog
        // is closed as well.
        QVERIFY(modalNames().isEmpty());
        QCOMPARE(test::pageNames(navigator()).last(), QStringLiteral("TestHome"));
    }

    void theAccountRequiredDialogAnswers_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("pages"); // above the test home page
        // Without replace, the page that asked stays on the stack and the chosen one is put on top
        // of it.
        QTest::newRow("register") << false << "dismissButton" << QStringList{"NeedsAccount", "AccountEntryPage"};
        QTest::newRow("sign in") << false << "extraButton" << QStringList{"NeedsAccount", "LoginPage"};
        QTest::newRow("close") << false << "closeIcon" << QStringList{"NeedsAccount"};
        QTest::newRow("outside") << false << "outside" << QStringList{"NeedsAccount"};
        // With replace, the chosen page takes the place of the one that asked, so "NeedsAccount"
        // is missing from the expected pages.
        QTest::newRow("register in place") << true << "dismissButton" << QStringList{"AccountEntryPage"};
        QTest::newRow("sign in in place") << true << "extraButton" << QStringList{"LoginPage"};
        // Closing the dialog closes the page as well, which leaves nothing above the test home
        // page. Without replace the same button keeps the page.
        QTest::newRow("close closes the page") << true << "closeIcon" << QStringList{};
    }

    void theAccountRequiredDialogAnswers()
    {
        QFETCH(bool, replace);
        QFETCH(QString, button);
        QFETCH(QStringList, pages);
        auto *page = pushPage(new TestHome);
        // Renamed after the push, so the stack can be read as names while m_home underneath keeps
        // the name that marks where the comparison starts.
        page->setObjectName(QStringLiteral("NeedsAccount"));
        AccountRequiredOptions options;
        options.replace = replace;
        const auto done = run(showAccountRequiredDialog(page, options));
        QTRY_COMPARE(modalNames(), QStringList{"AccountRequiredDialog"});
        PopupDialog *shown = dialog(QStringLiteral("AccountRequiredDialog"));
        // The first label with a translation: the general ones stand in for the missing specific ones.
        QCOMPARE(shown->dismissButton()->text(), translated("no_account_signup_button"));
        QCOMPARE(shown->findChild<QPushButton *>(QStringLiteral("extraButton"))->text(), translated("login_existing_account"));
        click(QStringLiteral("AccountRequiredDialog"), button);
        QTRY_VERIFY(*done);
        // Takes what lies above the test home page: with "TestHome" at index 1, mid(2) gives the
        // rest. If it had gone, indexOf() would give -1 and the whole stack would be compared,
        // which then fails. It is waited for, as the pages may still change after the flow has
        // ended.
        QTRY_COMPARE(test::pageNames(navigator()).mid(test::pageNames(navigator()).indexOf(QStringLiteral("TestHome")) + 1), pages);
    }
};

ZATRA_TEST_MAIN(TstGuestMode)
#include "tst_guest_mode.moc"
