/*
 * Drives the ad service from raw feed items to an ad on screen: parsing, targeting, the weighted
 * rotation, the cached load and the launch routine. The service keeps its ads, show counts and
 * rotation counts in static maps, so they are emptied before and after each test. Some tests fill
 * those maps by hand; the load tests start a rig, script the feed's answer on its server and then
 * call loadAds. Ads are filed by language code and then region, and a pick reads the language now
 * set in appConfig. Without a root context the user is "free", with one it is "anonymous", which
 * decides the targets a test needs.
 */
#include "app/app_root.h"
#include "app/launch_steps.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/service_locator.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "devserver/demo_service_content.h"
#include "shell/ad_card.h"
#include "shell/ad_service.h"
#include "support/app_root_fixture.h"
#include "support/page_rig.h"
#include "support/result_probe.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "ui/image_loader.h"
#include "ui/navigator.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

using namespace zatra;

namespace {

// The path spells the Chinese feed "zh-hans", while the app's language code and the key of the ads
// map are "zh_hans".
const std::string enFeed = "/proxy/web-content/en/api/ads/feed";
const std::string zhFeed = "/proxy/web-content/zh-hans/api/ads/feed";

// Builds an ad without going through the feed parser. The default targets match the user both with
// and without a root context. The UUID gives each ad an address of its own, so the image loader,
// shared by the whole run, has no earlier state for it.
AdPtr ad(const QString &title, int frequency, const QString &targets = QStringLiteral("anonymous|free"))
{
    auto held = std::make_shared<Ad>();
    held->title = title;
    held->type = QStringLiteral("image");
    // Not a web address: a precache marks it failed at once, with no request.
    held->remoteMedia = QStringLiteral("x-test:%1/%2").arg(title).arg(QUuid::createUuid().toString());
    held->frequency = frequency;
    const QStringList tags = targets.split(QLatin1Char('|'));
    held->targets = QSet<QString>(tags.begin(), tags.end());
    return held;
}

// True once a load was asked for, even if it failed: the "x-test:" addresses end as failed, which
// still differs from none.
bool precached(const AdPtr &held) { return ImageLoader::instance().state(QUrl(held->remoteMedia)).status != ImageLoader::Status::none; }

// A feed item as the server sends it, with its lists as text joined by "|": a region of
// "launch|connect" names two regions.
QJsonObject item(const QString &title, const QString &region, const QString &type = QStringLiteral("text"))
{
    return {{QStringLiteral("title"), title},
            {QStringLiteral("body"), QStringLiteral("<p>%1</p>").arg(title)},
            {QStringLiteral("field_type"), type},
            {QStringLiteral("field_region"), region},
            {QStringLiteral("field_target"), QStringLiteral("anonymous|free")},
            {QStringLiteral("field_remote_media"), QStringLiteral("x-test:%1/%2").arg(title, QUuid::createUuid().toString())}};
}

std::string listText(const QJsonArray &list) { return QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString(); }

// Reads with value(), so a missing language or region gives an empty list and adds no entry to the
// maps. The order is the one the region holds.
QStringList titles(const QString &language, const QString &region)
{
    QStringList names;
    for (const AdPtr &held : AdService::adsByLanguage.value(language).value(region)) names.append(held->title);
    return names;
}

// Gives the launch routine a bool result, so that a ResultProbe<bool> can wait for it.
QCoro::Task<bool> launchAdRoutine()
{
    co_await showLaunchAdWhenReady();
    co_return true;
}

// All three maps go together: a rotation or show count left behind would change which ad the next
// test picks, or whether it gets one.
void clearAds()
{
    AdService::adsByLanguage.clear();
    AdService::adShowCount.clear();
    AdService::adRotationCount.clear();
}

} // namespace

// Loading the ads feed, targeting and the rotation that picks a region's next ad.
class TstAdService : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PageRig> m_rig;

    // Counts since the rig was started, as nothing here clears the recorded requests: a second
    // fetch makes the count 2, not 1.
    int feedRequests(const std::string &path)
    {
        int count = 0;
        for (const auto &request : m_rig->server().requests())
            if (request.path == path) ++count;
        return count;
    }

    // Returns the outcome instead of verifying it here, because a QVERIFY leaves only the function
    // it stands in. The caller wraps the call in QVERIFY to end the test itself.
    bool startRig()
    {
        m_rig = std::make_unique<test::PageRig>(test::RigPages::shell);
        QString error;
        const bool started = m_rig->start(&error);
        if (!started) qWarning() << error;
        return started;
    }

public:
    TstAdService() { qputenv("ZATRA_TIME_SCALE", "0.05"); }

