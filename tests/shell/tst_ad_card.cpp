#include "account/account_service.h"
#include "analytics/analytics_recorder.h"
#include "app/app_root.h"
#include "app/router.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/l10n/locale_service.h"
#include "routes/route_names.h"
#include "shell/ad_card.h"
#include "shell/ad_placements.h"
#include "shell/ad_service.h"
#include "support/app_root_fixture.h"
#include "support/page_rig.h"
#include "support/test_main.h"
#include "ui/confirm_dialog.h"
#include "ui/image_loader.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"

#include <QLabel>

using namespace zatra;

namespace {

AdPick pickOf(const QString &region, const QString &title, int displayTime, int autoDismiss = 0)
{
    auto ad = std::make_shared<Ad>();
    ad->title = title;
    ad->type = QStringLiteral("text");
    ad->body = QStringLiteral("<p>%1</p>").arg(title);
    ad->regions = {region};
    ad->targets = {QStringLiteral("anonymous")};
    ad->displayTime = displayTime;
    ad->autoDismissTime = autoDismiss;
    return {region, ad};
}

void place(const AdPick &pick) { AdService::adsByLanguage[appConfig().languageCode][pick.region] = {pick.ad}; }

QList<QVariantMap> events(const QString &name)
{
    QList<QVariantMap> found;
    for (const auto &event : platform::AnalyticsRecorder::instance().events())
        if (event.name == name) found.append(event.parameters);
    return found;
}

QList<QVariant> durations()
{
    QList<QVariant> values;
    for (const QVariantMap &parameters : events(QStringLiteral("ad_dismiss"))) values.append(parameters.value(QStringLiteral("duration")));
    return values;
}

int shown(const QString &region) { return AdService::adShowCount.value(region); }
int rotated(const QString &region) { return AdService::adRotationCount.value(region); }

} // namespace

// The ad card's countdowns, counts and events, inline and over the window,
// and the placements that put it there, with the real shell against the devserver.
class TstAdCard : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PageRig> m_rig;
    // A page-sized parent for inline cards.
    std::unique_ptr<QWidget> m_page;

    Navigator *nav() const { return m_rig->navigator(); }
    AdCard *overlayCard() const
    {
        const QList<QWidget *> entries = nav()->overlayContents();
        return entries.isEmpty() ? nullptr : entries.last()->findChild<AdCard *>();
    }
    QWidget *closeControl() const { return overlayCard()->findChild<QWidget *>(QStringLiteral("adCloseControl")); }
    QString closeText() const
    {
        auto *label = overlayCard()->findChild<QLabel *>(QStringLiteral("adCloseText"));
        return label ? label->text() : QString();
    }
    bool closeIcon() const { return overlayCard()->findChild<QLabel *>(QStringLiteral("adCloseIcon")); }
    QString dismissText(int seconds) const
    {
        // Without a translation the number itself shows.
        return m_rig->root()->localeService()->translate(QStringLiteral("ads_dismiss_time"), {{QStringLiteral("time"), seconds}},
                                                         QString::number(seconds));
    }

    AdCard *inlineCard(const AdPick &pick, std::function<void()> onHidden = {})
    {
        auto *card = new AdCard(pick, std::nullopt, std::move(onHidden), m_page.get());
        card->setGeometry(0, 0, 420, 100);
        card->show();
        return card;
    }

public:
    // A second is 200 ms: long beside the 5 ms polls, so no count goes by unseen.
    TstAdCard() { qputenv("ZATRA_TIME_SCALE", "0.2"); }

