#include "connection/connect_flow.h"

#include <QWidget>

namespace zatra {

ConnectFlow::ConnectFlow(QWidget *page, GuestFlowHost *guest) : QObject(page), m_page(page), m_guest(guest) {}

void ConnectFlow::updateStatusText() {}

void ConnectFlow::onConnectTap() {}

QCoro::Task<> ConnectFlow::toggleConnection(AccountService *) { co_return; }

void ConnectFlow::showConnectionFailedDialog() {}

QWidget *ConnectFlow::noLocationDialog() { return nullptr; }

void ConnectFlow::showTopSitesSheet() {}

} // namespace zatra
