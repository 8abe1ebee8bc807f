/*
 * Drives the backup-domain card from its opening to the file on disk, and checks where the address
 * it shows comes from. Every test starts from the fresh app root that init builds. The save tests
 * point Downloads below HOME, put an address into the remote configuration, open the card and
 * click its save button. The outcome is then read from three sides: the logged event, the snack
 * bar and the files found. A successful save closes the dialog; a failed one leaves it open and
 * the files as they were. Files below HOME and the settings variable outlive a test, so cleanup
 * removes them.
 */
#include "analytics/analytics_recorder.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/app_seams.h"
#include "app/router.h"
#include "base/install_settings.h"
#include "core/app/app_context.h"
#include "core/app/startup.h"
#include "core/l10n/locale_service.h"
#include "shell/backup_domain.h"
#include "support/app_root_fixture.h"
#include "support/placeholder_page.h"
#include "support/qr_image_check.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "support/top_modal.h"
#include "ui/links.h"
#include "ui/navigator.h"
#include "ui/page_registry.h"
#include "ui/popup_dialog.h"
#include "ui/qr_code_view.h"
#include "ui/qr_image_saver.h"

#include <QDirIterator>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <csignal>

#include <sys/resource.h>

using namespace zatra;

namespace {

// The snack bar text expected in savesTheCardIntoDownloads spells this name out again, so the two
// change together.
const QString fileName = QStringLiteral("zatra_backup_qr_code.png");

// Every file of that name below the private HOME, and one in the temporary folder.
QStringList savedImages()
{
    QStringList found;
    // Searching all of HOME rather than just Downloads also finds a copy that landed in the wrong
    // folder.
    QDirIterator it(qEnvironmentVariable("HOME"), {fileName}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) found.append(it.next());
    const QString temporary = QDir::tempPath() + QLatin1Char('/') + fileName;
    if (QFile::exists(temporary)) found.append(temporary);
    return found;
}

// Counts over everything the recorder holds, not since the last call. The tests expect 1 after
// their first save, so the recorder must hold no such event when a test starts.
int savesLogged()
{
    int count = 0;
    for (const auto &event : platform::AnalyticsRecorder::instance().events())
        if (event.name == QLatin1String("save_backup_domain")) ++count;
    return count;
}

} // namespace

// The backup-domain card over a shown app root, opened through navigateTo
// as the menus do, saving into a Downloads folder below the test's own HOME.
class TstBackupDomain : public QObject {
    Q_OBJECT

    AppRoot *m_root = nullptr;

    Navigator *navigator() const { return m_root->navigator(); }

    // Gives null both when no dialog comes up and when the top one is some other popup, so callers
    // verify the result before they use it.
    PopupDialog *openCard()
    {
        navigateTo(QStringLiteral("backupDomain"), navigator());
        auto *dialog = test::waitForTopModal<PopupDialog>(navigator());
        return dialog && dialog->objectName() == QLatin1String("BackupDomainDialog") ? dialog : nullptr;
    }

    static QWidget *capture(const PopupDialog *dialog) { return dialog->findChild<QWidget *>(QStringLiteral("backupCapture")); }

    // The click is handled before mouseClick returns. Callers rely on that: they read the log
    // without waiting, and the full-disk test lifts its file size limit right after this call.
    static void tapSave(const PopupDialog *dialog)
    {
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("backupSaveButton")), Qt::LeftButton);
    }

    QString notSavedText() const { return m_root->localeService()->translate(QStringLiteral("qr_code_save_failed")); }

    QWidget *snackBar() const { return navigator()->findChild<QWidget *>(QStringLiteral("snackBar"), Qt::FindDirectChildrenOnly); }

