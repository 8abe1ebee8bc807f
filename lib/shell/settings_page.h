#pragma once

#include "ui/page_scaffold.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

#include <memory>

namespace zatra {

class SettingTile;
class TunnelService;

// The page of route "setting": the routing mode (only while the native core
// library is missing), the language, the country and the device list, one
// card each. Rebuilds when the language, the country or the tunnel's routing
// mode changes.
class SettingsPage : public PageScaffold {
    Q_OBJECT
public:
    explicit SettingsPage(QWidget *parent = nullptr);

    // Stores the routing mode (the page shows it at once), waits for the
    // tunnel's routing calls, then logs "global_mode_change".
    static QCoro::Task<> onRoutingModeChanged(std::shared_ptr<TunnelService> tunnel, bool global);

protected:
    void rebuildPage() override;

private:
    SettingsPage(QWidget *column, QWidget *parent);
    void routingSwitched(bool global);
    // The tip after a routing change; its "not_show_again" box stores "hideRouteModeTip" at once.
    QCoro::Task<> routingModeTipDialog();
    void setHideRouteModeTip(bool hide);

    std::shared_ptr<TunnelService> m_tunnel;
    bool m_hideRouteModeTip = false;
    SettingTile *m_routing = nullptr;
    SettingTile *m_language;
    SettingTile *m_country;
    SettingTile *m_devices;
};

} // namespace zatra