private Q_SLOTS:
    void init() { clearAds(); }

    void cleanup()
    {
        m_rig.reset();
        // The fixed time is static; left set, a clock moved hours ahead would reach the next test.
        AppClock::setFixedNow(std::nullopt);
        clearAds();
    }

    // The changes are laid over a plain "connect" item. In rows with kept false the last three
    // columns are fillers, as the test returns before reading them.
    void itemsBecomeAds_data()
    {
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<int>("frequency");
        QTest::addColumn<int>("displayTime");
        QTest::addColumn<QStringList>("regions");
        const QString f = QStringLiteral("field_frequency");
        const QString d = QStringLiteral("field_display_time");
        // A weight below 1, or one that is no number, counts as 1, so a kept ad has at least one
        // turn in the rotation. Number and text are both accepted.
        QTest::newRow("weight 0") << QJsonObject{{f, "0"}} << true << 1 << 0 << QStringList{"connect"};
        QTest::newRow("weight -3") << QJsonObject{{f, "-3"}} << true << 1 << 0 << QStringList{"connect"};
        QTest::newRow("weight x") << QJsonObject{{f, "x"}} << true << 1 << 0 << QStringList{"connect"};
        QTest::newRow("weight number") << QJsonObject{{f, 4}} << true << 4 << 0 << QStringList{"connect"};
        // A negative display time becomes 0, the same as a missing one.
        QTest::newRow("display -5") << QJsonObject{{d, "-5"}} << true << 1 << 0 << QStringList{"connect"};
        QTest::newRow("display text") << QJsonObject{{d, "7"}} << true << 1 << 7 << QStringList{"connect"};
        QTest::newRow("two regions") << QJsonObject{{"field_region", "connect|launch"}} << true << 1 << 0
                                     << QStringList{"connect", "launch"};
        // The null value makes the test remove the key. The ad is still kept, filed under the
        // empty region name rather than under no region.
        QTest::newRow("no region") << QJsonObject{{"field_region", QJsonValue()}} << true << 1 << 0 << QStringList{""};
        QTest::newRow("image_media") << QJsonObject{{"field_type", "image_media"}} << true << 1 << 0 << QStringList{"connect"};
        QTest::newRow("video") << QJsonObject{{"field_type", "video"}} << false << 0 << 0 << QStringList{};
        QTest::newRow("other app") << QJsonObject{{"field_apps", "OtherApp"}} << false << 0 << 0 << QStringList{};
        // One matching name in the list is enough, and the empty part before "|" does no harm.
        QTest::newRow("this app") << QJsonObject{{"field_apps", "|Zatra"}} << true << 1 << 0 << QStringList{"connect"};
        // The channel is upper-cased here to show that the exclusion ignores case.
        QTest::newRow("our channel excluded") << QJsonObject{{"field_exclude_channels", "x|" + AppContext::channel.toUpper()}} << false << 0
                                              << 0 << QStringList{};
    }

    void itemsBecomeAds()
    {
        QFETCH(QJsonObject, changes);
        QFETCH(bool, kept);
        QJsonObject raw = item(QStringLiteral("A"), QStringLiteral("connect"));
        // A null stands for "field missing"; other values replace the default or add a field.
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it.value().isNull()) raw.remove(it.key());
            else raw.insert(it.key(), it.value());
        }
        const std::optional<Ad> made = adFromItem(raw);
        QCOMPARE(made.has_value(), kept);
        if (!made) return;
        QTEST(made->frequency, "frequency");
        QTEST(made->displayTime, "displayTime");
        QFETCH(QStringList, regions);
        // Compared as sets, so the order of the regions in the feed does not matter.
        QCOMPARE(made->regions, QSet<QString>(regions.begin(), regions.end()));
    }

    // The user's type must be in the list, spelled in the same case. "admin" narrows the ad to
    // admins who also have a listed type: with "free|admin" an admin of type vip gets nothing.
    // "admin_exclude" turns admins away and leaves other users to the type check. An ad without
    // targets matches nobody.
    void targets_data()
    {
        QTest::addColumn<QString>("targets");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("matches");
        QTest::newRow("none") << "" << false << "free" << false;
        QTest::newRow("none, admin") << "" << true << "free" << false;
        QTest::newRow("free|admin, admin free") << "free|admin" << true << "free" << true;
        QTest::newRow("free|admin, free") << "free|admin" << false << "free" << false;
        QTest::newRow("free|admin, admin vip") << "free|admin" << true << "vip" << false;
        QTest::newRow("exclude, free") << "free|vip|admin_exclude" << false << "free" << true;
        QTest::newRow("exclude, vip") << "free|vip|admin_exclude" << false << "vip" << true;
        QTest::newRow("exclude, admin") << "free|vip|admin_exclude" << true << "free" << false;
        QTest::newRow("type case kept") << "Free" << false << "free" << false;
    }

    void targets()
    {
        QFETCH(QString, targets);
        QFETCH(bool, admin);
        QFETCH(QString, type);
        QJsonObject raw = item(QStringLiteral("A"), QStringLiteral("connect"));
        raw.insert(QStringLiteral("field_target"), targets);
        // The "none" rows check a missing field, not an empty text.
        if (targets.isEmpty()) raw.remove(QStringLiteral("field_target"));
        QTEST(adTargetMatches(*adFromItem(raw), admin, type), "matches");
    }

    void withoutRootContextTheUserIsAFreeNonAdmin()
    {
        // A precondition: a root left over from another test would supply its own user and change
        // the result.
        QVERIFY(!Navigator::root());
        AdService::adsByLanguage[appConfig().languageCode][QStringLiteral("connect")] = {
            ad(QStringLiteral("free"), 1, QStringLiteral("free")), ad(QStringLiteral("admins"), 1, QStringLiteral("free|admin")),
            ad(QStringLiteral("others"), 1, QStringLiteral("free|admin_exclude")), ad(QStringLiteral("vip"), 1, QStringLiteral("vip"))};
        QStringList names;
        for (const AdPtr &held : adsForRegion(QStringLiteral("connect"))) names.append(held->title);
        QCOMPARE(names, (QStringList{"free", "others"}));
    }

    // A(2), B(1): counts 0 to 5 choose A A B A A B; the ad of the next step is precached too.
    void rotation_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("aPrecached");
        QTest::addColumn<bool>("bPrecached");
        // The weights sum to 3, so the turns are A A B and repeat from count 3. Count 1 picks A,
        // and the next turn, 2, is B's, so both are precached. Count 3 picks A and turn 4 is A's
        // again, so B stays untouched.
        QTest::newRow("0") << 0 << "A" << true << false;
        QTest::newRow("1") << 1 << "A" << true << true;
        QTest::newRow("2") << 2 << "B" << true << true;
        QTest::newRow("3") << 3 << "A" << true << false;
        QTest::newRow("4") << 4 << "A" << true << true;
        QTest::newRow("5") << 5 << "B" << true << true;
    }

    void rotation()
    {
        QFETCH(int, count);
        // The precache needs a root context; its user is "anonymous".
        std::unique_ptr<AppRoot> root(test::freshAppRoot());
        clearAds();
        // New ads in each row have new media addresses; with fixed ones, a precache from an
        // earlier row would make the "not precached" checks fail.
        const AdPtr a = ad(QStringLiteral("A"), 2);
        const AdPtr b = ad(QStringLiteral("B"), 1);
        AdService::adsByLanguage[appConfig().languageCode][QStringLiteral("connect")] = {a, b};
        AdService::adRotationCount[QStringLiteral("connect")] = count;
        const std::optional<AdPick> pick = pickAd(QStringLiteral("connect"));
        QVERIFY(pick);
        QCOMPARE(pick->region, QStringLiteral("connect"));
        QTEST(pick->ad->title, "chosen");
        QTEST(precached(a), "aPrecached");
        QTEST(precached(b), "bPrecached");
        // Only a shown ad moves the rotation.
        QCOMPARE(pickAd(QStringLiteral("connect"))->ad, pick->ad);
        QCOMPARE(AdService::adRotationCount.value(QStringLiteral("connect")), count);
    }

    void anActiveRegionPicksNothingUnlessForced()
    {
        // Aimed at "free" because this test builds no root context.
        const AdPtr a = ad(QStringLiteral("A"), 1, QStringLiteral("free"));
        const AdPtr b = ad(QStringLiteral("B"), 1, QStringLiteral("free"));
        AdService::adsByLanguage[appConfig().languageCode][QStringLiteral("launch")] = {a, b};
        QVERIFY(!pickAd(QStringLiteral("nothing here")));
        // Showing marks the region active and also moves its rotation from 0 to 1. With weights of
        // 1 and 1 the next turn is therefore B's, as the forced pick below finds.
        noteAdShown(QStringLiteral("launch"));
        QVERIFY(isAdRegionActive(QStringLiteral("launch")));
        QVERIFY(!pickAd(QStringLiteral("launch")));
        QCOMPARE(pickAd(QStringLiteral("launch"), true)->ad, b);
        noteAdClosed(QStringLiteral("launch"));
        // A second close must not take the show count below 0, or the next ad shown would not make
        // the region active.
        noteAdClosed(QStringLiteral("launch"));
        QCOMPARE(AdService::adShowCount.value(QStringLiteral("launch")), 0);
        // Closing frees the region but leaves the rotation where it was, so the pick is still B.
        QCOMPARE(pickAd(QStringLiteral("launch"))->ad, b);
    }

    // Fetched once, then fresh for 6 hours when the server names no time; what
    // the app cannot show is dropped and the rest precached.
    void loadsWhenStaleAndKeepsForSixHours()
    {
        QVERIFY(startRig());
        // A goes to two regions, V is a type the app drops, and B has only "launch".
        const QJsonArray feed{item(QStringLiteral("A"), QStringLiteral("launch|connect"), QStringLiteral("image")),
                              item(QStringLiteral("V"), QStringLiteral("launch"), QStringLiteral("video")),
                              item(QStringLiteral("B"), QStringLiteral("launch"))};
        m_rig->scriptFeed(enFeed, listText(feed));
        QVERIFY(test::await(loadAds()));
        QCOMPARE(titles(QStringLiteral("en"), QStringLiteral("launch")), (QStringList{"A", "B"}));
        QCOMPARE(titles(QStringLiteral("en"), QStringLiteral("connect")), QStringList{"A"});
        // One object in both regions.
        QCOMPARE(AdService::adsByLanguage["en"]["launch"].first(), AdService::adsByLanguage["en"]["connect"].first());
        QVERIFY(precached(AdService::adsByLanguage["en"]["launch"].first()));
        QCOMPARE(feedRequests(enFeed), 1);

        // False here means that nothing new was loaded, not that a request failed: the request
        // count stays at 1.
        QVERIFY(!test::await(loadAds()));
        AppClock::setFixedNow(QDateTime::currentDateTime().addSecs(5 * 3600));
        QVERIFY(!test::await(loadAds()));
        QCOMPARE(feedRequests(enFeed), 1);
        // Both offsets start from the real time, so this is 6 h 1 min after the fetch, not 11 h.
        // The extra minute puts it clearly past the limit.
        AppClock::setFixedNow(QDateTime::currentDateTime().addSecs(6 * 3600 + 60));
        m_rig->scriptFeed(enFeed, listText({item(QStringLiteral("C"), QStringLiteral("launch"))}));
        QVERIFY(test::await(loadAds()));
        QCOMPARE(feedRequests(enFeed), 2);
        QCOMPARE(titles(QStringLiteral("en"), QStringLiteral("launch")), QStringList{"C"});
        // A load replaces the language's ads as a whole: "connect" empties because the new feed
        // has nothing for it.
        QCOMPARE(titles(QStringLiteral("en"), QStringLiteral("connect")), QStringList{});
    }

    void anElementThatIsNoObjectEndsTheLoad()
    {
        QVERIFY(startRig());
        // The bare false sits between two good items to show where reading stops: A is already
        // filed, B is never reached.
        const QJsonArray feed{item(QStringLiteral("A"), QStringLiteral("launch"), QStringLiteral("image")), false,
                              item(QStringLiteral("B"), QStringLiteral("launch"))};
        m_rig->scriptFeed(enFeed, listText(feed));
        QVERIFY(!test::await(loadAds()));
        QCOMPARE(titles(QStringLiteral("en"), QStringLiteral("launch")), QStringList{"A"});
        // Precaching comes after the whole list has been read, so a load that ends early leaves
        // even the filed ads without it.
        QVERIFY(!precached(AdService::adsByLanguage["en"]["launch"].first()));
        // The fetch counts: not fetched again.
        QVERIFY(!test::await(loadAds()));
        QCOMPARE(feedRequests(enFeed), 1);
    }

    // Applied in zh_hans while the user has switched to en: both load, the answer is en's.
    void aLanguageChangedDuringTheLoadIsLoadedToo()
    {
        QVERIFY(startRig());
        QCOMPARE(appConfig().languageCode, QStringLiteral("en"));
        m_rig->scriptFeed(zhFeed, listText({item(QStringLiteral("Z"), QStringLiteral("launch"))}));
        // Only en fails, so the false answer below shows that the result follows the current
        // language, although zh_hans was loaded.
        m_rig->server().script(enFeed, {.status = 500, .body = "{}", .acceptUnsigned = true});
        QVERIFY(!test::await(loadAds(QStringLiteral("zh_hans"))));
        QCOMPARE(feedRequests(zhFeed), 1);
        QCOMPARE(feedRequests(enFeed), 1);
        QCOMPARE(titles(QStringLiteral("zh_hans"), QStringLiteral("launch")), QStringList{"Z"});

        m_rig->scriptFeed(enFeed, listText({item(QStringLiteral("E"), QStringLiteral("launch"))}));
        // Seven hours make the zh_hans ads stale, without which its count would stay at 1. The
        // failed en fetch left no fetch time and would be repeated anyway.
        AppClock::setFixedNow(QDateTime::currentDateTime().addSecs(7 * 3600));
        QVERIFY(test::await(loadAds(QStringLiteral("zh_hans"))));
        QCOMPARE(feedRequests(zhFeed), 2);
        QCOMPARE(feedRequests(enFeed), 2);
        QCOMPARE(titles(QStringLiteral("en"), QStringLiteral("launch")), QStringList{"E"});
    }

    // The demo's own ads, as ./run.sh serves them: an ad for each of its
    // placements in both languages, the footer banner's image decodable.
    void theDemoFeedFillsItsPlacements()
    {
        QVERIFY(startRig());
        m_rig->scriptFeed(enFeed, devserver::demoAdsList(false));
        m_rig->scriptFeed(zhFeed, devserver::demoAdsList(true));
        for (const QString language : {QStringLiteral("en"), QStringLiteral("zh_hans")}) {
            // loadAds without an argument takes the language from here. Fetch times are kept per
            // language, so the second round loads too.
            appConfig().languageCode = language;
            QVERIFY(test::await(loadAds()));
            for (const QString region : {QStringLiteral("launch"), QStringLiteral("home_footer"), QStringLiteral("connect")})
                QVERIFY2(pickAd(region), qPrintable(language + QLatin1Char(' ') + region));
        }
        // pickAd reads the current language, which the loop left at zh_hans.
        appConfig().languageCode = QStringLiteral("en");
        const AdPtr footer = pickAd(QStringLiteral("home_footer"))->ad;
        QVERIFY(footer->has(QStringLiteral("anchor")));
        QVERIFY(footer->remoteMedia.startsWith(m_rig->base() + QStringLiteral("/proxy/web-content/")));
        // The image arrives asynchronously, so the state is polled. An earlier pick or load has
        // already asked for it.
        QTRY_COMPARE(ImageLoader::instance().state(QUrl(footer->remoteMedia)).status, ImageLoader::Status::loaded);
        QCOMPARE(pickAd(QStringLiteral("connect"))->ad->behaviors, QSet<QString>{QStringLiteral("dialog_float")});
    }

    // A feed error leaves the ads and the in-flight mark clear: the launch's
    // ad routine goes on at once and shows nothing. A later load that works shows as usual.
    void aFeedErrorDoesNotHoldTheLaunchAd()
    {
        QVERIFY(startRig());
        locator().get<Preferences>()->setBool(prefkey::privacyPolicyAgreed, true);
        m_rig->server().script(enFeed, {.status = 500, .body = "{}", .acceptUnsigned = true});
        QVERIFY(!test::await(loadAds()));
        const auto client = locator().get<ApiClient>();
        // The default of true makes a missing "ads" entry fail as well: the mark must be there and
        // be false.
        QCOMPARE(client->inFlight().value(QStringLiteral("ads"), true), false);
        // No fetch time means the next load asks the server again, which the end of this test
        // relies on, as it does not move the clock.
        QVERIFY(!client->hasFetchTime(QStringLiteral("ads"), QStringLiteral("en")));

        QElapsedTimer clock;
        clock.start();
        // The probe starts the routine without blocking, so that the time until it ends can be
        // measured. The 1500 ms bound is half of the scaled wait, which tells going on at once
        // from waiting it out.
        test::ResultProbe<bool> routine(launchAdRoutine());
        QVERIFY(routine.wait());
        // Its whole wait is 60 s, 3 s at this scale.
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        // The placement would be shown in the loop's next turns.
        zatra::test::expectNothingFor(1000, "the placement");
        QVERIFY(m_rig->navigator()->overlayContents().isEmpty());

        QJsonObject launch = item(QStringLiteral("L"), QStringLiteral("launch"));
        launch.insert(QStringLiteral("field_display_time"), 1);
        m_rig->scriptFeed(enFeed, listText({launch}));
        // This works right after the failure because the failed fetch was not counted as fresh.
        QVERIFY(test::await(loadAds()));
        test::await(showLaunchAdWhenReady());
        // The overlay may open only after the routine has returned, hence the polling.
        QTRY_COMPARE(m_rig->navigator()->overlayContents().size(), 1);
        QVERIFY(m_rig->navigator()->overlayContents().first()->findChild<AdCard *>());
    }
};

// The test class is declared in this source file, so its moc output has to be included after it.
ZATRA_TEST_MAIN(TstAdService)
#include "tst_ad_service.moc"
