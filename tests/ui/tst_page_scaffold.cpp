/*
 * Checks what a page scaffold puts in its bar and behind its body, and how a bullet item opens a
 * link. ScaffoldedPage supplies an empty body, builds itself once on construction and counts its
 * rebuilds. The host buttons depend on shared host state that is read at build time, so a test
 * sets that state before it constructs or rebuilds a page. The state is reset before each test
 * function and each data row.
 */
#include "analytics/analytics_recorder.h"
#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_state.h"
#include "support/fake_seams.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "support/url_catcher.h"
#include "ui/alias_assets.h"
#include "ui/app_theme.h"
#include "ui/back_button.h"
#include "ui/bullet_item.h"
#include "ui/navigator.h"
#include "ui/page_scaffold.h"

#include <QDesktopServices>
#include <QLabel>
#include <QToolButton>

using namespace zatra;
using zatra::test::UrlCatcher;

namespace {

class ScaffoldedPage : public PageScaffold {
public:
    // Building here makes the bar complete for the tests right away and brings rebuilds to 1. A
    // host flag set after this line shows only at the next rebuildNow().
    explicit ScaffoldedPage(ScaffoldOptions options = {}) : PageScaffold(new QWidget, std::move(options)) { rebuildNow(); }
    int rebuilds = 0;

protected:
    void rebuildPage() override { ++rebuilds; }
};

// Names the visible actions in the order of the row's children, an order the comparisons rely on.
// Needs a page with the scaffold's own bar, as the row is looked up there by name. The children
// also include objects such as a layout, which the cast drops. It asks isHidden() because
// isVisible() is false for everything on a page that was not shown.
QStringList actionNames(const PageScaffold &page)
{
    QStringList names;
    const auto *row = page.bar()->findChild<QWidget *>(QStringLiteral("scaffoldActions"));
    for (QObject *child : row->children())
        if (auto *widget = qobject_cast<QWidget *>(child); widget && !widget->isHidden()) names.append(widget->objectName());
    return names;
}

} // namespace

