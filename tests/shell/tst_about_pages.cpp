/*
 * Opens the about page and the mobile-app page on a running app root and checks what they show for
 * different users, flags and remote settings. A new PageRig for each test supplies the root, its
 * services and navigation. Settings that shape a page are put in place before it is opened, while
 * later changes go through a notify or a rebuild request. Pages build and rebuild in the event
 * loop, so the first look after such a step waits with QTRY, and the checks behind it compare
 * directly.
 */
#include "account/account_service.h"
#include "app/app_root.h"
#include "app/diagnostics_panel.h"
#include "core/app/app_context.h"
#include "core/config/remote_config.h"
#include "core/l10n/locale_service.h"
#include "routes/route_names.h"
#include "support/app_root_fixture.h"
#include "support/page_rig.h"
#include "support/test_main.h"
#include "ui/page_scaffold.h"
#include "ui/qr_code_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace zatra;
using test::visibleIn;

namespace {

const QString mobileLink = QStringLiteral("https://www.zatra.example/mobile");

} // namespace

// The about page and the mobile-app page on a shown app root.
class TstAboutPages : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PageRig> m_rig;

    // Belongs to the current rig's root, so the reference must not be kept beyond the test.
    // Expected texts are taken from here, which keeps the tests independent of the language in
    // use.
    LocaleService &texts() { return *m_rig->root()->localeService(); }

    QWidget *openMobilePage(const QString &link)
    {
        // Set before the page is opened, so that its first build already sees the link.
        m_rig->setRemote({{QStringLiteral("computer_refer_mobile"), link}});
        return m_rig->open(route_names::refer);
    }

public:
    // A request's 30 s limit becomes 3 s, which a busy machine meets.
    TstAboutPages() { qputenv("ZATRA_TIME_SCALE", "0.1"); }

