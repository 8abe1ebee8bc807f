/*
 * Runs the node service through its real client and storage against a local demo server, and
 * checks three results: the requests the server logged, the state the service holds and the JSON
 * left in the keyring. A case scripts an answer, triggers a load, waits for it and then compares.
 * The rig, root and locale seam are rebuilt around every case, while the clock, app configuration
 * and keyring outlive a case and are reset explicitly. Answers have to be scripted before the load
 * that should meet them, and stored values are mostly polled because the service does not wait for
 * its writes.
 */
#include "account/account_service.h"
#include "app/app_root.h"
#include "connection/node_service.h"
#include "connection/tunnel_service.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/app/startup.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "devserver/country_lookup_service.h"
#include "devserver/demo_service.h"
#include "support/fake_seams.h"
#include "support/page_rig.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QJsonDocument>
#include <QSignalSpy>

using namespace zatra;
using namespace std::chrono_literals;

namespace {

// "type/region:id,id" per group, sorted by type then region.
QString groupsText(const NodeGroups &groups)
{
    QStringList parts;
    // The text follows the iteration order of the two nested containers and sorts nothing itself,
    // so a comparison also checks the order in which the service keeps regions and nodes.
    for (auto type = groups.begin(); type != groups.end(); ++type)
        for (auto region = type.value().begin(); region != type.value().end(); ++region) {
            QStringList ids;
            // A node without an id shows as "?" instead of vanishing, so the comparison still
            // counts it.
            for (const Node &node : region.value()) ids.append(node.id.value_or(QStringLiteral("?")));
            parts.append(type.key() + u'/' + region.key() + u':' + ids.join(u','));
        }
    return parts.join(u' ');
}

// Builds the user from a status reply, the way a server answer would be parsed, instead of filling
// fields by hand. The end time is 30 days past the app clock, in UTC, so the access has not run
// out during a case.
User signedIn(const QString &token, const QString &type, const QString &roles = QString())
{
    const QString reply =
        QStringLiteral(
            R"({"status":"ok","token":{"token":"%1"},"user":{"uid":"10001","name":"ann","roles":"%3","access":{"type":"%2"},"endtime":"%4"}})")
            .arg(token, type, roles, AppClock::now().addDays(30).toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    return User::fromStatusReply(QJsonDocument::fromJson(reply.toUtf8()).object());
}

// One day past the app clock, as decimal text that is pasted unquoted into JSON and so is read as
// a number. A day exceeds the longest step a case makes, 61 seconds, so the time stays ahead.
QString futureMs() { return QString::number(AppClock::now().addDays(1).toMSecsSinceEpoch()); }

} // namespace

// The root's locale and user type, as the app answers them.
class RootSeam : public test::FakeCoreSeam {
public:
    // The root is borrowed: the seam must be built after the root exists and dropped before the
    // rig destroys it.
    explicit RootSeam(AppRoot *root) : m_root(root) {}
    LocaleService *rootLocaleService() override { return m_root->localeService(); }
    std::optional<QString> rootUserTypeName() override { return userTypeName(*m_root->accountService()); }

private:
    AppRoot *m_root;
};

// The node service against the demo service over TLS and the real keyring.
class TstNodeService : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServiceRig> m_rig;
    // Borrowed from the rig and valid only between a successful start in init and the rig's reset
    // in cleanup.
    AppRoot *m_root = nullptr;
    // Optional so that init can build it once the root is there and cleanup can end it before the
    // root goes.
    std::optional<RootSeam> m_seam;

    devserver::Server &server() { return m_rig->server(); }
    NodeService &nodes() { return *m_root->nodeService(); }
    // Looked up on every call and held only for the calling expression, so no case keeps the
    // client alive past the rig.
    std::shared_ptr<ApiClient> client() { return locator().get<ApiClient>(); }
    // Counts from the clearing at the end of init, so requests made while the app started are left
    // out.
    size_t requestsTo(const char *path) { return server().requestsTo(path).size(); }

