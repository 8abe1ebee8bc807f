#include "account/account_page_arguments.h"
#include "account/account_service.h"
#include "app/app_root.h"
#include "connection/connection_page_arguments.h"
#include "core/l10n/locale_service.h"
#include "routes/route_names.h"
#include "shell/shell_page_arguments.h"
#include "support/page_rig.h"
#include "support/test_main.h"
#include "ui/navigator.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>

using namespace zatra;

namespace {

constexpr int windowWidth = 420;

// The visible widgets of page whose right edge lies past the window's, named for the failure text.
QStringList pastTheRightEdge(const QWidget *page)
{
    const QWidget *window = page->window();
    QStringList offenders;
    for (const QWidget *widget : page->findChildren<QWidget *>()) {
        if (!widget->isVisible() || widget->isWindow()) continue;
        const int right = widget->mapTo(window, QPoint(widget->width(), 0)).x();
        if (right > windowWidth)
            offenders.append(
                QStringLiteral("%1 %2 at %3").arg(QLatin1String(widget->metaObject()->className()), widget->objectName()).arg(right));
    }
    return offenders;
}

// A desktop theme's colours, distinct enough that any of them left on a widget shows.
const QColor desktopText(0xFA, 0xFB, 0xFC);
const QColor desktopWindow(0x30, 0x31, 0x32);

QPalette darkDesktopPalette()
{
    QPalette dark(desktopWindow, desktopWindow);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) dark.setColor(role, desktopText);
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button}) dark.setColor(role, desktopWindow);
    return dark;
}

// The widgets below root (root included) that show a colour of the desktop's palette.
QStringList inDesktopColours(QWidget *root)
{
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    QStringList found;
    for (const QWidget *widget : std::as_const(widgets)) {
        if (!widget->isVisible()) continue;
        const QPalette &palette = widget->palette();
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::Window, QPalette::Base}) {
            const QColor colour = palette.color(role);
            if (colour != desktopText && colour != desktopWindow) continue;
            found.append(QStringLiteral("%1 %2").arg(QLatin1String(widget->metaObject()->className()), widget->objectName()));
            break;
        }
    }
    return found;
}

} // namespace

