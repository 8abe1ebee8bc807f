#pragma once

#include "ui/view_services.h"

#include <QPointer>
#include <QWidget>

namespace zatra {

class AccessService;
class AccountService;
class LocaleService;
class Navigator;
class NodeService;
class PlanService;
class Router;

// The app's root view: the view-tree services, the app frame (theme, title,
// locale) and the router over the one root navigator.
class AppRoot : public QWidget, public ViewServiceProvider {
    Q_OBJECT
public:
    explicit AppRoot(QWidget *parent = nullptr);
    ~AppRoot() override;

    // None until the app root exists.
    static AppRoot *instance();
    // The app root above context, else the app root.
    static AppRoot *of(const QWidget *context);
    // The LocaleService of context's view tree, else of the app root; before
    // there is one, a stand-alone service.
    static LocaleService &locale(const QWidget *context = nullptr);

    // Each service is made on first read and lives as long as the root.
    LocaleService *localeService();
    AccountService *accountService();
    NodeService *nodeService();
    PlanService *planService();
    AccessService *accessService();

    QObject *viewService(const QMetaObject &type) override;

    Navigator *navigator() const { return m_navigator; }
    Router *router() const { return m_router; }

    QSize sizeHint() const override { return {420, 720}; }

private:
    void applyFrame();

    Navigator *m_navigator = nullptr;
    Router *m_router = nullptr;
    QPointer<LocaleService> m_locale;
    QPointer<AccountService> m_account;
    QPointer<NodeService> m_nodes;
    QPointer<PlanService> m_plans;
    QPointer<AccessService> m_accesses;
};

// Makes the app's root view and hands it to the engine.
void runAppRoot();

} // namespace zatra
