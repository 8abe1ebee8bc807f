/*
 * Opens the top sites page both as the sheet shown after connecting and as a plain routed page,
 * then checks what the user's taps leave behind: stored preferences, logged events, opened links
 * and the stack of modals. A page rig with a scripted two-item feed is started before each test
 * and dropped after it, and both page preferences are removed first, so a test starts from the
 * defaults. The controls appear some time after the page opens, so the page tests wait for one
 * before they click or assert that another is absent.
 */
#include "analytics/analytics_recorder.h"
#include "app/app_root.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preferences.h"
#include "routes/route_names.h"
#include "shell/top_sites.h"
#include "shell/top_sites_page.h"
#include "support/page_rig.h"
#include "support/test_main.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>

using namespace zatra;
using test::visibleIn;

namespace {

// The English feed, so the tests depend on the app running in "en"; another language would ask for
// a path that nothing here scripts.
const std::string sitesPath = "/proxy/web-content/en/api/top-sites/feed";

// Keeps the order of logging and any duplicates: ticking and then unticking a box gives {true,
// false}. The recorder is one instance for the process, so an exact comparison needs an event name
// that no earlier test has logged.
QVariantList eventValues(const QString &name)
{
    QVariantList values;
    for (const auto &event : platform::AnalyticsRecorder::instance().events())
        if (event.name == name) values.append(event.parameters.value(QStringLiteral("value")));
    return values;
}

} // namespace

// The top sites' load and both forms of their page, against the devserver.
class TstTopSites : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PageRig> m_rig;

    Preferences &prefs() { return *locator().get<Preferences>(); }

    // The sheet may be destroyed once it closes, so a test that outlives it holds a QPointer or
    // compares the address without dereferencing it.
    QWidget *openAfterConnect()
    {
        QWidget *sheet = new TopSitesPage(TopSitesForm::afterConnect);
        m_rig->navigator()->openModal(sheet);
        return sheet;
    }

public:
    // A request's 30 s limit becomes 3 s, which a busy machine meets.
    TstTopSites() { qputenv("ZATRA_TIME_SCALE", "0.1"); }