// Every page as a user opens it, in a 420 x 720 window, against the demo
// service: nothing reaches past the window's right edge, no scroll view can
// scroll sideways, and a dark desktop theme leaves none of its colours.
class TstPageLook : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void noPageIsWiderThanTheWindow_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QVariantMap>("extra");
        QTest::addColumn<QString>("token"); // empty: a visitor
        QTest::addColumn<QString>("shown"); // an object name to wait for; empty: the page alone

        const QString admin = QStringLiteral("demo-admin");
        const QVariantMap passSet{{"type", "pass_set"}, {"name", "new@zatra.example"}};
        struct Row {
            const char *name;
            QString route;
            QVariantMap extra;
            QString token;
            QString shown;
        };
        const QList<Row> rows{
            {"sign in", route_names::login, {}, {}, {}},
            {"create your account", route_names::code, {}, {}, {}},
            {"new password, entry", route_names::code, {{"type", "pass_set"}}, {}, {}},
            {"register, code", route_names::registration, {{"type", "register"}, {"name", "someone@example.com"}}, {}, {}},
            {"new password, code", route_names::registration, passSet, {}, {}},
            {"account", route_names::account, {}, admin, {}},
            {"devices", route_names::unbind, {}, admin, QStringLiteral("deviceCell")},
            {"referral", route_names::refer, {}, admin, {}},
            {"points history", route_names::shareHistory, {}, admin, {}},
            {"contact", route_names::contact, {}, admin, QStringLiteral("contactCell")},
            {"settings", route_names::setting, {}, admin, {}},
            {"languages", route_names::languages, {}, admin, {}},
            {"country", route_names::country, {}, admin, {}},
            {"about with diagnostics", route_names::about, {}, admin, QStringLiteral("hostRow")},
            {"nodes", route_names::nodes, {}, admin, {}},
        };
        for (const char *language : {"en", "zh_hans"})
            for (const Row &row : rows) QTest::addRow("%s, %s", language, row.name) << row.route << row.extra << row.token << row.shown;
    }

    void noPageIsWiderThanTheWindow()
    {
        QFETCH(QString, route);
        QFETCH(QVariantMap, extra);
        QFETCH(QString, token);
        QFETCH(QString, shown);
        const QString language = QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(','), 0, 0);
        test::PageRig rig(test::RigPages::account);
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        registerShellPages();
        registerConnectionPages();
        rig.root()->localeService()->setLanguage(language);
        // The page with its real texts, not the keys shown while the translations load.
        QTRY_VERIFY(rig.root()->localeService()->translate(QStringLiteral("password")) != QLatin1String("password"));
        if (!token.isEmpty()) QVERIFY(rig.signInAs(token));
        QCOMPARE(rig.root()->width(), windowWidth);

        QWidget *page = rig.open(route, extra);
        QVERIFY(page);
        // The row's own page, not the one a misspelt route shows.
        QCOMPARE_NE(page->objectName(), page_names::notFoundPage);
        if (!shown.isEmpty()) QVERIFY(test::waitUntil([&] { return page->findChild<QWidget *>(shown) != nullptr; }));
        // Laid out with what it shows.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();

        // Once its layouts have run (a loaded machine may be behind): a real overflow stays.
        test::waitUntil([&] { return pastTheRightEdge(page).isEmpty(); });
        const QStringList offenders = pastTheRightEdge(page);
        QVERIFY2(offenders.isEmpty(), qPrintable(offenders.join(QStringLiteral("; "))));
        for (const QScrollArea *scroll : page->findChildren<QScrollArea *>()) {
            if (!scroll->isVisible()) continue;
            QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
            // What the content needs at least fits, whenever its layout runs.
            if (const QWidget *content = scroll->widget())
                QVERIFY2(content->minimumSizeHint().width() <= scroll->viewport()->width(),
                         qPrintable(QStringLiteral("%1 needs %2").arg(content->objectName()).arg(content->minimumSizeHint().width())));
        }
    }

    void aDarkDesktopThemeLeavesTheAppsColours_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("shown");
        QTest::newRow("sign in") << "login" << QString() << QString();
        QTest::newRow("settings") << "setting"
                                  << "demo-signed-in" << QString();
        QTest::newRow("country") << "country"
                                 << "demo-signed-in" << QString();
        QTest::newRow("languages") << "languages"
                                   << "demo-signed-in" << QString();
        QTest::newRow("account") << "account"
                                 << "demo-new-user" << QString();
    }

    void aDarkDesktopThemeLeavesTheAppsColours()
    {
        QFETCH(QString, route);
        QFETCH(QString, token);
        // As a desktop theme sets them: for the application and for classes of its own.
        QApplication::setPalette(darkDesktopPalette());
        for (const char *className : {"QLabel", "QAbstractItemView", "QLineEdit", "QMenu"})
            QApplication::setPalette(darkDesktopPalette(), className);
        test::PageRig rig(test::RigPages::account);
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        registerShellPages();
        registerConnectionPages();
        if (!token.isEmpty()) QVERIFY(rig.signInAs(token));

        QWidget *page = rig.open(route);
        QVERIFY(page);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        QStringList found = inDesktopColours(rig.root());
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral("; "))));
        // A window of its own, as a popup menu is.
        QMenu popup;
        popup.addAction(QStringLiteral("entry"));
        popup.popup(QPoint(10, 10));
        QVERIFY(QTest::qWaitForWindowExposed(&popup));
        found = inDesktopColours(&popup);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral("; "))));
    }
};

ZATRA_TEST_MAIN(TstPageLook)
#include "tst_page_look.moc"