    // With hangUp the server closes the connection without a reply, which is how the cases play a
    // lost host; the body is then left empty.
    void script(const char *path, const QString &body, bool hangUp = false)
    {
        devserver::ScriptedAnswer answer;
        answer.body = body.toStdString();
        answer.closeWithoutAnswer = hangUp;
        server().script(path, answer);
    }
    // The extra text is pasted directly behind the node object, so it must bring its own leading
    // comma, as in ,"last_modified":{...}.
    void scriptNodes(const QString &nodeObject, const QString &extra = QString())
    {
        script("/light/dispatch/v2", QStringLiteral(R"({"status":"ok","node":%1%2})").arg(nodeObject, extra));
    }
    // Blocks until the refresh has finished. The default options carry no maximum age, so a plain
    // call asks the server even right after an earlier fetch.
    void refresh(NodeRefresh options = {}) { test::await(nodes().refreshNodeList(options)); }
    // The stored object under key; writes that are not waited for land soon after.
    QJsonObject stored(const QString &key) { return test::await(secureReadJson(key)).value_or(QJsonValue()).toObject(); }

private Q_SLOTS:
    // The order matters: the rig must run before the root, the client and the keyring can be used,
    // and the request log is cleared last.
    void init()
    {
        AppClock::setFixedNow(std::nullopt);
        test::RigOptions options;
        // A keyring account of this test's own: the rows without a user must
        // not read one another test stored meanwhile.
        options.appId = QStringLiteral("zatra-test-nodes");
        // Each case starts without a stored country.
        options.preferences = QJsonObject();
        options.countryLookupRoutes = true;
        options.channelHost = false;
        m_rig = std::make_unique<test::ServiceRig>(options);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        m_root = m_rig->root();
        // One case switches the language, and the region name cases look under "en", so it is set
        // anew here.
        appConfig().languageCode = QStringLiteral("en");
        m_seam.emplace(m_root);
        // The keyring keeps its entries between cases. A leftover user would change the user type
        // sent, and a leftover list or name map would answer in the offline cases.
        test::await(secureDelete(securekey::user));
        test::await(secureDelete(securekey::nodes));
        test::await(secureDelete(securekey::remoteRegions));
        test::await(secureDelete(securekey::regionData));
        // Waiting for the account to load keeps that load from running into the case, and anything
        // it sends is gone from the log after the next line.
        test::await(m_root->accountService()->loadFuture());
        server().clearRequests();
    }

    void cleanup()
    {
        // The seam points at the root, so it goes before the rig that owns the root.
        m_seam.reset();
        // Done while the locator can still answer; preferences that were never made ready are left
        // alone. Otherwise a country set by one case could reach a later one.
        if (const auto prefs = locator().getIfReady<Preferences>()) prefs->remove(prefkey::countryCode);
        // What a refresh started without waiting (region loads, keyring reads)
        // ends at its next step once the root is gone and lets go of the client;
        // the rig waits for that before the server stops.
        m_rig.reset();
        // The rig has just destroyed the root, so the pointer would dangle.
        m_root = nullptr;
        AppClock::setFixedNow(std::nullopt);
    }

    void listenersHearTheListFetchBeginAndEnd()
    {
        devserver::ScriptedAnswer held;
        held.body = R"({"status":"ok","node":{}})";
        // The delay keeps the request open long enough for the begin and the end to be separate
        // moments.
        held.delay = std::chrono::milliseconds(300);
        server().script("/light/dispatch/v2", held);
        // The client tells nobody of its marks: what a listener reads at each notification.
        QList<bool> marked;
        // Declared after the list it fills, so it is destroyed first and its connection ends
        // before the list does.
        QObject listener;
        connect(&nodes(), &NodeService::changed, &listener, [&] { marked.append(client()->inFlight().value(nodekey::nodeList)); });
        refresh();
        QVERIFY(!marked.isEmpty());
        // The mark has to be set before the first notification and cleared before the last;
        // otherwise a listener showing progress would miss the start or stay busy after the end.
        QCOMPARE(marked.first(), true);
        QCOMPARE(marked.last(), false);
    }

