/*
 * Checks UI helpers and widgets: byte counts as text, HTML detection, the search for alias images,
 * pixmaps fitted to a slot, the loading button, the wrap layout and the QR view. Many tests are
 * table driven: a _data slot supplies rows and the slot of the same base name fetches them by
 * column name. The lookup tests share process-wide state, namely the bundle path and the cache in
 * appConfig(), so they redirect the path with AssetBundle and start from the reset in init().
 * Tests of the shipped images create no AssetBundle and use the path already in force. Button
 * animations are stepped by setting the controller's time.
 */
#include "base/bundle.h"
#include "core/app/app_context.h"
#include "core/config/remote_config.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "ui/alias_assets.h"
#include "ui/format_bytes.h"
#include "ui/html_content.h"
#include "ui/loading_button.h"
#include "ui/progress_ring.h"
#include "ui/qr_code_view.h"
#include "ui/wrap_layout.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>
#include <stdexcept>

using namespace zatra;

namespace {

// A bundle whose Resources hold exactly the assets a test names.
class AssetBundle {
public:
    // Redirects the process-wide bundle path to a fresh temporary folder for the object's
    // lifetime. The old path has to be read before it is replaced, or the destructor would have
    // nothing to go back to.
    AssetBundle()
    {
        m_previous = platform::bundleContentsPath();
        platform::setBundleContentsPath(m_dir.path());
    }
    // The destructor body runs before the members are destroyed, so the path is already restored
    // when QTemporaryDir deletes the folder.
    ~AssetBundle() { platform::setBundleContentsPath(m_previous); }

    // Takes the path as the resolver names it, starting with "assets/", and puts a real PNG there
    // under Resources.
    void add(const QString &assetPath)
    {
        const QString file = m_dir.path() + QStringLiteral("/Resources/") + assetPath;
        // QImage::save does not create folders, so the parents are made first. mkpath also
        // succeeds when they already exist, which lets several assets share a folder.
        QDir().mkpath(QFileInfo(file).path());
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::yellow);
        // The format is given explicitly, so what is written does not depend on the file's suffix.
        QVERIFY(image.save(file, "PNG"));
    }
    QString root() const { return m_dir.path(); }

private:
    // Owns the folder on disk; files added through add() go away with it.
    QTemporaryDir m_dir;
    // The path in force at construction, put back on destruction.
    QString m_previous;
};

} // namespace

