#include "account/account_service.h"
#include "account/user.h"
#include "connection/node_probe.h"
#include "connection/node_selection.h"
#include "connection/node_service.h"
#include "connection/tunnel_service.h"
#include "core/app/app_random.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"
#include "engine/completer.h"
#include "ui/app_theme.h"
#include "ui/error_icon.h"
#include "ui/icon_catalog.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/progress_ring.h"
#include "ui/ui_constants.h"
#include "ui/view_services.h"

#include <QLabel>
#include <QTimer>

namespace zatra {

// One call of testAndSelectNode, shared by its probes, its picker ticks and
// its delayed answers.
struct RegionTest {
    QString type;
    QString region;
    QList<Node> nodes;
    QPointer<QWidget> context;
    bool silent = false;
    bool wasTunneled = false;
    std::optional<NodeSelection> previous; // what a cancel during a pick puts back
    QList<Node> fast;                      // answered without delay
    QList<Node> slow;                      // answered with a delay that has passed
    int pending = 0;                       // delays still running
    bool picking = false;
    bool applying = false; // a pick on its way: its selection, then the reconnect or the undo of a cancel
    int probesRunning = 0;
    bool probesEnded = false;
    engine::Completer<> allProbesEnded;
    bool pickerRunning = false;
    bool over = false; // the picker has stopped: success, failure, cancel or giving way
    QPointer<QTimer> picker;
    bool cancelled = false;
    ModalHandle dialog;
};

namespace {

constexpr qint64 pickerIntervalMs = 3000;
constexpr qint64 pickWaitMs = 500;
constexpr qint64 slowSettleMs = 500;
constexpr qint64 countdownStepMs = 1000;
constexpr int countdownStart = 6;

namespace text {
const QString regionSelect = QStringLiteral("region_select");
const QString cancelTest = QStringLiteral("cancel_node_test");
const QString noServer = QStringLiteral("region_no_server");
const QString userTypePlaceholder = QStringLiteral("user_type");
} // namespace text

ModalHandle openTestingDialog(const QWidget *context)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator) return {};
    auto *dialog = new PopupDialog([] {
        const LocaleService &locale = localeServiceOf();
        PopupOptions options;
        options.header = new ProgressRing(nullptr, 4);
        const QString message = locale.translate(text::regionSelect);
        if (!message.isEmpty()) options.message = message;
        options.dismissText = locale.translate(text::cancelTest);
        return options;
    });
    dialog->setObjectName(QStringLiteral("NodeTestDialog"));
    dialog->setProperty(refusesBackProperty, true);
    ModalOptions modal;
    modal.barrierDismissible = false;
    modal.allowBack = false;
    return navigator->openModal(dialog, modal);
}

void showLocationNotAllowed(NodeTypeVerdict verdict, const QString &userType, const QWidget *context)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator) return;
    const QString prefix = verdict == NodeTypeVerdict::NeedsSvip ? QStringLiteral("svip") : QStringLiteral("vip");
    auto *dialog = new PopupDialog([prefix, userType] {
        const LocaleService &locale = localeServiceOf();
        PopupOptions options;
        options.header = IconCatalog::label(icon_codes::locationLocked, 48, appTheme().colors.primary);
        options.title = locale.translate(prefix + QStringLiteral("_location_not_allowed_title"));
        const QVariantMap fill{{text::userTypePlaceholder, locale.translate(userType + QStringLiteral("_user"))}};
        options.message = locale.translate(prefix + QStringLiteral("_location_not_allowed_msg"), fill);
        return options;
    });
    dialog->setObjectName(QStringLiteral("LocationNotAllowedDialog"));
    navigator->openModal(dialog);
}

void showNoServer(const QWidget *context)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator) return;
    auto *dialog = new PopupDialog([] {
        PopupOptions options;
        options.header = errorIconLabel();
        options.title = localeServiceOf().translate(text::noServer);
        options.titleColor = appTheme().colors.error;
        return options;
    });
    dialog->setObjectName(QStringLiteral("NoServerDialog"));
    navigator->openModal(dialog);
}

