/*
 * Checks how a price entry becomes a Plan and how plans are sorted, then runs PlanService loads
 * against a local server that records requests and can be told what to answer. Entries go through
 * Plan::fromEntry and are compared in their toJson form. For the service, each test gets a new
 * rig, so plans, load times and scripted answers start empty. The load tests read three things
 * together: the number of price requests sent, the count of changed signals, and the plans left in
 * the service.
 */
#include "account/account_service.h"
#include "account/plan.h"
#include "account/plan_service.h"
#include "app/app_root.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"
#include "support/app_root_fixture.h"
#include "support/page_rig.h"
#include "support/test_main.h"
#include "ui/popup_dialog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QSignalSpy>

#include <chrono>

using namespace zatra;
using namespace std::chrono_literals;

namespace {

// Text that is not a JSON object gives an empty object without an error, so the texts in the
// tables must be valid for their members to be compared.
QJsonObject objectFrom(const QString &json) { return QJsonDocument::fromJson(json.toUtf8()).object(); }

// QJsonObject keeps its keys sorted, so equal objects give equal texts.
QString compact(const QJsonObject &object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

// A point plan entry with its price object as a text, as the service sends it.
QJsonObject pointPlan(const QString &pid, double weight, qint64 rmb)
{
    return {{QStringLiteral("pid"), pid},
            {QStringLiteral("method"), QStringLiteral("point")},
            {QStringLiteral("weight"), weight},
            {QStringLiteral("price"), compact({{QStringLiteral("rmb"), rmb}})}};
}

QString pricesReply(const QJsonArray &prices)
{
    return compact({{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("prices"), prices}});
}

// A plan without a pid shows as "-", so it takes up a place in the compared list instead of
// vanishing from it.
QStringList pidsOf(const QList<Plan> &plans)
{
    QStringList pids;
    for (const Plan &plan : plans) pids.append(plan.pid.value_or(QStringLiteral("-")));
    return pids;
}

} // namespace

// Plan entries, the catalogue's order, and the catalogue's loads against the
// devserver over TLS with the account service its errors sign out.
class TstPlanService : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServiceRig> m_rig;

    // These shortcuts reach into the rig, so they may be used just between init() and cleanup();
    // outside that m_rig is null.
    devserver::Server &server() { return m_rig->server(); }
    AppRoot *root() const { return m_rig->root(); }
    AccountService &account() { return m_rig->account(); }
    PlanService &plans() { return *root()->planService(); }

    // Sets the answer for price requests. The dispatch path also carries other commands, which is
    // why cmd is filled in. A delay keeps a load open long enough for a test to act while it runs.
    void script(const QString &body, std::chrono::milliseconds delay = {})
    {
        devserver::ScriptedAnswer answer;
        answer.body = body.toStdString();
        answer.delay = delay;
        answer.cmd = "price";
        server().script("/light/dispatch/v2", answer);
    }

    // The vector is a copy, so dropping the other commands from it leaves the server's record
    // whole. A request without a cmd is dropped too.
    std::vector<devserver::RecordedRequest> priceRequestsSent() const
    {
        std::vector<devserver::RecordedRequest> sent = m_rig->server().requestsTo("/light/dispatch/v2");
        std::erase_if(sent, [](const devserver::RecordedRequest &request) {
            const auto cmd = request.params.find("cmd");
            return cmd == request.params.end() || cmd->second != "price";
        });
        return sent;
    }
    size_t priceRequests() const { return priceRequestsSent().size(); }

    // Waits until the load has ended. Without maxAge the age of the last load does not matter, and
    // a request goes out unless one is already running.
    void loadPoint(std::optional<std::chrono::milliseconds> maxAge = std::nullopt)
    {
        test::await(plans().loadPlans(QStringLiteral("point"), QStringLiteral("demo-signed-in"), maxAge));
    }