class TstPageScaffold : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { test::resetAppState(); }

    // The rows spell out two separate rules. Retry appears when the host is unknown and one is
    // chosen; reset appears when the chosen host is not listed, even if none is chosen. The
    // caller's own action stays last in each case.
    void hostButtonsFollowTheHostFlagsAtEachBuild_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("unknown, chosen, unlisted")
            << false << "https://h.example" << false << QStringList{"hostRetryButton", "hostResetButton", "mine"};
        QTest::newRow("known, unlisted") << true << "https://h.example" << false << QStringList{"hostResetButton", "mine"};
        QTest::newRow("unknown, nothing chosen") << false << "" << false << QStringList{"hostResetButton", "mine"};
        QTest::newRow("unknown, chosen, listed") << false << "https://h.example" << true << QStringList{"hostRetryButton", "mine"};
        QTest::newRow("known and listed") << true << "https://h.example" << true << QStringList{"mine"};
    }

    void hostButtonsFollowTheHostFlagsAtEachBuild()
    {
        QFETCH(bool, known);
        QFETCH(QString, chosen);
        QFETCH(bool, listed);
        QFETCH(QStringList, actions);
        auto *mine = new QToolButton;
        mine->setObjectName(QStringLiteral("mine"));
        // Built before the flags are set, so this first build sees the reset state: nothing chosen
        // and nothing listed, which gives the reset button alone beside "mine".
        ScaffoldedPage page(ScaffoldOptions{.title = QStringLiteral("T"), .actions = {mine}});
        hostState().apiHostKnown = known;
        hostState().chosenHost = chosen;
        hostState().chosenHostListed = listed;
        // The flags of the last build count, not the present ones.
        QCOMPARE(actionNames(page), (QStringList{"hostResetButton", "mine"}));
        page.rebuildNow();
        QCOMPARE(actionNames(page), actions);
        // One build in the constructor and one from rebuildNow(): setting the flags does not
        // rebuild by itself.
        QCOMPARE(page.rebuilds, 2);
    }

    void hostButtonsRunDiscovery()
    {
        test::FakeKitSeam seam;
        // Has to precede the page: with no host chosen at build time there would be no retry
        // button to click.
        hostState().chosenHost = QStringLiteral("https://h.example");
        ScaffoldedPage page(ScaffoldOptions{.title = QStringLiteral("T")});
        page.show();
        QTest::mouseClick(page.hostRetryButton(), Qt::LeftButton);
        QTest::mouseClick(page.hostResetButton(), Qt::LeftButton);
        // The calls are listed in click order: retry limits discovery to the host, reset runs it
        // without that limit.
        QCOMPARE(seam.calls, (QStringList{"retryHostDiscovery hostOnly", "retryHostDiscovery"}));
    }

    void barContentByOptions()
    {
        // No title: the brand icon, 40 high.
        ScaffoldedPage brand;
        auto *icon = brand.bar()->findChild<QLabel *>(QStringLiteral("brandIcon"));
        QVERIFY(icon);
        QVERIFY(!icon->pixmap().isNull());
        QCOMPARE(icon->pixmap().height(), 40);

        // A title view wins over a title.
        auto *view = new QLabel(QStringLiteral("custom"));
        ScaffoldedPage titled(ScaffoldOptions{.titleView = view, .title = QStringLiteral("ignored")});
        // The bar becomes the parent of the view, and no title label is made for the ignored
        // title.
        QCOMPARE(view->parentWidget(), titled.bar());
        QVERIFY(!titled.titleLabel());

        // A whole bar of the caller: none of the scaffold's own bar content.
        auto *bar = new QWidget;
        // With a chosen, unlisted host the scaffold's own bar would carry host buttons, so their
        // absence below is due to the caller's bar.
        hostState().chosenHost = QStringLiteral("https://h.example");
        ScaffoldedPage own(ScaffoldOptions{.appBar = bar, .title = QStringLiteral("ignored")});
        QCOMPARE(own.bar(), bar);
        QVERIFY(!own.backButton());
        QVERIFY(!own.hostRetryButton() && !own.hostResetButton());
        // The body is a bare QWidget, so a label found here could only be a brand icon or a title.
        QVERIFY(own.findChildren<QLabel *>().isEmpty());

        // A leading control of the caller in an area of its width.
        auto *leading = new QToolButton;
        ScaffoldedPage wide(ScaffoldOptions{.title = QStringLiteral("T"), .leading = leading, .leadingWidth = 112});
        QVERIFY(!wide.backButton());
        // The width belongs to the area around the control, which is its parent, not to the
        // control itself.
        QCOMPARE(leading->parentWidget()->width(), 112);
    }

    void backgroundIsTheCallersColour()
    {
        ScaffoldedPage plain(ScaffoldOptions{.title = QStringLiteral("T")});
        plain.resize(200, 200);
        // grab() renders the page without showing it. The point lies in the lower half, where the
        // empty body lets the background through.
        QCOMPARE(plain.grab().toImage().pixelColor(100, 150), QColor(Qt::white));
        ScaffoldedPage tinted(ScaffoldOptions{.title = QStringLiteral("T"), .background = QColor(10, 20, 30)});
        tinted.resize(200, 200);
        QCOMPARE(tinted.grab().toImage().pixelColor(100, 150), QColor(10, 20, 30));
    }

    void bulletItemOpensItsLinkWithoutAnEvent()
    {
        UrlCatcher urls;
        // Sends https links to the catcher's "open" slot, looked up by name, so that no browser
        // starts.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls, "open");
        locator().registerSingleton<AnalyticsService>(test::await(AnalyticsService::create()));
        // Counted after the service is registered, so that events from its creation do not blur
        // the comparison.
        const qsizetype before = platform::AnalyticsRecorder::instance().events().size();
        BulletItem item(QStringLiteral("https://help.example/guide"), QColor(Qt::red));
        item.show();
        QVERIFY(item.textLabel()->font().underline());
        QCOMPARE(item.textLabel()->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(item.textLabel()->palette().color(QPalette::WindowText), QColor(Qt::red));
        QTest::mouseClick(item.textLabel(), Qt::LeftButton);
        QTRY_COMPARE(urls.opened, QList<QUrl>{QUrl(QStringLiteral("https://help.example/guide"))});
        // Compared once the link has arrived, so the click has been handled by then.
        QCOMPARE(platform::AnalyticsRecorder::instance().events().size(), before);
        // The handler is registered for the whole process while the catcher is a local, so it is
        // withdrawn before the catcher goes.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
};

ZATRA_TEST_MAIN(TstPageScaffold)
#include "tst_page_scaffold.moc"
