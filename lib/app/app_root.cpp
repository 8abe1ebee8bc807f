/*
 * Builds the root widget with its navigator and router, and owns the services that pages read.
 * Services are made on first request as children of the root; pages find them through of, locale
 * or viewService. The constructor sets up the frame and the app links before it opens "/init", and
 * the destructor removes the pages before the services. The latest root made is the one instance
 * returns.
 */
#include "app/app_root.h"

#include "account/access_service.h"
#include "account/account_service.h"
#include "account/plan_service.h"
#include "app/app_links.h"
#include "app/app_router.h"
#include "app/router.h"
#include "connection/account_reactions.h"
#include "connection/node_service.h"
#include "core/analytics/analytics_service.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"
#include "engine/engine.h"
#include "shell/account_reactions.h"
#include "ui/app_theme.h"
#include "ui/navigator.h"

#include <QVBoxLayout>

namespace zatra {
namespace {

QPointer<AppRoot> &currentRoot()
{
    static QPointer<AppRoot> root;
    return root;
}

// Reports each page that comes on top as a screen view; unnamed routes by their path.
class ScreenViewObserver : public NavigatorObserver {
public:
    void didPush(const RouteInfo &route, const std::optional<RouteInfo> &) override { report(route); }
    void didReplace(const RouteInfo &route, const std::optional<RouteInfo> &) override { report(route); }
    void didPop(const RouteInfo &, const std::optional<RouteInfo> &previous) override
    {
        // When the last page goes there is nothing beneath it to report.
        if (previous) report(*previous);
    }

private:
    static void report(const RouteInfo &route)
    {
        // Pages shown before analytics is ready go unreported; they are not kept for later.
        if (!locator().isReadyNow<AnalyticsService>()) return;
        locator().get<AnalyticsService>()->analyticsObserver().didShowRoute(route.name.value_or(route.matchedPath));
    }
};

// Makes the service on first use. If it has been destroyed the QPointer is null, and the next call
// makes a new one.
template<typename Service>
Service *lazily(QPointer<Service> &slot, QObject *owner)
{
    if (!slot) slot = new Service(owner);
    return slot;
}

} // namespace

AppRoot::AppRoot(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AppRoot"));
    // Set first, so that code run by the rest of the constructor already finds this root through
    // instance.
    currentRoot() = this;
    applyAppTheme(this);

    m_navigator = new Navigator(this, true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigator);
    // Static, so the observer outlives the navigator that is given its address. It holds no state,
    // so several roots can share it.
    static ScreenViewObserver screenViews;
    m_navigator->addObserver(&screenViews);
    m_router = new Router(m_navigator, this);

    // The frame reads the locale at once, so it exists from the first frame.
    connect(localeService(), &LocaleService::changed, this, &AppRoot::applyFrame);
    // The signal tells of later changes only; the current language is applied by hand.
    applyFrame();

    // Comes before the first page, so the launch link is already recorded when start-up begins.
    setUpAppLinks(this);
    m_router->go(QStringLiteral("/init"));
}

// The services are children of this widget, and Qt deletes remaining children after this body has
// run. Deleting the navigator here is what puts the pages ahead of them.
AppRoot::~AppRoot()
{
    // Pages go first, while the services they read still stand.
    delete m_navigator;
    m_navigator = nullptr;
    // A root made later may hold the place by now, and must keep it.
    if (currentRoot() == this) currentRoot() = nullptr;
}

AppRoot *AppRoot::instance() { return currentRoot(); }

// Walks up the parents, and falls back to the current root for a null context or a widget outside
// the root's tree. The result is null when no root stands.
AppRoot *AppRoot::of(const QWidget *context)
{
    for (const QWidget *widget = context; widget; widget = widget->parentWidget())
        if (auto *root = qobject_cast<AppRoot *>(const_cast<QWidget *>(widget))) return root;
    return instance();
}

// Gives a service even without a root, so callers need no null test.
LocaleService &AppRoot::locale(const QWidget *context)
{
    if (AppRoot *root = of(context)) return *root->localeService();
    return localeServiceOf();
}

LocaleService *AppRoot::localeService() { return lazily(m_locale, this); }
AccountService *AppRoot::accountService()
{
    // Not made through lazily, because the followers must be attached once, when the service is
    // made. The member is set before they run, so a follower that asks for the account service
    // gets this one and not a second.
    if (m_account) return m_account;
    // Followed before the stored user, which waits for the keyring, is set.
    m_account = new AccountService(this);
    followAccountInConnection(*m_account);
    followAccountInShell(*m_account);
    return m_account;
}
NodeService *AppRoot::nodeService() { return lazily(m_nodes, this); }
PlanService *AppRoot::planService() { return lazily(m_plans, this); }
AccessService *AppRoot::accessService() { return lazily(m_accesses, this); }

// Compares the addresses of the meta objects, so a type matches only itself, not a base or derived
// class. Asking for a listed service makes it if need be; other types give null.
QObject *AppRoot::viewService(const QMetaObject &type)
{
    using Read = QObject *(*)(AppRoot &);
    static const std::pair<const QMetaObject *, Read> services[] = {
        {&LocaleService::staticMetaObject, [](AppRoot &root) -> QObject * { return root.localeService(); }},
        {&AccountService::staticMetaObject, [](AppRoot &root) -> QObject * { return root.accountService(); }},
        {&NodeService::staticMetaObject, [](AppRoot &root) -> QObject * { return root.nodeService(); }},
        {&PlanService::staticMetaObject, [](AppRoot &root) -> QObject * { return root.planService(); }},
        {&AccessService::staticMetaObject, [](AppRoot &root) -> QObject * { return root.accessService(); }},
    };
    for (const auto &[serviceType, read] : services)
        if (serviceType == &type) return read(*this);
    return nullptr;
}

// Runs once in the constructor and again at each change of language.
void AppRoot::applyFrame()
{
    LocaleService *locale = localeService();
    setWindowTitle(locale->appDisplayName());
    setLocale(locale->currentLocale());
    // Number and date texts made outside the view tree follow the language too.
    QLocale::setDefault(locale->currentLocale());
}

// The root is complete, with "/init" already requested, before the engine receives it.
void runAppRoot()
{
    auto *root = new AppRoot;
    engine::Engine::instance().setRootView(root);
}

} // namespace zatra