// Closes the page that holds context when it is on top, as a back action would.
void popPageOf(QWidget *context)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator) return;
    for (QWidget *page = context; page; page = page->parentWidget()) {
        if (navigator->pages().contains(page)) {
            if (navigator->topPage() == page && navigator->canPop()) navigator->pop();
            return;
        }
    }
}

// A delayed answer joins the slow list once its delay has passed and stays
// pending a little longer, so a failure waits for it.
QCoro::Task<> joinSlowList(std::shared_ptr<RegionTest> test, Node node, int delayMs)
{
    ++test->pending;
    co_await appDelay(delayMs);
    test->slow.append(node);
    co_await appDelay(slowSettleMs);
    --test->pending;
}

QCoro::Task<> runProbe(std::shared_ptr<RegionTest> test, Node node)
{
    const auto onResult = [test](const Node &answered, int delay) {
        if (delay < 1) test->fast.append(answered);
        else detach(joinSlowList(test, answered, delay));
    };
    try {
        const auto target = std::make_shared<ProbeTarget>(node);
        const ProbeResultCallback callback = onResult;
        co_await testNodeLatency(target, callback);
    } catch (...) {
        // A node that cannot be handed over counts as one that did not answer.
    }
    if (--test->probesRunning > 0) co_return;
    test->probesEnded = true;
    test->allProbesEnded.complete();
}

// A node without a type is left out of the refresh.
std::optional<QString> typedNodeText(const Node &node)
{
    if (!node.type) return std::nullopt;
    return nodeText(node);
}

// Marks a pick as on its way for as long as it lives, a throw included.
struct ApplyingPick {
    RegionTest &test;
    explicit ApplyingPick(RegionTest &running) : test(running) { test.applying = true; }
    ApplyingPick(const ApplyingPick &) = delete;
    ApplyingPick &operator=(const ApplyingPick &) = delete;
    ~ApplyingPick() { test.applying = false; }
};

} // namespace

QCoro::Task<> NodeService::testAndSelectNode(QString type, QString region, QList<Node> nodes, QPointer<QWidget> context,
                                             RegionTestMode mode)
{
    if (m_testing) co_return;
    QPointer<NodeService> self(this);
    const bool silent = mode == RegionTestMode::Silent;
    const std::optional<User> &user = currentUser();
    const QString userType = user && !user->type.isEmpty() ? user->type : QStringLiteral("free");
    const NodeTypeVerdict verdict = nodeTypeVerdict(type, user.has_value(), userType);
    if (verdict != NodeTypeVerdict::Allowed) {
        if (!silent) showLocationNotAllowed(verdict, userType, context);
        co_return;
    }

    auto test = std::make_shared<RegionTest>();
    test->type = type;
    test->region = region;
    test->nodes = nodes;
    test->context = context;
    test->silent = silent;
    test->previous = m_selection;
    m_silentTesting = silent;
    if (!silent) {
        m_testing = true;
        test->dialog = openTestingDialog(context);
        detach(watchCancel(test));
    }
    const std::shared_ptr<TunnelService> tunnel = locator().getIfReady<TunnelService>();
    test->wasTunneled = tunnel && tunnel->tunneled();
    if (test->wasTunneled) {
        co_await tunnel->disconnect();
        if (!self || test->over) co_return; // cancelled meanwhile
    }
    startProbes(test);
    startPicker(test);
    co_await test->allProbesEnded.future();
    // The countdown stands still while an answer or a pick is on its way, so
    // the test ends with its outcome applied (each of those steps has a limit).
    for (int countdown = countdownStart; self && (test->pickerRunning || test->applying) && countdown >= 0;) {
        if (test->pending == 0 && !test->applying) --countdown;
        co_await appDelay(countdownStepMs);
    }
}