    void demoListPerUser_data()
    {
        QTest::addColumn<QString>("token"); // empty: no user
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("roles");
        QTest::addColumn<QString>("utype");
        // The regions of a type in the order of the reply.
        QTest::addColumn<QString>("enabled");
        QTest::addColumn<QString>("disabled");
        // Without a user the token is empty and only the free groups come back.
        QTest::newRow("no user") << ""
                                 << ""
                                 << ""
                                 << "anonymous"
                                 << "free/us_1:101 free/jp:102 free/us_2:104"
                                 << "";
        QTest::newRow("vip") << "demo-signed-in"
                             << "vip"
                             << ""
                             << "vip"
                             << "free/us_1:101 free/jp:102 free/us_2:104 regular/us_1:201 regular/de:202 vip/sg:301 vip/us_1:302"
                             << "";
        // The admin role changes the user type sent to "vip-admin", and the reply then also holds
        // node 303, which must land among the disabled nodes and not in the enabled list.
        QTest::newRow("vip admin") << "demo-admin"
                                   << "vip"
                                   << "admin"
                                   << "vip-admin"
                                   << "free/us_1:101 free/jp:102 free/us_2:104 regular/us_1:201 regular/de:202 vip/sg:301 vip/us_1:302"
                                   << "vip/sg:303";
    }

    void demoListPerUser()
    {
        QFETCH(QString, token);
        QFETCH(QString, type);
        QFETCH(QString, roles);
        QFETCH(QString, utype);
        QFETCH(QString, enabled);
        QFETCH(QString, disabled);
        // The row without a user leaves the account as init loaded it, from an empty keyring.
        if (!token.isEmpty()) m_root->accountService()->setUser(signedIn(token, type, roles));
        QSignalSpy changed(&nodes(), &NodeService::changed);
        refresh();
        const auto sent = server().requestsTo("/light/dispatch/v2");
        // Exactly one request is required before its first entry is read below.
        QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(QString::fromStdString(sent[0].params.find("utype")->second), utype);
        // The token parameter is sent even without a user, then with an empty value.
        QCOMPARE(QString::fromStdString(sent[0].params.find("token")->second), token);
        QCOMPARE(groupsText(nodes().enabledNodes()), enabled);
        QCOMPARE(groupsText(nodes().disabledNodes()), disabled);
        // Only a lower bound, since a refresh notifies at its beginning as well as at its end.
        QVERIFY(changed.count() >= 1);
        QVERIFY(!client()->inFlight().value(nodekey::nodeList));
        // The stored list is the reply's "node" object itself.
        QTRY_COMPARE(stored(securekey::nodes), nodes().rawNodes());
    }

