#pragma once

#include "account/guest_mode.h"
#include "connection/connect_flow.h"
#include "connection/node_service.h"
#include "engine/method_channel.h"
#include "support/api_test_server.h"
#include "support/helper_root.h"
#include "support/placement_ads.h"
#include "ui/page_base.h"

#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class VPNPlugin;
class VEKXPC;

namespace zatra {
class AccountService;
class AppRoot;
class TunnelService;
} // namespace zatra

namespace zatra::test {

// The home page as far as the flow needs one: it owns the flow and is its guest side.
class FlowHome : public PageBase, public GuestFlowHost {
    Q_OBJECT
public:
    FlowHome();
    ConnectFlow *flow;

    QWidget *guestContext() override { return this; }
    bool guestFlowRunning() const override { return m_guestRunning; }
    void setGuestFlowRunning(bool running) override { m_guestRunning = running; }
    void connectAfterGuest() override;

protected:
    void rebuild() override {}

private:
    bool m_guestRunning = false;
};

// The host's side of the tunnel channel: the real plugin on the real helper
// (under the launchd stand-in, in a system root of its own), served on a
// messenger of this process. Lives for a whole test run.
class HelperChannel {
public:
    explicit HelperChannel(HelperRoot::Options options);
    ~HelperChannel();
    bool start(QString *error);

    engine::BinaryMessenger *messenger() { return &m_messenger; }
    HelperRoot &root() { return m_root; }

    // Answers a call in place of the plugin when it gives a result.
    std::function<std::optional<engine::ChannelResult>(const engine::MethodCall &)> intercept;
    // Runs when a call reaches the host, before the plugin sees it.
    std::function<void(const engine::MethodCall &)> onCall;
    // "> method" as each call arrives, "< method" as its answer leaves.
    QStringList traffic() const { return *m_traffic; }

    // The helper's messages from line `from` of its log on, as "selector arguments…" without the core path.
    QStringList helperCalls(qsizetype from) const;
    // The log line the next call will be logged at or after.
    qsizetype helperMark() const { return m_root.helperLog().size(); }

private:
    HelperRoot m_root;
    engine::BinaryMessenger m_messenger;
    // Shared with answers the plugin may still give while it goes.
    std::shared_ptr<QStringList> m_traffic = std::make_shared<QStringList>();
    std::shared_ptr<VEKXPC> m_link;
    std::shared_ptr<VPNPlugin> m_plugin;
};

// One test's app: a shown app root whose home route is a FlowHome, the
// devserver over TLS as the one API host, the real keyring under an app id
// of its own, and a fresh tunnel service on the helper channel.
class FlowApp {
public:
    explicit FlowApp(HelperChannel &channel);
    ~FlowApp();
    bool start(QString *error);

    AppRoot *root() const { return m_root; }
    FlowHome *home() const { return m_home; }
    ConnectFlow *flow() const { return m_home->flow; }
    AccountService &account() const;
    NodeService &nodes() const;
    TunnelService &tunnel() const { return *m_tunnel; }
    ApiTestServer &api() { return *m_api; }

    // Sets the user of a demo account's device token (signed in, time and data left as the demo's status says).
    void setDemoUser(const QString &token);
    // A free node in "us" on the loopback address.
    void selectNode();
    // The connection events, "name" or "name type".
    QStringList flowEvents() const;
    // The "connect" ads shown.
    std::unique_ptr<PlacementAds> ads;
    // The modal contents of the home page's navigator that are shown, by object name.
    QStringList shownModals() const;

    // Taps the control and waits for the run to end; false when it does not.
    bool tapAndWait(int timeoutMs = 20000);

private:
    HelperChannel &m_channel;
    AppRoot *m_root = nullptr;
    QPointer<FlowHome> m_home;
    std::unique_ptr<ApiTestServer> m_api;
    std::shared_ptr<TunnelService> m_tunnel;
};

// What a connect-flow test class keeps: the helper channel for the whole
// run and a fresh app for each test, with the helper's log marked at its start.
class FlowTestBase : public QObject {
protected:
    bool startChannel(HelperRoot::Options options, QString *error);
    bool startApp(QString *error);
    void stopApp();
    void stopChannel() { m_channel.reset(); }

    FlowApp &app() { return *m_app; }
    ConnectFlow &flow() { return *m_app->flow(); }
    // What the helper was sent since the test began (or the mark was moved).
    QStringList helperCalls() const { return m_channel->helperCalls(m_mark); }

    std::unique_ptr<HelperChannel> m_channel;
    std::unique_ptr<FlowApp> m_app;
    qsizetype m_mark = 0;
};

} // namespace zatra::test