    QList<PopupDialog *> openDialogs() const { return test::shownDialogs<PopupDialog>(root(), QString()); }

private Q_SLOTS:
    void init()
    {
        test::RigOptions options;
        options.appSeams = true;
        options.appId = QStringLiteral("zatra-test-plans");
        options.channelHost = false;
        options.noTunnel = true;
        m_rig = std::make_unique<test::ServiceRig>(options);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        // Fixes the language before any load, since requests carry it as lang and a plan's name
        // depends on it.
        root()->localeService()->setLanguage(QStringLiteral("en"));
        // The account has to finish loading before the record is cleared, or its start-up requests
        // could still land among those a test looks at.
        test::await(account().loadFuture());
        server().clearRequests();
    }

    // Destroys the rig after each data row, failed ones included, so an age or a script cannot
    // reach the next row.
    void cleanup() { m_rig.reset(); }

    void readingAnEntry_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("price");    // the "price" member's text; empty for none
        QTest::addColumn<QString>("expected"); // members of toJson that must match
        // A missing weight counts as 100, and so does one that cannot be used: text that is no
        // number, NaN, or a value too large for a double. Weights sort upwards, so such plans go
        // behind lighter ones.
        QTest::newRow("no weight") << R"({"method":"point"})"
                                   << ""
                                   << R"({"weight":100,"method":"point"})";
        QTest::newRow("weight not a number") << R"({"weight":"abc"})"
                                             << ""
                                             << R"({"weight":100})";
        QTest::newRow("weight 5.5") << R"({"weight":5.5})"
                                    << ""
                                    << R"({"weight":5.5})";
        QTest::newRow("weight NaN") << R"({"weight":"NaN"})"
                                    << ""
                                    << R"({"weight":100})";
        QTest::newRow("weight beyond a double") << R"({"weight":"1e999"})"
                                                << ""
                                                << R"({"weight":100})";
        // An empty entry is still a plan: absent texts are written as null, and a missing price as
        // an empty object, not as null.
        QTest::newRow("no method") << "{}"
                                   << ""
                                   << R"({"method":null,"id":null,"pid":null,"price":{},"name":null})";
        // The id is also found under "ID", and a number there is turned into text.
        QTest::newRow("ID in capitals") << R"({"ID":7})"
                                        << ""
                                        << R"({"id":"7"})";
        // Amounts are cut to whole numbers, not rounded: 99.9 gives 99, whether it comes as a
        // number or as a text.
        QTest::newRow("rmb 99.9 as a number") << "{}"
                                              << R"({"rmb":99.9,"popular":true})"
                                              << R"({"rmb":99,"popular":true,"recommended":false})";
        QTest::newRow("rmb 99.9 as a text") << "{}"
                                            << R"({"rmb":"99.9","recommended":true})"
                                            << R"({"rmb":99,"recommended":true})";
        // Just a JSON true sets the flag. The text "true" leaves it false, although numbers are
        // accepted as text.
        QTest::newRow("popular as the text true") << "{}"
                                                  << R"({"popular":"true"})"
                                                  << R"({"popular":false})";
        // bonusTime is time minus time_display: 2592000 - 2000000 = 592000.
        QTest::newRow("bonus time") << R"({"time":"2592000"})"
                                    << R"({"time_display":2000000,"rmb_display":"12"})"
                                    << R"({"time":2592000,"time_display":2000000,"bonusTime":592000,"rmb_display":12})";
        // 9.2e18 minus -9.2e18 is 1.84e19, above the 64-bit limit of about 9.22e18. The reading
        // stops there, so bonusTime stays 0 and the name that would come later stays empty.
        QTest::newRow("bonus time beyond 64 bits ends the reading") << R"({"time":9.2e18,"name":"Year"})"
                                                                    << R"({"time_display":-9.2e18})"
                                                                    << R"({"bonusTime":0,"name":""})";
        // The text "null" is valid JSON and does not stop the reading: the price is null, rmb is
        // 0, and name and flow are still read.
        QTest::newRow("price null") << R"({"name":"Month","flow":"5.9"})"
                                    << "null"
                                    << R"({"price":null,"rmb":0,"name":"Month","flow":5})";
        // Shows the order of reading. id, pid, method and weight come before the price and are
        // kept; time, name and desc come after it and keep their defaults.
        QTest::newRow("price not JSON ends the reading after weight")
            << R"({"id":"a","pid":"9","type":"vip","method":"point","weight":3,"time":60,"name":"Month","desc":"d"})"
            << "18 yuan"
            << R"({"id":"a","pid":"9","method":"point","weight":3,"price":null,"time":0,"name":"","desc":null})";
        // Valid JSON is not enough: the price text must hold an object or null, otherwise link and
        // the rest are not read.
        QTest::newRow("price a list ends the reading") << R"({"link":2})"
                                                       << "[1]"
                                                       << R"({"price":null,"link":0})";
        // The price must come as a text. An object placed directly in the entry stops the reading
        // as bad text does, unless it is empty, as in the next row.
        QTest::newRow("price a nested object ends the reading")
            << R"({"id":"a","pid":"9","type":"vip","method":"point","weight":3,"price":{"rmb":18},"name":"Month"})"
            << ""
            << R"({"id":"a","pid":"9","method":"point","weight":3,"price":null,"rmb":0,"name":""})";
        QTest::newRow("price an empty nested object") << R"({"price":{},"name":"Month"})"
                                                      << ""
                                                      << R"({"price":{},"name":"Month"})";
    }

    void readingAnEntry()
    {
        QFETCH(QString, entry);
        QFETCH(QString, price);
        QFETCH(QString, expected);
        QJsonObject member = objectFrom(entry);
        // Inserted as a string, which is the encoded form fromEntry expects. Rows with an empty
        // price text either have no price or carry one inside the entry.
        if (!price.isEmpty()) member.insert(QStringLiteral("price"), price);
        const QJsonObject json = Plan::fromEntry(member).toJson().toJsonObject();
        const QJsonObject members = objectFrom(expected);
        // Compares just the members a row names, so a row can show one rule. A key missing from
        // the output is undefined, which differs from null.
        for (auto it = members.begin(); it != members.end(); ++it) QCOMPARE(json.value(it.key()), it.value());
    }

    void theTypeIsReadButNotWritten()
    {
        // The bad price stops the reading, yet type is there, so it is read before the price.
        // toJson leaves it out even when it is set.
        const Plan plan = Plan::fromEntry(objectFrom(R"({"type":"vip","price":"18 yuan"})"));
        QCOMPARE(plan.type, std::optional<QString>(QStringLiteral("vip")));
        QVERIFY(!plan.toJson().contains(QStringLiteral("type")));
    }

    void theMembersInTheirOrderAndTheTextForm()
    {
        // The name and the price are themselves JSON texts, so they are inserted separately to
        // avoid escaping quotes inside the entry.
        QJsonObject entry =
            objectFrom(R"({"id":"p1","pid":"12","type":"vip","method":"point","weight":"1.5","time":30,"flow":7,"link":3})");
        entry.insert(QStringLiteral("name"), QStringLiteral(R"({"en":"Month"})"));
        entry.insert(QStringLiteral("price"), QStringLiteral(R"({"rmb":18,"points":1500,"popular":true})"));
        const Plan plan = Plan::fromEntry(entry);
        // Compared as text because a QJsonObject would sort the keys and hide their order. The
        // weight "1.5" comes out as a number, the price as an object with sorted keys, and with no
        // time_display the bonus is 30 - 0 = 30.
        QCOMPARE(plan.toJson().toJsonText(),
                 QStringLiteral("{\"id\":\"p1\",\"pid\":\"12\",\"name\":\"{\\\"en\\\":\\\"Month\\\"}\",\"weight\":1.5,"
                                "\"price\":{\"points\":1500,\"popular\":true,\"rmb\":18},\"method\":\"point\",\"rmb\":18,"
                                "\"rmb_display\":0,\"time_display\":0,\"popular\":true,\"recommended\":false,\"time\":30,"
                                "\"bonusTime\":30,\"flow\":7,\"link\":3,\"desc\":null}"));
        // This form puts no quotes around texts and writes an absent desc as null.
        QCOMPARE(
            plan.toString(),
            QStringLiteral(
                R"(Plan { id p1, pid 12, name {"en":"Month"}, weight 1.5, price {"points":1500,"popular":true,"rmb":18}, method point, rmb 18, rmb_display 0, time_display 0, popular true, recommended false, time 30, bonusTime 30, flow 7, link 3, desc null })"));
    }

    void theNameInEachLanguage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("zh");
        // A name that does not start with { is used as it is in both languages.
        QTest::newRow("plain") << "Monthly"
                               << "Monthly"
                               << "Monthly";
        // For Chinese, zh_hans goes before cn when both are present.
        QTest::newRow("by language") << R"({"en":"Monthly","zh_hans":"月度","cn":"月"})"
                                     << "Monthly"
                                     << "月度";
        // With cn as the one entry, English falls back to it too instead of showing nothing.
        QTest::newRow("cn only") << R"({"cn":"月度会员"})"
                                 << "月度会员"
                                 << "月度会员";
        // The brace marks the name as JSON, so when it cannot be parsed the result is empty and
        // not the raw text. A name in neither language is empty as well.
        QTest::newRow("starts with { but no JSON") << "{"
                                                   << ""
                                                   << "";
        QTest::newRow("neither language") << R"({"ja":"月"})"
                                          << ""
                                          << "";
    }

    void theNameInEachLanguage()
    {
        QFETCH(QString, name);
        QFETCH(QString, en);
        QFETCH(QString, zh);
        const Plan plan = Plan::fromEntry({{QStringLiteral("name"), name}});
        QCOMPARE(plan.name(QStringLiteral("en")), en);
        QCOMPARE(plan.name(QStringLiteral("zh_hans")), zh);
        // Without a language: the app's.
        root()->localeService()->setLanguage(QStringLiteral("zh_hans"));
        QCOMPARE(plan.name(), zh);
    }

    void theCatalogueOrder()
    {
        QList<Plan> list;
        for (const QJsonObject &entry : {pointPlan("7", 1, 0), pointPlan("12", 1, 0), pointPlan("3", 2, 0), pointPlan("x", 1, 0)})
            list.append(Plan::fromEntry(entry));
        sortPlans(list);
        // The lower weight goes first, so 3 with weight 2 is last. At equal weight and rmb the
        // higher pid leads, compared as a number: 12 before 7, although "7" is the greater text. A
        // pid that is no number follows them.
        QCOMPARE(pidsOf(list), (QStringList{"12", "7", "x", "3"}));

        // rmb before pid; plans equal in all three keep the reply's order.
        list.clear();
        // Both entries share weight, rmb and pid, so their ids are what tells them apart after
        // sorting.
        QJsonObject first = pointPlan("5", 1, 6);
        first.insert(QStringLiteral("id"), QStringLiteral("first"));
        QJsonObject second = pointPlan("5", 1, 6);
        second.insert(QStringLiteral("id"), QStringLiteral("second"));
        for (const QJsonObject &entry : {pointPlan("9", 1, 0), first, pointPlan("1", 1, 18), second}) list.append(Plan::fromEntry(entry));
        sortPlans(list);
        QStringList order;
        for (const Plan &plan : list) order.append(plan.id.value_or(plan.pid.value_or(QString())));
        // The higher rmb goes first: 18, then the two with 6, then 0. By pid alone 9 would have
        // led.
        QCOMPARE(order, (QStringList{"1", "first", "second", "9"}));
    }

    void theDemoPointPlans()
    {
        QSignalSpy changed(&plans(), &PlanService::changed);
        // Nothing is scripted, so the server answers with its own demo catalogue.
        loadPoint();
        QCOMPARE(changed.count(), 1);
        // The plan paid in money is left out.
        QCOMPARE(pidsOf(plans().pointPlans()), (QStringList{"304", "305", "302", "301"}));
        QCOMPARE(plans().pointPlans().first().name(QStringLiteral("zh_hans")), QStringLiteral("季度会员"));
        QCOMPARE(plans().pointPlans().first().price->value(QStringLiteral("points")).toInt(), 3800);
        // The last reply keeps all five entries as received, including the one that pointPlans()
        // leaves out.
        QCOMPARE(plans().lastReply().value(QStringLiteral("prices")).toArray().size(), 5);
        const auto sent = priceRequestsSent();
        QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(sent.front().params.find("method")->second, std::string("point"));
        QCOMPARE(sent.front().params.find("token")->second, std::string("demo-signed-in"));
        // The running load is marked under "plans" plus the method. A mark left behind would make
        // later loads return without asking.
        QVERIFY(!locator().get<ApiClient>()->inFlight().value(QStringLiteral("planspoint")));
    }

    void maxAgeSkipsAFreshLoadUntilAReset()
    {
        QSignalSpy changed(&plans(), &PlanService::changed);
        loadPoint(60s);
        loadPoint(60s);
        // The second load finds the first one younger than 60 s, so it sends no request and gives
        // no signal.
        QCOMPARE(priceRequests(), size_t(1));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(plans().pointPlans().size(), 4);

        plans().reset();
        QVERIFY(plans().pointPlans().isEmpty());
        QVERIFY(plans().lastReply().isEmpty());
        // A reset empties the plans silently: the count is still the one from the first load.
        QCOMPARE(changed.count(), 1);
        loadPoint(60s);
        // The reset also forgets when the last load was, so the same maxAge now lets a request
        // through.
        QCOMPARE(priceRequests(), size_t(2));
        QCOMPARE(plans().pointPlans().size(), 4);
    }

    void aLoadWhileOneRunsSendsNothing()
    {
        // The delay keeps the first load running while the second is called.
        script(pricesReply({pointPlan("1", 1, 0)}), 300ms);
        QSignalSpy changed(&plans(), &PlanService::changed);
        bool firstDone = false;
        // The pointers are passed as parameters because a coroutine keeps those in its frame.
        // Captures would belong to the temporary lambda, which is gone once the coroutine has
        // suspended.
        detach([](PlanService *service, bool *done) -> QCoro::Task<> {
            co_await service->loadPlans(QStringLiteral("point"), QStringLiteral("t"));
            *done = true;
        }(&plans(), &firstDone));
        loadPoint();
        // The second call came back while the first still waits for its reply, so it neither
        // queued behind it nor joined it.
        QVERIFY(!firstDone);
        QTRY_VERIFY(firstDone);
        QCOMPARE(priceRequests(), size_t(1));
        QCOMPARE(changed.count(), 1);
    }

    void aLanguageChangeMidRequestFetchesOnceMoreAndNotifiesOnce()
    {
        // The delay leaves time to switch the language after the request has gone out and before
        // its reply is in.
        script(pricesReply({pointPlan("1", 1, 0)}), 400ms);
        QSignalSpy changed(&plans(), &PlanService::changed);
        bool done = false;
        detach([](PlanService *service, bool *finished) -> QCoro::Task<> {
            co_await service->loadPlans(QStringLiteral("point"), QStringLiteral("t"), 60s);
            *finished = true;
        }(&plans(), &done));
        // Waits for the request to reach the server, so that it surely carries lang=en when the
        // language changes.
        QTRY_COMPARE(priceRequests(), size_t(1));
        root()->localeService()->setLanguage(QStringLiteral("zh_hans"));
        // The first reply is in before the second request goes out.
        QTRY_COMPARE(priceRequests(), size_t(2));
        QCOMPARE(pidsOf(plans().pointPlans()), QStringList{"1"});
        // The plans of the first reply are already stored, but the load has not ended, so
        // listeners are not told yet. They hear once, after the reply in the new language.
        QCOMPARE(changed.count(), 0);
        QTRY_VERIFY(done);
        QCOMPARE(changed.count(), 1);
        const auto sent = priceRequestsSent();
        QCOMPARE(sent.at(0).params.find("lang")->second, std::string("en"));
        QCOMPARE(sent.at(1).params.find("lang")->second, std::string("zh_hans"));
        // Both languages count as fetched now.
        loadPoint(60s);
        QCOMPARE(priceRequests(), size_t(2));
    }

    void aFailedLoadKeepsThePlansAndTellsNobody_data()
    {
        QTest::addColumn<QString>("reply"); // "hang up" drops the connection
        QTest::newRow("another status") << R"({"status":"fail","reason":"server busy"})";
        QTest::newRow("no JSON object") << "busy";
        QTest::newRow("transport failure") << "hang up";
        // An object in place of the list counts as a failed load, even though the status is ok.
        QTest::newRow("prices not a list") << R"({"status":"ok","prices":{"pid":"1"}})";
        // One bad element rejects the whole reply: the valid plan 1 before it does not replace the
        // old catalogue.
        QTest::newRow("an element not an object") << pricesReply({pointPlan("1", 1, 0), 7});
        // Without a signed-in user there is nobody to sign out, so this is treated like the other
        // failures and opens no dialog.
        QTest::newRow("invalid token while not signed in") << R"({"status":"fail","reason":"invalid token"})";
    }

    void aFailedLoadKeepsThePlansAndTellsNobody()
    {
        QFETCH(QString, reply);
        // Fills the catalogue first, so that there are plans a failed load could lose.
        loadPoint();
        QCOMPARE(plans().pointPlans().size(), 4);
        if (reply == QLatin1String("hang up")) {
            devserver::ScriptedAnswer hangUp;
            hangUp.closeWithoutAnswer = true;
            hangUp.cmd = "price";
            server().script("/light/dispatch/v2", hangUp);
        } else {
            script(reply);
        }
        // Created after the first load, so its signal is not counted.
        QSignalSpy changed(&plans(), &PlanService::changed);
        loadPoint();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(pidsOf(plans().pointPlans()), (QStringList{"304", "305", "302", "301"}));
        QVERIFY(!locator().get<ApiClient>()->inFlight().value(QStringLiteral("planspoint")));
        // Lets pending events run, so a dialog that was merely queued would be open by the next
        // check.
        QTest::qWait(0);
        QVERIFY(openDialogs().isEmpty());
        // The next load is not held back.
        server().clearScripts();
        loadPoint();
        QCOMPARE(changed.count(), 1);
    }

    void anInvalidTokenWhileSignedInSignsOutThroughTheDialog_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::newRow("invalid token") << "invalid token";
        QTest::newRow("invalid user") << "invalid user";
    }

    void anInvalidTokenWhileSignedInSignsOutThroughTheDialog()
    {
        QFETCH(QString, reason);
        loadPoint();
        // The user must be set before the failing load, since the same reply opens no dialog when
        // nobody is signed in.
        account().setUser(test::signedInUser());
        script(compact({{QStringLiteral("status"), QStringLiteral("fail")}, {QStringLiteral("reason"), reason}}));
        QSignalSpy changed(&plans(), &PlanService::changed);
        loadPoint();
        QTRY_COMPARE(openDialogs().size(), 1);
        // While the dialog is open the old plans are still there. They go when it is dismissed and
        // the sign-out runs.
        QCOMPARE(plans().pointPlans().size(), 4);
        // Created after setUser(), so what it counts is the sign-out alone.
        QSignalSpy signedOut(&account(), &AccountService::changed);
        openDialogs().first()->dismissButton()->click();
        QTRY_COMPARE(signedOut.count(), 1);
        QVERIFY(!account().user());
        // The server has already refused the token, and the sign-out sends no request to delete
        // it.
        QCOMPARE(server().requestsTo("/api/app/user/token/delete").size(), size_t(0));
        // Neither the failed load nor the sign-out's reset gives the plan service's signal.
        QCOMPARE(changed.count(), 0);
        // The sign-out's reset emptied the catalogue, not the failed load.
        QVERIFY(plans().pointPlans().isEmpty());
    }
};

ZATRA_TEST_MAIN(TstPlanService)
#include "tst_plan_service.moc"