    void grouping_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("enabled");
        QTest::addColumn<QString>("disabled");
        // The nodes name no type, so both take the key of their list, "vip". Node 1 has the JSON
        // boolean true and is disabled; node 2 has no flag and stays enabled.
        QTest::newRow("flag true disables, list key is the default type")
            << R"({"vip":[{"id":1,"host":"a","ip":"1.1.1.1","port":443,"region":"us","disable":true},{"id":2,"host":"b","ip":"1.1.1.2","port":443,"region":"us"}]})"
            << "vip/us:2"
            << "vip/us:1";
        // Only a JSON boolean disables: the text "true" does not. The port, in contrast, is
        // accepted as text here and as a number in the row above.
        QTest::newRow("text true stays enabled")
            << R"({"free":[{"id":1,"host":"a","ip":"1.1.1.1","port":"443","region":"jp","disable":"true"}]})"
            << "free/jp:1"
            << "";
        // The node sits in the "free" list but names "vip", so it must be grouped under vip/jp.
        QTest::newRow("own type wins over the list key")
            << R"({"free":[{"type":"vip","id":1,"host":"a","ip":"1.1.1.1","port":"443","region":"jp"}]})"
            << "vip/jp:1"
            << "";
        // Node 1 has a space in its host and node 2 a port above 65535. Both drop out, and node 3
        // from the same list is kept.
        QTest::newRow("a malformed node drops alone")
            << R"({"free":[{"id":1,"host":"bad host","ip":"1.1.1.1","port":"443","region":"jp"},{"id":2,"host":"b","ip":"1.1.1.2","port":"99999","region":"jp"},{"id":3,"host":"c","ip":"1.1.1.3","port":"443","region":"jp"}]})"
            << "free/jp:3"
            << "";
        // Within a list, a number, a text and a null are passed over and node 4 survives. An
        // object or a text in place of a whole list contributes nothing.
        QTest::newRow("no objects and no lists skipped")
            << R"({"free":[1,"x",null,{"id":4,"host":"d","ip":"1.1.1.4","port":"443","region":"de"}],"vip":{"id":5},"regular":"none"})"
            << "free/de:4"
            << "";
        // Node 9 comes before node 3 in the reply and must stay there, so the service may not sort
        // by id.
        QTest::newRow("order of the reply kept within a region")
            << R"({"free":[{"id":9,"host":"a","ip":"1.1.1.9","port":"443","region":"sg"},{"id":3,"host":"b","ip":"1.1.1.3","port":"443","region":"sg"}]})"
            << "free/sg:9,3"
            << "";
    }

    void grouping()
    {
        QFETCH(QString, node);
        QFETCH(QString, enabled);
        QFETCH(QString, disabled);
        // The node object goes out exactly as the row writes it, which allows the stored copy to
        // be compared with the same text below.
        scriptNodes(node);
        refresh();
        QCOMPARE(groupsText(nodes().enabledNodes()), enabled);
        QCOMPARE(groupsText(nodes().disabledNodes()), disabled);
        // The stored "nodes" stays the raw reply, malformed entries included.
        QTRY_COMPARE(stored(securekey::nodes), QJsonDocument::fromJson(node.toUtf8()).object());
    }

    // The rows pin down the freshness rule. Without a maximum age a list is always fetched again.
    // With one, it is reused until that age is passed or while no server time lies ahead of the
    // fetch. Force switches off the server time check only; it does not by itself cause a fetch
    // within the maximum age.
    void freshness_data()
    {
        QTest::addColumn<bool>("serverTimeAhead");
        QTest::addColumn<int>("maxAgeSeconds"); // 0: none
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("laterSeconds");
        QTest::addColumn<bool>("fetchedAgain");
        QTest::newRow("no server time, no max age") << false << 0 << false << 1 << true;
        QTest::newRow("within max age") << false << 60 << false << 30 << false;
        // The list is 61 seconds old against a limit of 60, so it is fetched again; at 30 seconds,
        // in the row above, it is reused.
        QTest::newRow("beyond max age") << false << 60 << false << 61 << true;
        // The server reports a change one day ahead of the first fetch, so the list counts as
        // stale after one second although 60 are allowed.
        QTest::newRow("server time ahead") << true << 60 << false << 1 << true;
        // Same times as the row above, but with force the server time is ignored: 1 second is
        // within 60, so no second request.
        QTest::newRow("force ignores the server time") << true << 60 << true << 1 << false;
        QTest::newRow("force beyond max age") << true << 60 << true << 61 << true;
        QTest::newRow("force without max age") << false << 0 << true << 1 << true;
    }

    void freshness()
    {
        QFETCH(bool, serverTimeAhead);
        QFETCH(int, maxAgeSeconds);
        QFETCH(bool, force);
        QFETCH(int, laterSeconds);
        QFETCH(bool, fetchedAgain);
        const QDateTime start = QDateTime::currentDateTimeUtc();
        // With the clock fixed, the age at the second refresh is exactly laterSeconds, however
        // long the first one really took.
        AppClock::setFixedNow(start);
        const QString lastModified = serverTimeAhead ? QStringLiteral(R"(,"last_modified":{"node_list":%1})").arg(futureMs()) : QString();
        scriptNodes(R"({"free":[{"id":1,"host":"a","ip":"1.1.1.1","port":443,"region":"us"}]})", lastModified);
        refresh();
        QCOMPARE(requestsTo("/light/dispatch/v2"), size_t(1));
        AppClock::setFixedNow(start.addSecs(laterSeconds));
        NodeRefresh options;
        // Zero in the table means that the option stays unset, which differs from a maximum age of
        // zero seconds.
        if (maxAgeSeconds) options.maxAge = std::chrono::seconds(maxAgeSeconds);
        options.force = force;
        refresh(options);
        // The log counts both refreshes: 1 means that the second was answered from what is held, 2
        // that it went out.
        QCOMPARE(requestsTo("/light/dispatch/v2"), size_t(fetchedAgain ? 2 : 1));
    }

    void anotherLanguageFetches()
    {
        refresh();
        // The list is only moments old and the limit is an hour, so the language alone must make
        // it stale.
        appConfig().languageCode = QStringLiteral("zh_hans");
        NodeRefresh options;
        options.maxAge = 1h;
        refresh(options);
        QCOMPARE(requestsTo("/light/dispatch/v2"), size_t(2));
    }

    void failedReplyKeepsLists_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("hangUp");
        QTest::newRow("status not ok") << R"({"status":"fail","reason":"busy"})" << false;
        QTest::newRow("no answer") << "" << true;
    }

    void failedReplyKeepsLists()
    {
        QFETCH(QString, body);
        QFETCH(bool, hangUp);
        // Fills the service from the demo list first, so that there is something to lose.
        refresh();
        const QString before = groupsText(nodes().enabledNodes());
        QVERIFY(!before.isEmpty());
        script("/light/dispatch/v2", body, hangUp);
        QSignalSpy changed(&nodes(), &NodeService::changed);
        refresh();
        QCOMPARE(groupsText(nodes().enabledNodes()), before);
        // A failure must clear the mark too, or the key would look busy for good.
        QVERIFY(!client()->inFlight().value(nodekey::nodeList));
        // The spy starts after the good refresh, so this notification belongs to the failed one:
        // listeners hear its end although the lists did not change.
        QVERIFY(changed.count() >= 1);
    }

    void offlineUsesStoredList()
    {
        test::await(
            secureWrite(securekey::nodes, QStringLiteral(R"({"vip":[{"id":7,"host":"s","ip":"1.1.1.7","port":443,"region":"sg"}]})")));
        // The stored list is used when the API host counts as unknown and the request fails; the
        // cases above, where a reply fails without this setting, keep the held list.
        hostState().apiHostKnown = false;
        script("/light/dispatch/v2", QString(), true);
        refresh();
        QCOMPARE(groupsText(nodes().enabledNodes()), QStringLiteral("vip/sg:7"));
        // Storage is no fetch: the next refresh asks again.
        NodeRefresh options;
        options.maxAge = 1h;
        refresh(options);
        // Had reading from storage been recorded as a fetch, the one hour limit would have
        // suppressed the second request.
        QCOMPARE(requestsTo("/light/dispatch/v2"), size_t(2));
    }

    void offlineWithoutStoredListFails()
    {
        refresh();
        // With no stored copy to fall back on, the list held in memory has to stay as it was.
        const QString before = groupsText(nodes().enabledNodes());
        test::await(secureDelete(securekey::nodes));
        hostState().apiHostKnown = false;
        script("/light/dispatch/v2", QString(), true);
        refresh();
        QCOMPARE(groupsText(nodes().enabledNodes()), before);
    }

    void countryChangeDuringFetchFetchesOnce()
    {
        m_root->localeService()->setCountryCode(QStringLiteral("us"));
        devserver::ScriptedAnswer slow;
        slow.body = R"({"status":"ok","node":{"free":[{"id":103,"host":"a","ip":"1.1.1.3","port":443,"region":"hk"}]}})";
        // Leaves time to change the country while the first answer is still held back.
        slow.delay = 300ms;
        server().script("/light/dispatch/v2", slow);
        // The task starts running at once and is kept instead of awaited, so the case can act in
        // the middle of it.
        QCoro::Task<> pending = nodes().refreshNodeList({});
        // The country changes while the first list is on its way.
        QVERIFY(test::waitUntil([this] { return requestsTo("/light/dispatch/v2") == 1; }));
        // Only after the server has logged the first request, so that one is certain to carry
        // "us".
        m_root->localeService()->setCountryCode(QStringLiteral("cn"));
        // Waiting for the one pending refresh must cover the repeat as well, since both requests
        // are expected in the log right after it.
        test::await(std::move(pending));
        const auto sent = server().requestsTo("/light/dispatch/v2");
        QCOMPARE(sent.size(), size_t(2));
        QCOMPARE(QString::fromStdString(sent[0].params.find("country_code")->second), QStringLiteral("us"));
        QCOMPARE(QString::fromStdString(sent[1].params.find("country_code")->second), QStringLiteral("cn"));
        QVERIFY(groupsText(nodes().enabledNodes()).contains(QStringLiteral("free/hk:103")));
    }

    void newCountryFetchesAgain_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("fetches");
        // The code is set again to the same value, so the list less than an hour old stays valid
        // and one request is enough.
        QTest::newRow("same code: still fresh") << "DE" << 1;
        QTest::newRow("new code") << "cn" << 2;
    }

    void newCountryFetchesAgain()
    {
        QFETCH(QString, code);
        QFETCH(int, fetches);
        m_root->localeService()->setCountryCode(QStringLiteral("DE"));
        refresh();
        m_root->localeService()->setCountryCode(code);
        NodeRefresh options;
        options.maxAge = std::chrono::hours(1);
        refresh(options);
        const auto sent = server().requestsTo("/light/dispatch/v2");
        QCOMPARE(int(sent.size()), fetches);
        // The last request is the only one in the first row and the repeat in the second; both
        // must carry the code as it was set, upper or lower case.
        QCOMPARE(QString::fromStdString(sent.back().params.find("country_code")->second), code);
    }

    void emptyCountryIsDetectedFirst()
    {
        // Points the country lookups at the local server, so their requests appear in the same
        // log.
        QVERIFY(m_rig->api().writeSettings(m_rig->api().countryLookupsHere()));
        // The detection runs only from this state: no country known and the automatic choice on.
        QVERIFY(m_root->localeService()->currentCountryCode().isEmpty() && m_root->localeService()->autoCountry());
        refresh();
        // Keeps just the lookup paths and the list path. The result shows the order, and also that
        // the first lookup's answer sufficed, as "/" was not asked.
        QStringList paths;
        for (const auto &request : server().requests())
            if (request.path == "/json" || request.path == "/" || request.path == "/light/dispatch/v2")
                paths.append(QString::fromStdString(request.path));
        QCOMPARE(paths, (QStringList{"/json", "/light/dispatch/v2"}));
        // The detected country must already be in the list request, not only in a later one.
        QCOMPARE(QString::fromStdString(server().requestsTo("/light/dispatch/v2").front().params.find("country_code")->second),
                 QStringLiteral("US"));
    }

    void revalidatesAfterEveryRefresh()
    {
        // A selection of a type the list does not have goes at each revalidation.
        const NodeSelection unlisted{QStringLiteral("vip"), QStringLiteral("us"), Node{}};
        QList<bool> cleared;
        NodeRefresh options;
        options.retest = true;
        options.maxAge = 1h;
        nodes().setSelection(unlisted);
        // The first refresh fetches the list; without a user it has only free nodes, so the "vip"
        // selection cannot stand.
        refresh(options);
        cleared.append(!nodes().selection());
        nodes().setSelection(unlisted);
        refresh(options); // fresh: only the selection is revalidated
        cleared.append(!nodes().selection());
        QCOMPARE(cleared, (QList<bool>{true, true}));
        // One request for two refreshes proves that the second clearing happened without a fetch.
        QCOMPARE(requestsTo("/light/dispatch/v2"), size_t(1));
    }

    void missingFlagsGiveTheBrandFlag()
    {
        // Kosovo has no flag among the assets; Taiwan's regions show China's.
        scriptNodes(R"({"free":[{"id":1,"host":"a","ip":"1.1.1.1","port":443,"region":"xk_2"},)"
                    R"({"id":2,"host":"b","ip":"1.1.1.2","port":443,"region":"tw_2"}]})");
        refresh();
        // The region "xk_2" counts under its code without the suffix.
        QVERIFY(nodes().noFlagCodes().contains(QStringLiteral("xk")));
        // "tw_2" resolves to the flag "cn", which exists, so that code must not be listed as
        // missing.
        QVERIFY(!nodes().noFlagCodes().contains(QStringLiteral("cn")));
        QVERIFY(nodes().regionFlagAsset(QStringLiteral("xk_2")) != QStringLiteral("assets/images/flag/xk.png"));
        QCOMPARE(nodes().regionFlagAsset(QStringLiteral("tw_2")), QStringLiteral("assets/images/flag/cn.png"));
        QCOMPARE(nodes().regionFlagAsset(QStringLiteral("jp")), QStringLiteral("assets/images/flag/jp.png"));
    }

    void regionNamesEachLanguageOnce()
    {
        // Server times ahead of the clock keep the key stale in every language.
        const QString names = QStringLiteral(R"({"data":{"us":"US","jp":"JP"},"last_modified":{"node_regions":%1}})").arg(futureMs());
        script("/api/all/node_region", names);
        // Two languages are stored with outdated content, so both have something to renew although
        // only "en" is asked for.
        test::await(secureWrite(securekey::remoteRegions, QStringLiteral(R"({"en":{"us":"old"},"zh_hans":{"de":"旧"}})")));
        RegionNamesLoad load;
        load.language = QStringLiteral("en");
        test::await(nodes().loadRegionNames(load));
        const auto sent = server().requestsTo("/api/all/node_region");
        QStringList languages;
        for (const auto &request : sent) languages.append(QString::fromStdString(request.params.find("lang")->second));
        // The requested language goes first, then the other stored one. The key never becomes
        // fresh here, so a loop that went on until it did would not end after two.
        QCOMPARE(languages, (QStringList{"en", "zh_hans"}));
        QCOMPARE(nodes().regionNames().value(QStringLiteral("zh_hans")).value(QStringLiteral("jp")), QStringLiteral("JP"));
        // The old "de" entry is gone: a language's stored names are replaced by the reply, not
        // merged with it.
        QTRY_COMPARE(stored(securekey::remoteRegions).value(QStringLiteral("zh_hans")).toObject().keys(), (QStringList{"jp", "us"}));
    }

    void regionNamesFromDemo()
    {
        test::await(nodes().loadRegionNames());
        QCOMPARE(nodes().regionNames().value(QStringLiteral("en")).value(QStringLiteral("sg")), QStringLiteral("Singapore"));
        // Fetched once with the server's time behind: fresh without force.
        test::await(nodes().loadRegionNames());
        QCOMPARE(requestsTo("/api/all/node_region"), size_t(1));
        // No stored object: the whole map is written.
        QTRY_COMPARE(stored(securekey::remoteRegions).value(QStringLiteral("en")).toObject().value(QStringLiteral("jp")).toString(),
                     QStringLiteral("Japan"));
    }

    void offlineRegionNamesFromStorage()
    {
        test::await(secureWrite(securekey::remoteRegions, QStringLiteral(R"({"en":{"us":"Stored US"}})")));
        hostState().apiHostKnown = false;
        // The request fails with the host unknown, so the names can only come from the keyring
        // entry written above.
        script("/api/all/node_region", QString(), true);
        test::await(nodes().loadRegionNames());
        QCOMPARE(nodes().regionNames().value(QStringLiteral("en")).value(QStringLiteral("us")), QStringLiteral("Stored US"));
    }

    void offlineWithoutStoredCopyKeepsWhatIsHeld_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("region names") << nodekey::nodeRegions;
        QTest::newRow("region extras") << nodekey::nodeRegions + nodekey::miscSuffix;
    }

    // A failed fetch with nothing stored is a failure like any other, not an
    // empty answer that empties what the service holds.
    void offlineWithoutStoredCopyKeepsWhatIsHeld()
    {
        QFETCH(QString, key);
        // Both loads run through the same steps; this picks the loader, the path, the storage key
        // and the held map that belong together.
        const bool names = key == nodekey::nodeRegions;
        const auto held = [&] { return names ? nodes().regionNames().value(QStringLiteral("en")).size() : nodes().regionWeights().size(); };
        const auto load = [&] {
            if (names) test::await(nodes().loadRegionNames());
            else test::await(nodes().loadRegionMisc());
        };
        const char *path = names ? "/api/all/node_region" : "/api/all/node_region/miscellaneous";
        const QString storedKey = names ? securekey::remoteRegions : securekey::regionData;
        load();
        const qsizetype before = held();
        QVERIFY(before > 0);
        // The write of the first load has to land before the deletion below; landing later, it
        // would bring the stored copy back and the case would test something else.
        QTRY_VERIFY(!stored(storedKey).isEmpty());
        test::await(secureDelete(storedKey));
        hostState().apiHostKnown = false;
        // Otherwise the first load would still count as fresh and the second would not reach the
        // server.
        client()->clearFetchRecords();
        script(path, QString(), true);
        QSignalSpy changed(&nodes(), &NodeService::changed);
        load();
        // One good request and one failed request, which shows that the second load really tried.
        QCOMPARE(requestsTo(path), size_t(2));
        QCOMPARE(held(), before);
        // Unlike a failed list refresh, this failure is silent: nothing changed, so no listener is
        // called.
        QCOMPARE(changed.count(), 0);
        QVERIFY(stored(storedKey).isEmpty());
    }

    void regionWeights()
    {
        script("/api/all/node_region/miscellaneous",
               R"({"data":{"us":{"weight":5,"x":1},"jp":{"weight":"7"},"de":{"weight":"heavy"},"sg":{}}})");
        test::await(nodes().loadRegionMisc());
        // The number 5 and the text "7" are both read as weights. The text "heavy" and a missing
        // weight give 0, and the region stays in the map.
        const QMap<QString, int> expected{{"us", 5}, {"jp", 7}, {"de", 0}, {"sg", 0}};
        QCOMPARE(nodes().regionWeights(), expected);
        // The held map keeps the weights only, while the stored object keeps the reply's other
        // fields, such as "x".
        QTRY_COMPARE(stored(securekey::regionData).value(QStringLiteral("us")).toObject().value(QStringLiteral("x")).toInt(), 1);
    }

    void serviceGoneMidRequestClearsItsFlag_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("node list") << nodekey::nodeList;
        QTest::newRow("region names") << nodekey::nodeRegions;
        QTest::newRow("region extras") << nodekey::nodeRegions + nodekey::miscSuffix;
    }

    void serviceGoneMidRequestClearsItsFlag()
    {
        QFETCH(QString, key);
        // The client outlives the service; a flag left set would keep every later fetch of the key from starting.
        auto *gone = new NodeService;
        // A service of its own is used, so it can be deleted mid-request while the root's stays.
        // The load is detached because waiting would let it finish first.
        if (key == nodekey::nodeList) detach(gone->refreshNodeList());
        else if (key == nodekey::nodeRegions) detach(gone->loadRegionNames());
        else detach(gone->loadRegionMisc());
        // The mark is set before the load first gives up control, so it can be read here without
        // running the event loop.
        QVERIFY(client()->inFlight().value(key));
        delete gone;
        // Clearing takes until the suspended load continues, so the check runs the event loop
        // until the mark is gone.
        QTRY_VERIFY(!client()->inFlight().value(key));
    }
};

// The class with Q_OBJECT is defined in a source file, so its generated moc code has to be
// included after it.
ZATRA_TEST_MAIN(TstNodeService)
#include "tst_node_service.moc"