private Q_SLOTS:
    void init()
    {
        m_rig = std::make_unique<test::PageRig>(test::RigPages::shell);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        AdService::adsByLanguage.clear();
        AdService::adShowCount.clear();
        AdService::adRotationCount.clear();
        m_page = std::make_unique<QWidget>();
        m_page->resize(420, 720);
        m_page->show();
    }

    void cleanup()
    {
        m_page.reset();
        m_rig.reset();
        appConfig().languageCode = QStringLiteral("en");
    }

    void bannerSeconds_data()
    {
        QTest::addColumn<QVariant>("remote");
        QTest::addColumn<int>("seconds");
        QTest::newRow("none") << QVariant() << 60;
        QTest::newRow("5") << QVariant("5") << 5;
        QTest::newRow("0") << QVariant("0") << 1;
        QTest::newRow("-2") << QVariant("-2") << 1;
        QTest::newRow("x") << QVariant("x") << 60;
    }

    void bannerSeconds()
    {
        QFETCH(QVariant, remote);
        const std::optional<QString> value = remote.isValid() ? std::optional<QString>(remote.toString()) : std::nullopt;
        QTEST(bannerSecondsPerCount(value), "seconds");
    }

    // Display 5, auto-dismiss 3: it closes itself at 3 s, before its close control or Escape work.
    void anOverlayClosesItselfBeforeItMayBeClosed()
    {
        place(pickOf(QStringLiteral("checkin"), QStringLiteral("A"), 5, 3));
        detach(showPlacementAd(QStringLiteral("checkin")));
        QTRY_VERIFY(overlayCard());
        QCOMPARE(closeText(), dismissText(3));
        QVERIFY(!closeIcon());
        QTest::mouseClick(closeControl(), Qt::LeftButton);
        QVERIFY(nav()->handleBack());
        QCOMPARE(nav()->overlayContents().size(), 1);
        QTRY_VERIFY(nav()->overlayContents().isEmpty());
        QCOMPARE(durations(), QList<QVariant>{0});
        QCOMPARE(shown(QStringLiteral("checkin")), 0);
        QCOMPARE(rotated(QStringLiteral("checkin")), 1);
    }

    // A placement that comes while the app asks something shows once the answer is given.
    void anOverlayWaitsForTheAppsOpenDialog()
    {
        place(pickOf(QStringLiteral("checkin"), QStringLiteral("A"), 0));
        auto *question = new ConfirmDialog(ConfirmOptions{.title = QStringLiteral("No location selected")});
        const ModalHandle asking = nav()->openModal(question);
        detach(showPlacementAd(QStringLiteral("checkin")));
        // Long enough for any stack change the opening caused to have been seen.
        test::expectNothingFor(3000, "the ad over the open dialog");
        QVERIFY(nav()->overlayContents().isEmpty());
        asking.close(true);
        QTRY_VERIFY(overlayCard());
    }

    // Display 2, auto-dismiss 10: the countdown text without the icon for 2 s,
    // then with it; a tap at 4 s closes it with 6 s left.
    void theCloseControlWorksOnceTheDisplayCountIsDone()
    {
        place(pickOf(QStringLiteral("checkin"), QStringLiteral("A"), 2, 10));
        detach(showPlacementAd(QStringLiteral("checkin")));
        QTRY_VERIFY(overlayCard());
        QCOMPARE(closeText(), dismissText(10));
        QVERIFY(!closeIcon());
        // The text read in the same poll that first sees the icon, and the
        // tap in the same turn that sees 6: a second is 200 ms here.
        QString textWithTheIcon;
        QVERIFY(test::waitUntil([&] {
            if (closeIcon()) textWithTheIcon = closeText();
            return closeIcon();
        }));
        QCOMPARE(textWithTheIcon, dismissText(8));
        QVERIFY(test::waitUntil([&] { return closeText() == dismissText(6); }));
        QTest::mouseClick(closeControl(), Qt::LeftButton);
        QVERIFY(nav()->overlayContents().isEmpty());
        QCOMPARE(durations(), QList<QVariant>{6});
        QCOMPARE(shown(QStringLiteral("checkin")), 0);
    }

    // Placed over the page, it outlives a dialog closed by its handle, a
    // pop-until and a go; the placement shows one at a time.
    void anOverlayOutlivesTheStack()
    {
        AdPick pick = pickOf(QStringLiteral("checkin"), QStringLiteral("A"), 5);
        pick.ad->link = QStringLiteral("https://ads.zatra.example/offer");
        place(pick);
        m_rig->open(route_names::faq);
        detach(showPlacementAd(QStringLiteral("checkin")));
        QTRY_VERIFY(overlayCard());
        const ModalHandle loading = showLoadingDialog();
        QVERIFY(loading.isOpen());
        loading.close();
        nav()->popUntil([](const RouteInfo &) { return false; });
        m_rig->root()->router()->go(QStringLiteral("/faq"));
        QTRY_COMPARE(nav()->pageCount(), 2);
        QCOMPARE(nav()->overlayContents().size(), 1);
        QCOMPARE(shown(QStringLiteral("checkin")), 1);
        QCOMPARE(rotated(QStringLiteral("checkin")), 1);
        QVERIFY(events(QStringLiteral("ad_dismiss")).isEmpty());

        detach(showPlacementAd(QStringLiteral("checkin")));
        // A second card would be shown in the loop's next turns.
        zatra::test::expectNothingFor(250, "a second card");
        QCOMPARE(nav()->overlayContents().size(), 1);
        QCOMPARE(rotated(QStringLiteral("checkin")), 1);

        // The backdrop ignores taps; the ad opens its link and stays.
        QWidget *frame = nav()->overlayContents().first();
        QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(events(QStringLiteral("ad_click_custom")).isEmpty());
        QTest::mouseClick(overlayCard(), Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(events(QStringLiteral("ad_click_custom")).size(), 1);
        QCOMPARE(events(QStringLiteral("ad_click_custom")).first().value(QStringLiteral("region")), QVariant("checkin"));
        QTRY_COMPARE(m_rig->urls.opened, QList<QUrl>{QUrl(pick.ad->link)});
        QCOMPARE(events(QStringLiteral("launch_url_ad")).size(), 1);
        QCOMPARE(nav()->overlayContents().size(), 1);
    }

    // Fullscreen on opaque black, the dialog over a 0x8A black backdrop, the float dialog with none.
    void overlayForms_data()
    {
        QTest::addColumn<QString>("behavior");
        QTest::addColumn<QColor>("corner");
        QTest::newRow("fullscreen") << "dialog_fullscreen" << QColor(Qt::black);
        QTest::newRow("default") << "" << QColor(255 - 0x8A * 255 / 255, 255 - 0x8A, 255 - 0x8A);
        QTest::newRow("float") << "dialog_float" << QColor(Qt::white);
    }

    void overlayForms()
    {
        QFETCH(QString, behavior);
        QFETCH(QColor, corner);
        auto *white = new QWidget;
        white->setAutoFillBackground(true);
        QPalette palette = white->palette();
        palette.setColor(QPalette::Window, Qt::white);
        white->setPalette(palette);
        nav()->push(white, RouteInfo{QStringLiteral("/white"), QStringLiteral("/white"), {}, {}, {}});
        const AdPick pick = pickOf(QStringLiteral("guest"), QStringLiteral("A"), 0);
        pick.ad->behaviors = {behavior};
        place(pick);
        detach(showPlacementAd(QStringLiteral("guest")));
        QTRY_VERIFY(overlayCard());
        const QColor seen = nav()->grab().toImage().pixelColor(3, nav()->height() - 3);
        QVERIFY2(qAbs(seen.red() - corner.red()) <= 2 && seen.green() == seen.red(), qPrintable(seen.name()));
        const QRect card = overlayCard()->geometry();
        if (behavior == QLatin1String("dialog_fullscreen")) QCOMPARE(card, nav()->rect());
        else QCOMPARE(card.center(), nav()->rect().center());
    }

    // An image that never reaches the cache shows nothing and counts nothing; one that does shows.
    void imageAdsWaitForTheCache()
    {
        m_rig->setRemote({{QStringLiteral("ads_cache_attempts"), QStringLiteral("2")}});
        // The app's first request brings the server's CA into the trust store, as at launch.
        test::await(loadAds());
        AdPick missing = pickOf(QStringLiteral("redeem_point"), QStringLiteral("M"), 0);
        missing.ad->type = QStringLiteral("image");
        missing.ad->remoteMedia = m_rig->base() + QStringLiteral("/proxy/web-content/logos/missing.png");
        place(missing);
        test::await(showPlacementAd(QStringLiteral("redeem_point")));
        QVERIFY(nav()->overlayContents().isEmpty());
        QCOMPARE(shown(QStringLiteral("redeem_point")), 0);
        QCOMPARE(rotated(QStringLiteral("redeem_point")), 0);

        AdPick logo = pickOf(QStringLiteral("redeem_point"), QStringLiteral("L"), 0);
        logo.ad->type = QStringLiteral("image_media");
        logo.ad->remoteMedia = m_rig->base() + QStringLiteral("/proxy/web-content/logos/3.bmp");
        place(logo);
        precacheAdImage(*logo.ad);
        QTRY_COMPARE(ImageLoader::instance().state(QUrl(logo.ad->remoteMedia)).status, ImageLoader::Status::loaded);
        test::await(showPlacementAd(QStringLiteral("redeem_point")));
        QVERIFY(overlayCard());
        QTRY_VERIFY(overlayCard()->findChild<QWidget *>(QStringLiteral("adImage")));
        // Display time 0: closable at once.
        QVERIFY(closeIcon());
        QVERIFY(nav()->handleBack());
        QVERIFY(nav()->overlayContents().isEmpty());
        QCOMPARE(shown(QStringLiteral("redeem_point")), 0);
    }

    // Display time 0 inline: one period (1 s here), then it hides itself; the
    // same ad picked again while it runs changes nothing, after it starts over.
    void anInlineCardCountsEachShowAndLogsATitleOnce()
    {
        m_rig->setRemote({{QStringLiteral("ads_banner_time_multiplier"), QStringLiteral("1")}});
        const AdPick a = pickOf(QStringLiteral("home_footer"), QStringLiteral("A"), 0);
        int hidden = 0;
        AdCard *card = inlineCard(a, [&hidden] { ++hidden; });
        QCOMPARE(shown(QStringLiteral("home_footer")), 1);
        card->setPick(pickOf(QStringLiteral("home_footer"), QStringLiteral("A"), 0));
        QCOMPARE(rotated(QStringLiteral("home_footer")), 1);
        QTRY_COMPARE(hidden, 1);
        QCOMPARE(shown(QStringLiteral("home_footer")), 0);

        card->setPick(a);
        QCOMPARE(shown(QStringLiteral("home_footer")), 1);
        QCOMPARE(rotated(QStringLiteral("home_footer")), 2);
        QCOMPARE(events(QStringLiteral("ad_display")).size(), 1);
        card->setPick(pickOf(QStringLiteral("home_footer"), QStringLiteral("B"), 3));
        QCOMPARE(shown(QStringLiteral("home_footer")), 1);
        QCOMPARE(rotated(QStringLiteral("home_footer")), 3);
        QCOMPARE(events(QStringLiteral("ad_display")).size(), 2);
        delete card;
        QCOMPARE(shown(QStringLiteral("home_footer")), 0);
    }

    // A new pick, a language change and the card's end each close once: a
    // second card of the region keeps its count, so a close told twice would show.
    void aShownAdClosesExactlyOnce()
    {
        const QString region = QStringLiteral("top_sites_header");
        AdCard *bystander = inlineCard(pickOf(region, QStringLiteral("X"), 5));
        AdCard *card = inlineCard(pickOf(region, QStringLiteral("A"), 5));
        QCOMPARE(shown(region), 2);
        card->setPick(pickOf(region, QStringLiteral("B"), 5));
        QCOMPARE(shown(region), 2);
        appConfig().languageCode = QStringLiteral("zh_hans");
        card->pageRebuilding();
        card->pageRebuilding();
        QCOMPARE(shown(region), 1);
        // Its content stays until a new pick.
        QVERIFY(card->findChild<QWidget *>(QStringLiteral("adText")));
        delete card;
        QCOMPARE(shown(region), 1);
        QCOMPARE(rotated(region), 3);
        delete bystander;
        QCOMPARE(shown(region), 0);
    }

    // After a sign-out the ad no longer targets the user: the card hides,
    // and the page hears of it after that frame.
    void aCardThatStopsTargetingHidesAfterTheFrame()
    {
        AccountService *account = m_rig->root()->accountService();
        account->setUser(test::signedInUser());
        const AdPick pick = pickOf(QStringLiteral("home_footer"), QStringLiteral("A"), 5);
        pick.ad->targets = {userTypeName(*account)};
        int hidden = 0;
        inlineCard(pick, [&hidden] { ++hidden; });
        QCOMPARE(shown(QStringLiteral("home_footer")), 1);
        account->setUser(std::nullopt);
        Q_EMIT account->changed();
        QCOMPARE(shown(QStringLiteral("home_footer")), 0);
        QCOMPARE(hidden, 0);
        QTRY_COMPARE(hidden, 1);
    }

    void anchoredBannersAreBounded()
    {
        AdPick plain = pickOf(QStringLiteral("home_footer"), QStringLiteral("A"), 5);
        QVERIFY(!anchoredAdBanner(plain));
        QVERIFY(!anchoredAdBanner(std::nullopt));
        plain.ad->behaviors = {QStringLiteral("anchor")};
        plain.ad->body = QStringLiteral("<p>%1</p>").arg(QString(400, QLatin1Char('x')));
        std::unique_ptr<AdView> tall(anchoredAdBanner(plain));
        QCOMPARE(nav()->height(), 720);
        QCOMPARE(tall->maximumHeight(), 90);
        nav()->resize(420, 400);
        std::unique_ptr<AdView> low(anchoredAdBanner(plain));
        QCOMPARE(low->maximumHeight(), 60);
    }
};

ZATRA_TEST_MAIN(TstAdCard)
#include "tst_ad_card.moc"
