#include "app/app_root.h"
#include "app/app_router.h"
#include "app/not_found_page.h"
#include "app/router.h"
#include "core/app/app_context.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "support/placeholder_page.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "ui/app_theme.h"
#include "ui/back_button.h"
#include "ui/navigator.h"
#include "ui/page_registry.h"

#include <QDir>
#include <QLabel>
#include <QToolButton>

using namespace zatra;

namespace {

// Pixels of the brand colour inside rect (anti-aliased edges count when close).
int brandPixels(const QImage &shot, const QRect &rect)
{
    const QColor brand = appTheme().colors.primary;
    int count = 0;
    for (int x = rect.left(); x <= rect.right(); ++x)
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const QColor c = shot.pixelColor(x, y);
            if (qAbs(c.red() - brand.red()) < 12 && qAbs(c.green() - brand.green()) < 12 && qAbs(c.blue() - brand.blue()) < 12) ++count;
        }
    return count;
}

} // namespace

class TstScaffoldScreens : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        test::resetAppState();
        test::usePlaceholderPages();
    }

    void scaffoldedPageInEachLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::newRow("en") << "en"
                            << "Page not found";
        QTest::newRow("zh_hans") << "zh_hans"
                                 << "页面不存在";
    }

    void scaffoldedPageInEachLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, title);
        // No host known yet, one chosen and not listed: both host buttons.
        hostState().chosenHost = QStringLiteral("https://h.example");
        AppRoot root;
        root.resize(420, 720);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        root.localeService()->setLanguage(language);
        AppRouter::initCompleter().complete();
        root.router()->go(QStringLiteral("/faq"));
        root.router()->push(QStringLiteral("/nowhere"));
        auto *page = qobject_cast<NotFoundPage *>(root.navigator()->topPage());
        QVERIFY(page);
        QTRY_COMPARE(page->titleLabel()->text(), title);
        QTRY_VERIFY(page->backButton()->isVisible());
        QVERIFY(page->hostRetryButton() && page->hostResetButton());
        const auto rectIn = [&](QWidget *widget) { return QRect(widget->mapTo(&root, QPoint(0, 0)), widget->size()); };
        // The bar places its children once they have their sizes.
        QTRY_VERIFY(qAbs(rectIn(page->titleLabel()).center().x() - 210) <= 2);

        const QImage shot = root.grab().toImage();
        QCOMPARE(shot.size(), QSize(420, 720));
        const QString dir = qEnvironmentVariable("ZATRA_SCREENSHOT_DIR");
        if (!dir.isEmpty()) QVERIFY(shot.save(QDir(dir).filePath(QStringLiteral("zatra-scaffold-%1.png").arg(language))));

        // A 56-high bar over a white page; the bar itself is transparent.
        QCOMPARE(page->bar()->height(), 56);
        QCOMPARE(shot.pixelColor(12, 400), QColor(Qt::white));
        QCOMPARE(shot.pixelColor(80, 4), QColor(Qt::white));
        // The back control at the leading edge, 48 square, its arrow in the brand colour.
        const QRect back = rectIn(page->backButton());
        QCOMPARE(back.size(), QSize(48, 48));
        QVERIFY(back.right() < 60);
        QVERIFY(brandPixels(shot, back) > 20);
        // The title in the brand colour, centred on the window.
        const QRect titleRect = rectIn(page->titleLabel());
        QVERIFY2(qAbs(titleRect.center().x() - 210) <= 2, qPrintable(QString::number(titleRect.center().x())));
        QVERIFY(titleRect.top() >= 0 && titleRect.bottom() < 56);
        QVERIFY(brandPixels(shot, titleRect) > 100);
        QCOMPARE(page->titleLabel()->font().pixelSize(), 26);
        QVERIFY(page->titleLabel()->font().bold());
        // The two host buttons at the trailing edge, retry before reset, icons in the brand colour.
        const QRect retry = rectIn(page->hostRetryButton());
        const QRect reset = rectIn(page->hostResetButton());
        QVERIFY(retry.right() < reset.left() + 1);
        QVERIFY(reset.right() >= 410);
        QVERIFY(!retry.intersects(titleRect) && !back.intersects(titleRect));
        QVERIFY(brandPixels(shot, retry) > 20);
        QVERIFY(brandPixels(shot, reset) > 20);
    }
};

ZATRA_TEST_MAIN(TstScaffoldScreens)
#include "tst_scaffold_screens.moc"