private Q_SLOTS:
    // A failed start ends init at once with the rig's own error text, and the test function is
    // then not run.
    void init()
    {
        m_rig = std::make_unique<test::PageRig>(test::RigPages::shell);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        RemoteState::appReviewMode = false;
    }

    void cleanup()
    {
        // The review flag is a static and outlives the rig, so destroying the rig does not clear
        // it. Cleanup also runs after a failed test, which keeps review mode from leaking into the
        // next one.
        m_rig.reset();
        RemoteState::appReviewMode = false;
    }

    void aboutPageShowsTheCheckOutsideReviewMode_data()
    {
        QTest::addColumn<bool>("reviewMode");
        QTest::newRow("ordinary") << false;
        QTest::newRow("review mode") << true;
    }

    void aboutPageShowsTheCheckOutsideReviewMode()
    {
        QFETCH(bool, reviewMode);
        // Set after init has cleared it and before the page is opened, so the page is built under
        // the row's mode.
        RemoteState::appReviewMode = reviewMode;
        QWidget *about = m_rig->open(route_names::about);
        QVERIFY(about);
        QCOMPARE(about->objectName(), QStringLiteral("AboutPage"));
        // Waits until the page has been built; the labels and the button checked next are then
        // expected to be there as well.
        QTRY_COMPARE(visibleIn<QLabel>(about, QStringLiteral("aboutVersion")).size(), 1);
        QCOMPARE(visibleIn<QLabel>(about, QStringLiteral("aboutVersion")).first()->text(),
                 texts().translate(QStringLiteral("version_current"), {{QStringLiteral("version"), AppConfig::appVersion()}}));
        QCOMPARE(visibleIn<QLabel>(about, QStringLiteral("aboutIntent")).size(), 1);
        // The button is what differs between the rows: one outside review mode, none in it. The
        // version and the intent text appear in both.
        QCOMPARE(visibleIn<QPushButton>(about, QStringLiteral("updateCheckButton")).size(), reviewMode ? 0 : 1);
        // No title and no brand icon in the bar.
        QCOMPARE(static_cast<PageScaffold *>(about)->titleLabel()->text(), QString());
        // findChildren also returns hidden widgets, so the icon must not exist at all.
        QVERIFY(about->findChildren<QLabel *>(QStringLiteral("brandIcon")).isEmpty());
    }

    // The panel follows the user's roles while the page is open.
    void diagnosticsPanelOnlyForAdministrators()
    {
        QWidget *about = m_rig->open(route_names::about);
        AccountService *account = m_rig->root()->accountService();
        User user = test::signedInUser();
        // Stores the user first and then emits the signal by hand, so whoever listens reads the
        // new roles.
        const auto notifyWith = [account](const User &user) {
            account->setUser(user);
            Q_EMIT account->changed();
        };
        notifyWith(user);
        // The rebuild after the notify runs in the loop's next turn.
        zatra::test::expectNothingFor(2000, "the panel for a user without the admin role");
        QVERIFY(about->findChildren<DiagnosticsPanel *>().isEmpty());

        // The admin role stands second beside another one, so the page has to look through the
        // list and not just at its first entry.
        user.roles = {QStringLiteral("vip"), QStringLiteral("admin")};
        notifyWith(user);
        QTRY_COMPARE(visibleIn<DiagnosticsPanel>(about, {}).size(), 1);
        // A QPointer turns null when its object is deleted, which the last check of this test
        // relies on.
        const QPointer<DiagnosticsPanel> panel = visibleIn<DiagnosticsPanel>(about, {}).first();
        notifyWith(user);
        zatra::test::expectNothingFor(2000, "a second panel after another notify");
        // Compares the list with the remembered panel, which finds both a second panel and a first
        // one that was replaced by a new object.
        QCOMPARE(about->findChildren<DiagnosticsPanel *>(), QList<DiagnosticsPanel *>{panel.data()});

        user.roles.clear();
        notifyWith(user);
        // Losing the role must delete the panel; one that was merely hidden would leave the
        // pointer set.
        QTRY_VERIFY(!panel);
    }

    void mobilePageOffersTheLinkToCopy()
    {
        QWidget *page = openMobilePage(mobileLink);
        QVERIFY(page);
        QCOMPARE(static_cast<PageScaffold *>(page)->titleLabel()->text(), texts().translate(QStringLiteral("computer_refer_mobile")));
        QLineEdit *field = page->findChild<QLineEdit *>(QStringLiteral("mobileAppLink"));
        // Focus may arrive some time after the page opens, so it is waited for.
        QTRY_VERIFY(field->hasFocus());
        QVERIFY(field->isReadOnly());
        QCOMPARE(field->text(), mobileLink);
        QCOMPARE(visibleIn<QrCodeView>(page, QStringLiteral("mobileAppCode")).size(), 1);
        QVERIFY(visibleIn<QLabel>(page, QStringLiteral("boldCenteredText")).isEmpty());

        // Puts a known other text on the clipboard, so that a link left there earlier cannot make
        // the check pass.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"), QClipboard::Clipboard);
        visibleIn<QPushButton>(page, QStringLiteral("copyLinkButton")).first()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), mobileLink);
        // The message is looked for under the app root and not under the page.
        QTRY_COMPARE(visibleIn<QLabel>(m_rig->root(), QStringLiteral("snackText")).size(), 1);
        QCOMPARE(visibleIn<QLabel>(m_rig->root(), QStringLiteral("snackText")).first()->text(),
                 texts().translate(QStringLiteral("clipboard_copied"), {{QStringLiteral("text"), mobileLink}}));
        // The comparison above takes its expected text from the same translation, so it would also
        // pass if the link were never filled in. This check finds that case.
        QVERIFY(visibleIn<QLabel>(m_rig->root(), QStringLiteral("snackText")).first()->text().endsWith(mobileLink));

        // A rebuild puts the configured link back.
        field->setText(QStringLiteral("changed"));
        // Read-only stops typing, not setText, so the field does hold "changed" here. The check
        // goes on using the old pointer, so the rebuild has to refresh this same field and not
        // make a new one.
        static_cast<PageBase *>(page)->requestRebuild();
        QTRY_COMPARE(field->text(), mobileLink);
    }

    void mobilePageWithoutALinkShowsOnlyText_data()
    {
        QTest::addColumn<bool>("absent");
        QTest::newRow("absent") << true;
        QTest::newRow("empty") << false;
    }

    void mobilePageWithoutALinkShowsOnlyText()
    {
        QFETCH(bool, absent);
        // Removes the key in case the rig's configuration already has one. This row opens the page
        // directly, because openMobilePage would put the key back, though with an empty value.
        if (absent) appConfig().remoteConfig.remove(QStringLiteral("computer_refer_mobile"));
        QWidget *page = absent ? m_rig->open(route_names::refer) : openMobilePage(QString());
        QVERIFY(page);
        QTRY_COMPARE(visibleIn<QLabel>(page, QStringLiteral("mobileAppBody")).size(), 1);
        QCOMPARE(visibleIn<QLabel>(page, QStringLiteral("mobileAppBody")).first()->text(),
                 texts().translate(QStringLiteral("refer_computer_body")));
        // With no link to offer, the code square, the field and the button must all be out of
        // sight, leaving the body text.
        QVERIFY(visibleIn<QWidget>(page, QStringLiteral("mobileAppCodeSquare")).isEmpty());
        QVERIFY(visibleIn<QLineEdit>(page, QStringLiteral("mobileAppLink")).isEmpty());
        QVERIFY(visibleIn<QPushButton>(page, QStringLiteral("copyLinkButton")).isEmpty());
    }

    // Longer than any QR version holds: the square shows the text, field and button stay.
    void mobilePageLinkTooLongForACode()
    {
        // The prefix has 18 characters, so the link has 3018, above the 2953 bytes that the
        // largest QR code can hold. Its lower-case letters rule out the denser alphanumeric mode,
        // which would have had room.
        const QString link = QStringLiteral("https://m.example/") + QString(3000, QLatin1Char('x'));
        QWidget *page = openMobilePage(link);
        QVERIFY(page);
        QTRY_COMPARE(visibleIn<QLabel>(page, QStringLiteral("boldCenteredText")).size(), 1);
        QLabel *fallback = visibleIn<QLabel>(page, QStringLiteral("boldCenteredText")).first();
        QCOMPARE(fallback->text(), link);
        // The same label name could occur elsewhere on the page, so this makes sure that the text
        // stands inside the square meant for the code.
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("mobileAppCodeSquare"))->isAncestorOf(fallback));
        QCOMPARE(visibleIn<QLineEdit>(page, QStringLiteral("mobileAppLink")).size(), 1);
        QCOMPARE(visibleIn<QPushButton>(page, QStringLiteral("copyLinkButton")).size(), 1);
    }
};

ZATRA_TEST_MAIN(TstAboutPages)
#include "tst_about_pages.moc"
