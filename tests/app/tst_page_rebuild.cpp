/*
 * Switches language and routes on a running AppRoot and checks what follows: the open page and two
 * open dialogs show the new language after one turn of the event loop, and the analytics recorder
 * hears the screens in the order they come to the front. init() builds a fresh root for each test
 * function and ends start-up, and cleanup() deletes the root again. The tests go through the
 * router, the navigator and the locale service that this root owns.
 */
#include "analytics/analytics_recorder.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/not_found_page.h"
#include "app/page_for_route.h"
#include "app/router.h"
#include "core/analytics/analytics_service.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"
#include "support/app_root_fixture.h"
#include "support/options.h"
#include "support/test_environment.h"
#include "support/test_main.h"
#include "ui/confirm_dialog.h"
#include "ui/navigator.h"
#include "ui/page_registry.h"
#include "ui/page_scaffold.h"
#include "ui/popup_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

using namespace zatra;
using zatra::test::with;

class TstPageRebuild : public QObject {
    Q_OBJECT

    AppRoot *m_root = nullptr;

    LocaleService &locale() const { return *m_root->localeService(); }

private Q_SLOTS:
    void init()
    {
        m_root = test::freshAppRoot();
        // Until this completer is done the router holds navigation on the start-up page, and
        // go("/nowhere") below would leave the loading screen in place.
        AppRouter::initCompleter().complete();
        // The translation files arrive on the loop's first turns.
        QTRY_COMPARE(locale().translate(QStringLiteral("error_404")), QStringLiteral("Page not found"));
    }

    void cleanup()
    {
        delete m_root;
        m_root = nullptr;
    }

    void pagesAndDialogsShowTheNewLanguageAfterOneTurn()
    {
        m_root->router()->go(QStringLiteral("/nowhere"));
        auto *page = qobject_cast<NotFoundPage *>(m_root->navigator()->topPage());
        QVERIFY(page);
        QCOMPARE(page->titleLabel()->text(), QStringLiteral("Page not found"));

        QList<bool> heard;
        // The popup gets a function that makes its options, so its title can be looked up again in
        // the new language. The confirm dialog gets finished options, and only its default button
        // labels are expected to change.
        auto *popup = new PopupDialog([this, &heard] {
            PopupOptions options;
            options.title = locale().translate(QStringLiteral("error_404"));
            options.checkboxValue = false;
            options.checkboxLabel = QStringLiteral("again");
            options.onCheckboxChanged = [&heard](bool value) { heard.append(value); };
            return options;
        });
        auto *confirm = new ConfirmDialog(with<ConfirmOptions>([](ConfirmOptions &o) {
            o.title = QStringLiteral("Sure?");
            o.showCancel = true;
        }));
        showDialog(popup);
        showDialog(confirm);
        QCOMPARE(popup->dismissButton()->text(), QStringLiteral("OK"));
        // The click moves the checkbox away from its initial false, so that the reset after the
        // language change can be seen.
        QTest::mouseClick(popup->findChild<QCheckBox *>(QStringLiteral("checkbox")), Qt::LeftButton);
        QCOMPARE(heard, QList<bool>{true});

        locale().setLanguage(QStringLiteral("zh_hans"));
        // One call has to be enough: the checks below do not retry.
        QCoreApplication::processEvents();
        QCOMPARE(page->titleLabel()->text(), QStringLiteral("页面不存在"));
        QCOMPARE(page->homeButton()->text(), QStringLiteral("返回首页"));
        QCOMPARE(popup->findChild<QLabel *>(QStringLiteral("popupTitle"))->text(), QStringLiteral("页面不存在"));
        QCOMPARE(popup->dismissButton()->text(), QStringLiteral("好的"));
        QCOMPARE(confirm->confirmButton()->text(), QStringLiteral("确定"));
        QCOMPARE(confirm->cancelButton()->text(), QStringLiteral("取消"));
        // The checkbox starts again from its initial value; the old content is gone.
        QCOMPARE(popup->findChildren<QCheckBox *>().size(), 1);
        QVERIFY(!popup->findChild<QCheckBox *>(QStringLiteral("checkbox"))->isChecked());
        QCOMPARE(QLocale().name(), QStringLiteral("zh_CN"));
        // The dialogs are rebuilt in place, so both still count as open.
        QCOMPARE(m_root->navigator()->modalCount(), 2);
    }

    void screenViewsAreRecordedRouteToRoute()
    {
        locator().registerSingleton<AnalyticsService>(test::await(AnalyticsService::create()));
        auto &recorder = platform::AnalyticsRecorder::instance();
        // The recorder is one shared instance, so only events after this count belong to the test.
        const int before = int(recorder.events().size());
        Router *router = m_root->router();
        router->go(QStringLiteral("/faq"));
        router->push(QStringLiteral("/about"));
        router->pop();
        router->go(QStringLiteral("/home"));
        QStringList screens;
        for (const auto &event : recorder.events().mid(before))
            if (event.name == QLatin1String("screen_view"))
                screens.append(event.parameters.value(QStringLiteral("screen_name")).toString());
        // Going to /faq shows home and then faq on top of it, and the pop shows faq again. The
        // /home route has no name in the table, so its path is recorded instead.
        QCOMPARE(screens, (QStringList{"home", "faq", "about", "faq", "/home"}));
    }
};

ZATRA_TEST_MAIN(TstPageRebuild)
#include "tst_page_rebuild.moc"