class TstControls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and before each data row. Tests below write to
    // appConfig() and appContext() without undoing it, so this reset is what separates them.
    void init() { test::resetAppState(); }

    void formatBytesPicksTheLargestUnit_data()
    {
        // The column type has to match the streamed value exactly, hence 0.0 and not 0 in the
        // rows. String literals are accepted for a QString column.
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0 B";
        QTest::newRow("one") << 1.0 << "1 B";
        QTest::newRow("below a kilobyte") << 1023.0 << "1023 B";
        QTest::newRow("a kilobyte") << 1024.0 << "1 KB";
        // 1536 / 1024 is 1.5, shown as 2. The next row is 2.5 shown as 3, so halves go up and not
        // to the nearest even number.
        QTest::newRow("half rounds up") << 1536.0 << "2 KB";
        QTest::newRow("two and a half") << 2560.0 << "3 KB";
        // The unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it stays
        // in KB, and 1023.999 then rounds to 1024.
        QTest::newRow("no carry into MB") << 1048575.0 << "1024 KB";
        QTest::newRow("a megabyte") << 1048576.0 << "1 MB";
        QTest::newRow("5 GB") << 5 * std::pow(1024.0, 3) << "5 GB";
        QTest::newRow("exact TB boundary") << std::pow(1024.0, 4) << "1 TB";
        QTest::newRow("1 ZB") << std::pow(1024.0, 7) << "1 ZB";
        // YB is the last unit, so its number can run up to 1023; the refusal test below covers
        // 1024 of them.
        QTest::newRow("largest unit") << 1023 * std::pow(1024.0, 8) << "1023 YB";
    }

    void formatBytesPicksTheLargestUnit()
    {
        QFETCH(double, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatBytes(bytes), text);
    }

    void formatBytesRefusesValuesWithoutAUnit_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::newRow("negative") << -1.0;
        // Zero is accepted as "0 B", but a fraction below one byte is refused.
        QTest::newRow("between 0 and 1") << 0.5;
        QTest::newRow("not a number") << std::nan("");
        QTest::newRow("1024^9") << std::pow(1024.0, 9);
        // INFINITY is a float constant; the cast makes it fit the double column.
        QTest::newRow("infinite") << double(INFINITY);
    }

    void formatBytesRefusesValuesWithoutAUnit()
    {
        QFETCH(double, bytes);
        // Passes when the call throws std::invalid_argument or a type derived from it; returning
        // any text is a failure.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, formatBytes(bytes));
    }

    void looksLikeHtmlWantsAClosingTag_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("html");
        QTest::newRow("paragraph") << "<p>Hello</p>" << true;
        // The > inside the quotes must not be taken for the end of the tag.
        QTest::newRow("quoted > in a closing tag") << "a </b x='>'>" << true;
        QTest::newRow("only a line break") << "one<br>two" << false;
        QTest::newRow("comparison") << "3 > 2 and 1 < 2" << false;
        QTest::newRow("empty") << "" << false;
    }

    void looksLikeHtmlWantsAClosingTag()
    {
        QFETCH(QString, text);
        QFETCH(bool, html);
        QCOMPARE(looksLikeHtml(text), html);
    }

    void looksLikeHtmlFollowsTheRemotePattern()
    {
        appConfig().remoteConfig.insert(QStringLiteral("html_check_regex"), QStringLiteral("<br>"));
        QVERIFY(looksLikeHtml(QStringLiteral("one<br>two")));
        // The configured pattern replaces the built-in rule and is not added to it: the paragraph,
        // which matches by default, no longer does.
        QVERIFY(!looksLikeHtml(QStringLiteral("<p>Hello</p>")));
        // A pattern that does not compile gives way to the built-in one.
        appConfig().remoteConfig.insert(QStringLiteral("html_check_regex"), QStringLiteral("(<p"));
        QVERIFY(looksLikeHtml(QStringLiteral("<p>Hello</p>")));
        QVERIFY(!looksLikeHtml(QStringLiteral("one<br>two")));
    }

    void aliasAssetSearchOrder_data()
    {
        QTest::addColumn<QString>("templateText");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("candidates"); // in search order; each row adds only the last one
        // For source "vu" and language "en" the template becomes
        // assets/images/alias/vu/logo_en.png. The rows show what follows a miss: the name without
        // the language, icon.png in the same folder, then a PNG named after the alias.
        const QString logo = QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png");
        QTest::newRow("the example") << logo << "vu"
                                     << QStringList{"assets/images/alias/vu/logo_en.png",
                                                    "assets/images/alias/vu/logo.png",
                                                    "assets/images/alias/vu/icon.png",
                                                    "assets/images/alias/vu.png",
                                                    "assets/images/alias/zatra/logo_en.png",
                                                    "assets/images/alias/zatra/logo.png",
                                                    "assets/images/alias/zatra/icon.png",
                                                    "assets/images/alias/zatra.png",
                                                    "assets/images/logo_en.png",
                                                    "assets/images/logo.png"};
        QTest::newRow("the default source tries no alias")
            << logo << "zatra"
            << QStringList{
                   "assets/images/alias/zatra/logo_en.png", "assets/images/alias/zatra/logo.png", "assets/images/alias/zatra/icon.png",
                   "assets/images/alias/zatra.png",         "assets/images/logo_en.png",          "assets/images/logo.png"};
        // The source may list several aliases separated by |. All candidates of "a" come before
        // those of "b", and zatra follows without being named.
        QTest::newRow("aliases in order, then zatra")
            << QStringLiteral("assets/images/alias/{{source}}/icon.png") << "a|b"
            << QStringList{"assets/images/alias/a/icon.png", "assets/images/alias/a.png",          "assets/images/alias/b/icon.png",
                           "assets/images/alias/b.png",      "assets/images/alias/zatra/icon.png", "assets/images/alias/zatra.png",
                           "assets/images/icon.png"};
        // With nothing to fill in, the path is tried as written, then its bare file name directly
        // under assets/images. The source "vu" has no effect.
        QTest::newRow("no placeholders") << QStringLiteral("assets/images/other/tray.png") << "vu"
                                         << QStringList{"assets/images/other/tray.png", "assets/images/tray.png"};
        // Outside text never builds a path: the unsafe alias is skipped, the safe one still counts.
        QTest::newRow("unsafe alias skipped") << QStringLiteral("assets/images/alias/{{source}}/icon.png") << "../..|b"
                                              << QStringList{"assets/images/alias/b/icon.png", "assets/images/alias/b.png",
                                                             "assets/images/alias/zatra/icon.png"};
    }

    // Each candidate is found once every earlier one is missing, and is cached under the key.
    void aliasAssetSearchOrder()
    {
        QFETCH(QString, templateText);
        QFETCH(QString, source);
        QFETCH(QStringList, candidates);
        // Runs from the last candidate to the first. With i = 2 the files from index 2 onward
        // exist and 0 and 1 do not, so the answer must be candidate 2; a wrong order would return
        // a later one.
        for (qsizetype i = candidates.size() - 1; i >= 0; --i) {
            AssetBundle bundle;
            // Template, source and language stay the same through the loop, so a path cached in
            // the previous round would answer in place of a new search.
            appConfig().assetCache.clear();
            for (qsizetype j = i; j < candidates.size(); ++j) bundle.add(candidates.at(j));
            QCOMPARE(test::await(resolveAliasAsset(templateText, source, QStringLiteral("en"))), candidates.at(i));
        }
    }

    void aliasAssetFallsBackUncachedAndCachesByKey()
    {
        AssetBundle bundle;
        const QString logo = QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png");
        QCOMPARE(test::await(resolveAliasAsset(logo, QStringLiteral("vu"), QStringLiteral("en"))), fallbackAssetPath);
        // A miss must leave no entry, otherwise the fallback would hide an image that turns up
        // later.
        QVERIFY(appConfig().assetCache.isEmpty());

        // A later call searches again; the hit is kept under the key with source and language.
        bundle.add(QStringLiteral("assets/images/alias/vu/logo.png"));
        QCOMPARE(test::await(resolveAliasAsset(logo, QStringLiteral("vu"), QStringLiteral("en"))),
                 QStringLiteral("assets/images/alias/vu/logo.png"));
        // The key is the template with source and language filled in, while the value is the file
        // found. Here they differ, because logo_en.png is missing and logo.png was the hit.
        QCOMPARE(appConfig().assetCache.value(QStringLiteral("assets/images/alias/vu/logo_en.png")),
                 QStringLiteral("assets/images/alias/vu/logo.png"));

        // brandAssetPath answers the fallback at once, then the cached path.
        appContext().sourceWord = QStringLiteral("vu");
        // A language other than the "en" used above, so the entry cached there does not answer the
        // first call.
        appConfig().languageCode = QStringLiteral("zh_hans");
        QCOMPARE(brandAssetPath(logo), fallbackAssetPath);
        // The first call started a search that ends later. The retrying macro runs the event loop
        // until the cached path is returned or the time runs out.
        QTRY_COMPARE(brandAssetPath(logo), QStringLiteral("assets/images/alias/vu/logo.png"));
    }

    void assetPathsStayInsideTheAssetsFolder()
    {
        AssetBundle bundle;
        // Asset paths map to the Resources folder of the current bundle path, the same layout
        // AssetBundle::add writes.
        QCOMPARE(assetFilePath(QStringLiteral("assets/images/icon.png")),
                 bundle.root() + QStringLiteral("/Resources/assets/images/icon.png"));
        // Starting with "assets/" is not enough: a path that climbs out with .. gives no result,
        // and neither does one that begins elsewhere.
        QVERIFY(!assetFilePath(QStringLiteral("assets/../settings.json")));
        QVERIFY(!assetFilePath(QStringLiteral("lib/l10n/en.json")));
        QVERIFY(!assetFilePath(QStringLiteral("assets/images/../../../etc/passwd")));
    }

    // An image for a slot (the side menu's 240 x 40 brand) on a screen of ratio 2
    // is drawn at the slot's size, with twice its pixels.
    void aPixmapForASlotIsDrawnAtTheSlotsSize_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QSizeF>("drawn");
        // The smaller scale wins, so the shape is kept: 240/600 = 0.4 against 40/50 = 0.8 gives
        // 240 x 20. For 300 x 100 the height decides, 40/100 = 0.4, giving 120 x 40.
        QTest::newRow("wide brand, ratio 2") << QSize(600, 50) << 2.0 << QSizeF(240, 20);
        QTest::newRow("tall brand, ratio 2") << QSize(300, 100) << 2.0 << QSizeF(120, 40);
        QTest::newRow("ratio 1") << QSize(300, 100) << 1.0 << QSizeF(120, 40);
    }
    void aPixmapForASlotIsDrawnAtTheSlotsSize()
    {
        QFETCH(QSize, image);
        QFETCH(qreal, ratio);
        QFETCH(QSizeF, drawn);
        QPixmap source(image);
        source.fill(Qt::red);
        const QPixmap fitted = pixmapForSlot(source, QSize(240, 40), ratio);
        QCOMPARE(fitted.deviceIndependentSize(), drawn);
        // size() counts real pixels: the 240 x 20 result holds 480 x 40 of them at ratio 2.
        QCOMPARE(QSizeF(fitted.size()), drawn * ratio);
    }

    // Decoded once per slot and ratio: the same pixmap again, another size for
    // another slot or ratio, nothing for a path outside the assets.
    void assetPixmapsAreMadeOncePerSlot()
    {
        const QString icon = QStringLiteral("assets/images/alias/zatra/icon.png");
        const QPixmap first = cachedAssetPixmap(icon, QSize(240, 40), 1.0);
        QCOMPARE(first.size(), QSize(40, 40));
        // An equal cacheKey means both pixmaps share the same data, which an image decoded a
        // second time would not.
        QCOMPARE(cachedAssetPixmap(icon, QSize(240, 40), 1.0).cacheKey(), first.cacheKey());
        QCOMPARE(cachedAssetPixmap(icon, QSize(240, 20), 1.0).size(), QSize(20, 20));
        const QPixmap sharp = cachedAssetPixmap(icon, QSize(240, 40), 2.0);
        // The square icon is limited by the slot's height: 40 x 2 = 80 pixels a side, still drawn
        // at 40.
        QCOMPARE(sharp.size(), QSize(80, 80));
        QCOMPARE(sharp.deviceIndependentSize(), QSizeF(40, 40));
        QVERIFY(cachedAssetPixmap(QStringLiteral("assets/../settings.json"), QSize(240, 40), 1.0).isNull());
        QVERIFY(cachedAssetPixmap(QStringLiteral("assets/images/missing.png"), QSize(240, 40), 1.0).isNull());
    }

    void shippedBrandImagesLoad()
    {
        // The bundle the build assembles has the brand's images.
        for (const char *path : {"assets/images/icon.png", "assets/images/alias/zatra/icon.png", "assets/images/alias/zatra/logo.png",
                                 "assets/images/alias/zatra/brand.png", "assets/images/alias/zatra/flag.png"}) {
            const auto file = assetFilePath(QLatin1String(path));
            QVERIFY(file);
            QVERIFY2(!QImage(*file).isNull(), path);
        }
        // The logo and the brand image are drawn centred: no transparent margin on one side only.
        for (const char *path : {"assets/images/alias/zatra/logo.png", "assets/images/alias/zatra/brand.png"}) {
            // Dereferencing is possible because the loop above has checked both paths; a failed
            // QVERIFY there returns from the test.
            const QImage image = QImage(*assetFilePath(QLatin1String(path))).convertToFormat(QImage::Format_ARGB32);
            // A column counts as empty when every pixel in it is fully transparent; the faintest
            // alpha ends the margin.
            const auto columnEmpty = [&](int x) {
                for (int y = 0; y < image.height(); ++y)
                    if (qAlpha(image.pixel(x, y)) > 0) return false;
                return true;
            };
            // Counts empty columns inward from each edge. The width check comes first in the
            // condition, so pixel() is never asked for a column outside the image.
            int left = 0;
            while (left < image.width() && columnEmpty(left)) ++left;
            int right = 0;
            while (right < image.width() && columnEmpty(image.width() - 1 - right)) ++right;
            // A difference of up to two pixels passes, for example 10 left and 12 right, but not
            // 10 and 13.
            QVERIFY2(std::abs(left - right) <= 2,
                     qPrintable(QStringLiteral("%1: %2 px left, %3 px right").arg(QLatin1String(path)).arg(left).arg(right)));
        }
    }

    void loadingButtonFollowsItsController_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("label");
        QTest::newRow("at rest") << 0.0 << 400 << true;
        // The width falls evenly from 400 to 50 while the controller goes from 0 to 0.15: 400 -
        // 350 * 0.138 / 0.15 = 78. At 0.14 the same sum gives 73.3, cut to 73, which is past the
        // change from label to ring.
        QTest::newRow("label still fits") << 0.138 << 78 << true;
        QTest::newRow("ring from 75 down") << 0.14 << 73 << false;
        QTest::newRow("end of the shrink") << 0.15 << 50 << false;
        QTest::newRow("beyond") << 1.0 << 50 << false;
    }

    void loadingButtonFollowsItsController()
    {
        QFETCH(double, value);
        QFETCH(int, width);
        QFETCH(bool, label);
        // Declared before the button, so it is destroyed after the button that was given its
        // address.
        QVariantAnimation controller;
        controller.setStartValue(0.0);
        controller.setEndValue(1.0);
        controller.setDuration(1000);
        int presses = 0;
        LoadingButton button(
            &controller, [&] { ++presses; }, QStringLiteral("Sign in"));
        button.show();
        // Sets the position without starting the animation, so the value is exact and no timer is
        // involved. With a duration of 1000, a value of 0.14 is time 140.
        controller.setCurrentTime(int(value * 1000));
        QCOMPARE(button.width(), width);
        QCOMPARE(button.height(), 50);
        QCOMPARE(button.findChild<QLabel *>()->isVisible(), label);
        auto *ring = button.findChild<ProgressRing *>();
        // Label and ring are never shown together: exactly one is visible at each tested value.
        QCOMPARE(ring->isVisible(), !label);
        QCOMPARE(ring->strokeWidth(), 1);
        // A tap reaches the page in every state; the page decides.
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(button.width() / 2, 25));
        QCOMPARE(presses, 1);
    }

    // In a column narrower than 400, as on a page with margins: it takes the
    // column's width and shrinks from there.
    void loadingButtonTakesTheWidthItsPageGives()
    {
        QVariantAnimation controller;
        controller.setStartValue(0.0);
        controller.setEndValue(1.0);
        controller.setDuration(1000);
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        column->setContentsMargins(30, 0, 30, 0);
        auto *button = new LoadingButton(
            &controller, [] {}, QStringLiteral("Sign in"));
        column->addWidget(button, 0, Qt::AlignHCenter);
        page.resize(360, 200);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // 360 less the two margins of 30 leaves 300, below the button's own 400.
        QCOMPARE(button->width(), 300);
        QCOMPARE(button->x(), 30);
        controller.setCurrentTime(75); // half-way through the shrink
        // Time 75 of 1000 is 0.075, half of 0.15, so the width is midway between 300 and 50.
        QCOMPARE(button->width(), 175);
        controller.setCurrentTime(0);
        // Retried because the layout may hand the width back only once the event loop has run.
        QTRY_COMPARE(button->width(), 300);
        // The button's preferred 400 must not become a minimum, or the page could not be as narrow
        // as 360.
        QVERIFY(page.minimumSizeHint().width() <= 360);
    }

    // Tiles in rows: the least height is one row, the height at a width is
    // what the rows take, not one tile per row.
    void wrapLayoutAsksForTheRowsItTakes()
    {
        QWidget grid;
        auto *layout = new WrapLayout(10, &grid);
        for (int i = 0; i < 6; ++i) {
            auto *tile = new QWidget;
            tile->setFixedSize(100, 50);
            layout->addWidget(tile);
        }
        QCOMPARE(layout->minimumSize(), QSize(100, 50));
        // Three tiles and two gaps take 3 * 100 + 2 * 10 = 320, an exact fit, so six tiles make
        // two rows. One pixel less would leave room for two in a row.
        QCOMPARE(layout->heightForWidth(320), 50 + 10 + 50);
        // One tile per row: six heights and the five gaps between them, 350 in all.
        QCOMPARE(layout->heightForWidth(100), 6 * 50 + 5 * 10);
    }

    // No QR version holds 3000 bytes at level M: the text shows instead, and
    // only size, weight, alignment and colour are its own.
    void qrCodeTooLongShowsTheText()
    {
        QWidget parent;
        QFont family(QStringLiteral("Lato"));
        // Italic and the family are set on the parent so that the checks below can tell inherited
        // font properties from those the text sets itself.
        family.setItalic(true);
        parent.setFont(family);
        const QString link = QStringLiteral("https://zatra.example/") + QString(3000, QLatin1Char('a'));
        auto *view = new QrCodeView(link, &parent);
        view->setFixedSize(150, 150);
        parent.show();
        const auto *text = view->findChild<QLabel *>(QStringLiteral("boldCenteredText"));
        QVERIFY(text && text->isVisible());
        QCOMPARE(text->text(), link);
        // The label covers the whole view, so centring in the label is centring in the view.
        QCOMPARE(text->geometry(), view->rect());
        QCOMPARE(text->alignment(), Qt::AlignCenter);
        QCOMPARE(text->font().weight(), QFont::Bold);
        QCOMPARE(text->font().pixelSize(), 16);
        QCOMPARE(text->font().italic(), true);
        QCOMPARE(text->font().family(), QStringLiteral("Lato"));
        QCOMPARE(text->palette().color(QPalette::WindowText), QColor(Qt::black));
        QVERIFY(!text->wordWrap());

        view->setText(QStringLiteral("https://zatra.example/short"));
        // Checked without running the event loop, so the label must be gone by the time setText
        // returns; a deferred deletion would still be found here.
        QVERIFY(!view->findChild<QLabel *>(QStringLiteral("boldCenteredText")));
    }
};

ZATRA_TEST_MAIN(TstControls)
#include "tst_controls.moc"
