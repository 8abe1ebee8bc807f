#include "connection/connect_flow.h"

#include "connection/home_status.h"
#include "connection/tunnel_service.h"
#include "core/app/service_locator.h"

#include <QWidget>

namespace zatra {

ConnectFlow::ConnectFlow(QWidget *page, GuestFlowHost *guest) : QObject(page), m_page(page), m_guest(guest) {}

void ConnectFlow::updateStatusText()
{
    const auto tunnel = locator().getIfReady<TunnelService>();
    const QString key = homeStatusKey(m_inProgress, m_cancelRequested, tunnel && tunnel->tunneled(), tunnel ? tunnel->connectedCount() : 0);
    if (key == m_statusKey) return;
    m_statusKey = key;
    Q_EMIT changed();
}

void ConnectFlow::onConnectTap() {}

QCoro::Task<> ConnectFlow::toggleConnection(AccountService *) { co_return; }

void ConnectFlow::showConnectionFailedDialog() {}

QWidget *ConnectFlow::noLocationDialog() { return nullptr; }

void ConnectFlow::showTopSitesSheet() {}

} // namespace zatra