private Q_SLOTS:
    void init()
    {
        m_root = test::freshAppRoot();
        test::await(registerServices());
        installAppSeamsAndPages();
        // Stand-ins for the pages: only the card is under test.
        test::usePlaceholderPages();
        AppRouter::initCompleter().complete();
        m_root->router()->go(QStringLiteral("/"));
        QTRY_COMPARE(navigator()->pageCount(), 1);
        // The texts of the app's files arrive a turn of the event loop after the root.
        QTRY_COMPARE(m_root->localeService()->translate(QStringLiteral("popup_dismiss")), QStringLiteral("OK"));
    }

    void cleanup()
    {
        delete m_root;
        m_root = nullptr;
        // A leftover image or plain file would show up in the next test's savedImages or stand in
        // the way of its folders.
        QDir(qEnvironmentVariable("HOME") + QStringLiteral("/saved")).removeRecursively();
        QFile::remove(qEnvironmentVariable("HOME") + QStringLiteral("/plain-file"));
        // Unset before the reload, because the reload is what makes a change of the variable
        // count.
        qunsetenv("ZATRA_SETTINGS");
        platform::InstallSettings::reload();
    }

    // The second save, of another address, replaces the first file.
    void savesTheCardIntoDownloads()
    {
        QVERIFY(test::useDownloads(QStringLiteral("saved/Downloads")));
        const QString folder = qEnvironmentVariable("HOME") + QStringLiteral("/saved/Downloads");
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), folder);
        int saves = 0;
        // Both rounds write the same file name, and the picture is decoded each time, so a second
        // save that left the first image in place would fail on its address.
        for (const QString &domain : {QStringLiteral("https://mirror.zatra.example"), QStringLiteral("https://b.zatra.example/other")}) {
            appConfig().remoteConfig.insert(QStringLiteral("backup_domain"), domain);
            PopupDialog *dialog = openCard();
            QVERIFY(dialog);
            const QWidget *area = capture(dialog);
            const QWidget *code = area->findChild<QrCodeView *>();
            QVERIFY(code && code->isVisible());
            // Measured before the tap, in the coordinates of the captured area: a successful save
            // closes the dialog, and its widgets need not exist afterwards.
            const QRectF codeArea(code->mapTo(area, QPoint(0, 0)), code->size());
            const QSize areaSize = area->size();

            tapSave(dialog);
            QCOMPARE(savesLogged(), ++saves);
            QTRY_COMPARE(navigator()->modalCount(), 0);
            QVERIFY(snackBar());
            QCOMPARE(snackBar()->findChild<QLabel *>(QStringLiteral("snackText"))->text(),
                     QStringLiteral("Saved to Downloads as zatra_backup_qr_code.png."));

            // An exact list, so it also fails on a second copy elsewhere below HOME or one left in
            // the temporary folder.
            QCOMPARE(savedImages(), QStringList{folder + QLatin1Char('/') + fileName});
            QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{fileName});
            QImage image(folder + QLatin1Char('/') + fileName, "PNG");
            QVERIFY(!image.isNull());
            // The whole white area, at the screen's pixel ratio.
            const double ratio = double(image.width()) / areaSize.width();
            // The ratio is taken from the widths and must hold for the heights too. An area of 300
            // by 400 saved 600 pixels wide gives 2, so the image has to be 800 high.
            QCOMPARE(image.height(), qRound(areaSize.height() * ratio));
            // codeArea is in widget units and the image in device pixels; the ratio set on the
            // image relates the two.
            image.setDevicePixelRatio(ratio);
            QVERIFY(test::showsCodeOf(image, codeArea, domain));
            // QColor's comparison includes alpha, so a transparent margin fails here as well as a
            // coloured one.
            QCOMPARE(image.pixelColor(1, 1), QColor(Qt::white));
        }
    }

    void addressComesFromTheServerElseTheSetting_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QString>("shown");
        QTest::newRow("configured") << true << QStringLiteral("https://mirror.zatra.example");
        QTest::newRow("setting") << false << QStringLiteral("https://backup.installation.example");
    }

    void addressComesFromTheServerElseTheSetting()
    {
        QFETCH(bool, configured);
        QFETCH(QString, shown);
        QTemporaryFile settings;
        QVERIFY(settings.open());
        settings.write(
            QJsonDocument(QJsonObject{{QStringLiteral("backupDomain"), QStringLiteral("https://backup.installation.example")}}).toJson());
        // Closing flushes the text to disk before the reload reads it. The file itself stays until
        // the QTemporaryFile goes out of scope at the end of the test.
        settings.close();
        qputenv("ZATRA_SETTINGS", settings.fileName().toLocal8Bit());
        platform::InstallSettings::reload();
        // The "setting" row inserts nothing and so needs a remote configuration without a
        // backup_domain. In the other row both sources hold an address and the server's wins.
        if (configured) appConfig().remoteConfig.insert(QStringLiteral("backup_domain"), shown);
        QCOMPARE(backupDomain(), shown);
    }

    // user-dirs.dirs names a folder below a regular file, which no one can create.
    void downloadsThatCannotBeMadeSaveNothing()
    {
        QFile plain(qEnvironmentVariable("HOME") + QStringLiteral("/plain-file"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QVERIFY(test::useDownloads(QStringLiteral("plain-file/Downloads")));
        appConfig().remoteConfig.insert(QStringLiteral("backup_domain"), QStringLiteral("https://mirror.zatra.example"));
        PopupDialog *dialog = openCard();
        QVERIFY(dialog);

        tapSave(dialog);
        // The event records the tap, not its success: it is logged although nothing is saved.
        QCOMPARE(savesLogged(), 1);
        QCOMPARE(savedImages(), QStringList{});
        QVERIFY(snackBar());
        QCOMPARE(snackBar()->findChild<QLabel *>(QStringLiteral("snackText"))->text(), notSavedText());
        QCOMPARE(navigator()->modalCount(), 1);
    }

    void aWriteThatFailsSaysSoAndKeepsWhatWasThere_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("the disk is full") << "full";
        QTest::newRow("a link of that name in Downloads") << "link";
    }

    void aWriteThatFailsSaysSoAndKeepsWhatWasThere()
    {
        QFETCH(QString, setup);
        QVERIFY(test::useDownloads(QStringLiteral("saved/Downloads")));
        const QString folder = qEnvironmentVariable("HOME") + QStringLiteral("/saved/Downloads");
        QVERIFY(QDir().mkpath(folder));
        const QString image = folder + QLatin1Char('/') + fileName;
        // The file whose content must survive: the earlier image itself when the disk is full, or
        // the link's target, outside Downloads, when the name is taken by a link.
        const QString kept = setup == QLatin1String("link") ? qEnvironmentVariable("HOME") + QStringLiteral("/saved/target") : image;
        QFile before(kept);
        QVERIFY(before.open(QIODevice::WriteOnly));
        before.write("what was there");
        before.close();
        if (setup == QLatin1String("link")) QVERIFY(QFile::link(kept, image));
        appConfig().remoteConfig.insert(QStringLiteral("backup_domain"), QStringLiteral("https://mirror.zatra.example"));
        PopupDialog *dialog = openCard();
        QVERIFY(dialog);

        // A full disk as the write sees it: no file may grow past a few bytes while the save runs.
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Growing a file past the limit raises SIGXFSZ, which ends the process by default.
        // Ignored, it lets the write fail with an error that the save can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (setup == QLatin1String("full")) {
            // Only the soft limit drops to 64 bytes. The hard limit stays, so the process may
            // raise the soft one again without privileges. The 14 bytes already in the file fit
            // below it.
            const rlimit tiny{64, saved.rlim_max};
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
        }
        // The limit covers the whole process, test log included, so the checks wait until it is
        // lifted; a failing one would return at once and leave it in force.
        tapSave(dialog);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        QFile after(kept);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), QByteArray("what was there"));
        QCOMPARE(QFileInfo(image).isSymLink(), setup == QLatin1String("link"));
        // Hidden and System widen the listing to dot files and broken links, so a partly written
        // helper file left behind would be noticed.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden), QStringList{fileName});
        QVERIFY(snackBar());
        QCOMPARE(snackBar()->findChild<QLabel *>(QStringLiteral("snackText"))->text(), notSavedText());
        QCOMPARE(navigator()->modalCount(), 1);
    }

    void nothingToCaptureGivesNoImage()
    {
        auto *shown = new QWidget(m_root);
        shown->setGeometry(0, 0, 40, 30);
        shown->show();
        auto *empty = new QWidget(m_root);
        empty->setGeometry(0, 0, 0, 30);
        empty->show();
        auto *hidden = new QWidget(m_root);
        // Never shown: a child added to a parent that is already visible stays hidden until show()
        // is called. Its size matches the first widget's, so visibility alone makes the
        // difference.
        hidden->setGeometry(0, 0, 40, 30);

        const std::optional<QByteArray> png = renderBoundaryPng(shown);
        QVERIFY(png);
        // The image is in device pixels: at a ratio of 1.5 the 40 units give 60.
        QCOMPARE(QImage::fromData(*png, "PNG").width(), qRound(40 * shown->devicePixelRatioF()));
        QVERIFY(!renderBoundaryPng(empty));
        QVERIFY(!renderBoundaryPng(hidden));
        QVERIFY(!renderBoundaryPng(nullptr));
    }
};

ZATRA_TEST_MAIN(TstBackupDomain)
#include "tst_backup_domain.moc"