private Q_SLOTS:
    void init()
    {
        m_rig = std::make_unique<test::PageRig>(test::RigPages::shell);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        // A stored "sitesStayOpen" of true would suppress the countdown that two of the tests wait
        // for.
        prefs().remove(QStringLiteral("sitesStayOpen"));
        prefs().remove(QStringLiteral("showSitesOnConnect"));
        // The first item has two links joined by "|", the second an empty link and no title. The
        // tile test relies on both and on their order.
        m_rig->scriptFeed(sitesPath,
                          "[{\"title\":\"A\",\"field_links\":\"https://a.example/x|https://b.example\"},{\"field_links\":\"\"}]");
    }

    // Assigning a new rig in init would build it before destroying the old one; the reset here
    // keeps two rigs from existing at once.
    void cleanup() { m_rig.reset(); }

    // 30 to 0 and a second more, 31 s scaled; a dialog opened over the sheet meanwhile stays.
    void afterConnectClosesItselfAndLeavesADialogAbove()
    {
        // Started before the sheet exists, so the time measured covers the whole countdown and a
        // lower bound on it is fair.
        QElapsedTimer clock;
        clock.start();
        const QPointer<QWidget> sheet = openAfterConnect();
        QTRY_VERIFY(sheet->findChild<QLabel *>(QStringLiteral("countdownLabel")));
        const QPointer<QWidget> dialog = new PopupDialog([] { return PopupOptions{}; });
        m_rig->navigator()->openModal(dialog);

        // Either outcome counts as closed: the sheet is destroyed and the QPointer is null, or it
        // still lives but has left the modal list.
        QTRY_VERIFY(!sheet || !m_rig->navigator()->modalContents().contains(sheet.data()));
        // Timers fire late, never more than a coarse 5 % early.
        QVERIFY2(clock.elapsed() >= 31 * 10 * 95 / 100, qPrintable(QString::number(clock.elapsed())));
        // The exact list shows that the sheet removed itself and not whatever modal was on top.
        QCOMPARE(m_rig->navigator()->modalContents(), QList<QWidget *>{dialog.data()});
    }

    void stayOpenStopsAndRestartsTheCountdown()
    {
        QWidget *sheet = openAfterConnect();
        QTRY_COMPARE(visibleIn<QCheckBox>(sheet, QStringLiteral("stayOpenCheck")).size(), 1);
        QCheckBox *stay = visibleIn<QCheckBox>(sheet, QStringLiteral("stayOpenCheck")).first();
        stay->click();
        QTRY_VERIFY(visibleIn<QLabel>(sheet, QStringLiteral("countdownLabel")).isEmpty());
        // Comparing with an optional tells a stored value from a missing one; unticking must
        // likewise store false and not remove the key.
        QCOMPARE(prefs().getBool(QStringLiteral("sitesStayOpen")), std::optional<bool>(true));
        // Past the 31 s a countdown would close it in.
        zatra::test::expectNothingFor(40000, "the sheet closing by itself");
        QVERIFY(m_rig->navigator()->modalContents().contains(sheet));

        // Looked up again, so this holds even if the sheet has replaced its checkbox since the
        // first click.
        visibleIn<QCheckBox>(sheet, QStringLiteral("stayOpenCheck")).first()->click();
        QTRY_COMPARE(visibleIn<QLabel>(sheet, QStringLiteral("countdownLabel")).size(), 1);
        QCOMPARE(prefs().getBool(QStringLiteral("sitesStayOpen")), std::optional<bool>(false));
        QCOMPARE(eventValues(QStringLiteral("sites_stay_open")), (QVariantList{true, false}));
        QTRY_VERIFY(!m_rig->navigator()->modalContents().contains(sheet));
    }

    void stayOpenStoredMeansNoCountdown()
    {
        prefs().setBool(QStringLiteral("sitesStayOpen"), true);
        QWidget *sheet = openAfterConnect();
        QTRY_COMPARE(visibleIn<QCheckBox>(sheet, QStringLiteral("stayOpenCheck")).size(), 1);
        QVERIFY(visibleIn<QCheckBox>(sheet, QStringLiteral("stayOpenCheck")).first()->isChecked());
        // One look is enough because the checkbox is already visible; before that, an empty list
        // would prove nothing.
        QVERIFY(visibleIn<QLabel>(sheet, QStringLiteral("countdownLabel")).isEmpty());
        QCOMPARE(visibleIn<QCheckBox>(sheet, QStringLiteral("showOnConnectCheck")).first()->text(),
                 m_rig->root()->localeService()->translate(QStringLiteral("not_show_sites_again")));
    }

    // The plain form: its own label, no stay-open row; the checkbox writes the
    // preference the connect flow reads and logs it.
    void showOnConnectToggle()
    {
        QWidget *page = m_rig->open(route_names::topSites);
        QVERIFY(page);
        QTRY_COMPARE(visibleIn<QCheckBox>(page, QStringLiteral("showOnConnectCheck")).size(), 1);
        QCheckBox *hide = visibleIn<QCheckBox>(page, QStringLiteral("showOnConnectCheck")).first();
        QCOMPARE(hide->text(), m_rig->root()->localeService()->translate(QStringLiteral("not_show_sites_again_on_connect")));
        // Searches hidden children too: the plain form must not create the row at all.
        QVERIFY(page->findChildren<QCheckBox *>(QStringLiteral("stayOpenCheck")).isEmpty());
        hide->click();
        // The box is worded as a negative, so ticking it stores false.
        QCOMPARE(prefs().getBool(QStringLiteral("showSitesOnConnect")), std::optional<bool>(false));
        QCOMPARE(eventValues(QStringLiteral("show_sites_on_connect")), QVariantList{false});
    }

    // A tile opens the first of its links; one without a link ignores taps.
    void tilesOpenTheirFirstLink()
    {
        QWidget *page = m_rig->open(route_names::topSites);
        QVERIFY(page);
        QTRY_COMPARE(visibleIn<QWidget>(page, QStringLiteral("topSiteTile")).size(), 2);
        const QList<QWidget *> tiles = visibleIn<QWidget>(page, QStringLiteral("topSiteTile"));
        QCOMPARE(tiles.at(1)->cursor().shape(), Qt::ArrowCursor);
        // The tile without a link is clicked first. Had it opened anything, the exact list of
        // opened addresses below would not match.
        QTest::mouseClick(tiles.at(1), Qt::LeftButton);
        QCOMPARE(tiles.at(0)->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(tiles.at(0), Qt::LeftButton);
        QTRY_COMPARE(m_rig->urls.opened, QList<QUrl>{QUrl(QStringLiteral("https://a.example/x"))});
        const auto events = platform::AnalyticsRecorder::instance().events();
        QCOMPARE(events.last().name, QStringLiteral("launch_url_top_site"));
        QCOMPARE(events.last().parameters.value(QStringLiteral("title")).toString(), QStringLiteral("A"));
    }

    void precacheLoadsTheFirstLogos()
    {
        // The limit of 3 is above the two items in the feed, so both logos are due and the shorter
        // list must do no harm.
        m_rig->setRemote({{QStringLiteral("top_sites_precache_images"), QStringLiteral("3")}});
        m_rig->scriptFeed(sitesPath,
                          "[{\"title\":\"a\",\"field_logo\":\"/logos/2.bmp\"},{\"title\":\"b\",\"field_logo\":\"/logos/3.bmp\"}]");
        // No page is open, so the logo requests can't come from tiles being drawn.
        test::await(loadTopSites(*m_rig->root()->localeService()));
        QCOMPARE(m_rig->root()->localeService()->topSitesContent.value(QStringLiteral("en")).size(), 2);
        // The images may still be loading when the list is ready, hence the wait; a count of one
        // also rules out a double load.
        for (const char *logo : {"/proxy/web-content/logos/2.bmp", "/proxy/web-content/logos/3.bmp"})
            QTRY_COMPARE(m_rig->server().requestsTo(logo).size(), size_t(1));
    }
};

// The class is declared in a source file, so its moc output has to be included after it.
ZATRA_TEST_MAIN(TstTopSites)
#include "tst_top_sites.moc"