void NodeService::startProbes(const std::shared_ptr<RegionTest> &test)
{
    test->probesRunning = int(test->nodes.size());
    if (test->nodes.isEmpty()) {
        test->probesEnded = true;
        test->allProbesEnded.complete();
    }
    for (const Node &node : std::as_const(test->nodes)) detach(runProbe(test, node));
}

void NodeService::startPicker(const std::shared_ptr<RegionTest> &test)
{
    QTimer *timer = makeAppTimer(pickerIntervalMs, this);
    test->picker = timer;
    test->pickerRunning = true;
    // The timer holds the test until the picker stops and deletes it.
    connect(timer, &QTimer::timeout, this, [this, test] { detach(pickerTick(test)); });
    timer->start();
}

void NodeService::stopPicker(RegionTest &test)
{
    test.pickerRunning = false;
    test.over = true;
    if (!test.picker) return;
    test.picker->stop();
    test.picker->deleteLater();
}

void NodeService::endTestFlags(const RegionTest &test)
{
    // A silent test never ends the user's.
    m_silentTesting = false;
    if (!test.silent) m_testing = false;
}

QCoro::Task<> NodeService::pickerTick(std::shared_ptr<RegionTest> test)
{
    QPointer<NodeService> self(this);
    while (test->picking) {
        co_await appDelay(pickWaitMs);
        if (!self) co_return;
    }
    if (test->silent && (m_testing || m_selection)) {
        stopPicker(*test);
        m_silentTesting = false;
        test->picking = false;
        co_return;
    }
    if (test->pickerRunning) {
        const QList<Node> list = test->fast.isEmpty() ? test->slow : test->fast;
        if (!list.isEmpty()) {
            test->picking = true;
            const ApplyingPick applying(*test);
            const Node node = list.at(qsizetype(AppRandom::bounded(quint32(list.size()))));
            const bool selected = co_await selectNode(test->type, test->region, node);
            if (!self) co_return;
            if (test->cancelled) {
                co_await undoPick(test);
                co_return;
            }
            if (selected) {
                co_await succeed(test);
                co_return;
            }
            test->picking = false;
        }
    }
    if (test->pickerRunning && test->probesEnded && test->pending == 0) fail(*test);
}

QCoro::Task<> NodeService::succeed(std::shared_ptr<RegionTest> test)
{
    QPointer<NodeService> self(this);
    stopPicker(*test);
    endTestFlags(*test);
    test->picking = false;
    const std::shared_ptr<TunnelService> tunnel = locator().getIfReady<TunnelService>();
    if (tunnel && !tunnel->tunneled() && test->wasTunneled) {
        if (AccountService *account = viewService<AccountService>(rootContext()); account && m_selection) {
            StatusRefresh refresh;
            refresh.used = true;
            refresh.node = typedNodeText(m_selection->selected);
            detach(account->refreshUserStatus(refresh));
        }
        co_await tunnel->connect(true);
        if (!self) co_return;
    }
    test->dialog.close();
    if (!test->silent && test->context) popPageOf(test->context);
}

void NodeService::fail(RegionTest &test)
{
    stopPicker(test);
    endTestFlags(test);
    detach(clearSelection());
    test.picking = false;
    test.dialog.close();
    if (!test.silent && test.context) showNoServer(test.context);
}

void NodeService::cancel(RegionTest &test)
{
    stopPicker(test);
    test.cancelled = true;
    test.picking = false;
    m_testing = false;
}

QCoro::Task<> NodeService::undoPick(std::shared_ptr<RegionTest> test)
{
    // Cancelled while the pick was being handed over: the previous selection comes back.
    if (test->previous) co_await selectNode(test->previous->type, test->previous->region, test->previous->selected);
    else co_await clearSelection();
}

QCoro::Task<> NodeService::watchCancel(std::shared_ptr<RegionTest> test)
{
    QPointer<NodeService> self(this);
    const ModalHandle dialog = test->dialog;
    const QVariant result = co_await dialog.result();
    // Only the dialog's own button answers true; closing it from here answers nothing.
    if (self && result == QVariant(true) && !test->over) cancel(*test);
}

} // namespace zatra
