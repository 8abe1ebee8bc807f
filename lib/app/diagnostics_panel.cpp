/*
 * Lays the diagnostics page out as four blocks in one column: two forms that live as long as the
 * panel, and two blocks of rows built afresh from shared state at each rebuild. Core version, host
 * tests and the refresh timer only ask for a rebuild, and rebuild then reads the app context, the
 * host lists and the test results. The forms' buttons and the rows lead to the change, backup-page
 * test, host test and copy methods. A host test counts as running while its shared result has
 * status 0.
 */
#include "app/diagnostics_panel.h"

#include "app/diagnostics_rows.h"
#include "connection/tunnel_service.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/app_id.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_discovery.h"
#include "core/hosts/host_settings.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "ui/app_theme.h"
#include "ui/icon_catalog.h"
#include "ui/loading_button.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/snack_bar.h"
#include "ui/ui_constants.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace zatra {
namespace {

const QString panelChannel = QStringLiteral("zatra_501");
constexpr qint64 refreshMs = 3000;
constexpr qint64 progressMs = 300;
constexpr int gap = 16;

// One identity line: the translation key, the name of the placeholder that receives the value, and
// the text put before the value when there is no translation. A channel x would then read "Channel
// ==> x".
struct IdentityRow {
    QString key;
    QString variable;
    QString prefix;
};

QString valueText(const QVariant &value)
{
    // A number such as 42 is shown as plain text. Lists are kept out of this branch whatever
    // canConvert says, and go to the compact JSON below: 1 and 2 become [1,2].
    if (value.canConvert<QString>() && value.metaType() != QMetaType::fromType<QVariantList>()) return value.toString();
    return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
}

bool anyHostTestRunning()
{
    // The const view keeps the loop from detaching the implicitly shared container, which would
    // copy it.
    for (const HostTestResult &result : std::as_const(hostState().hostTestResults))
        if (result.status == 0) return true;
    return false;
}

QWidget *heading(const QString &text, int pixelSize = 16)
{
    QWidget *row = textRow(text, true, pixelSize);
    row->setContentsMargins(0, gap, 0, 4);
    return row;
}

QLabel *headingLabel()
{
    auto *label = new QLabel;
    // Plain text, so that a translation with angle brackets is shown as written and not read as
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(appFont(20, QFont::Bold));
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

QLineEdit *field(const QString &name)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(name);
    styleOutlinedField(edit);
    return edit;
}

QVariantAnimation *progressController(QObject *parent)
{
    auto *progress = new QVariantAnimation(parent);
    progress->setStartValue(0.0);
    progress->setEndValue(1.0);
    // Kept at 1 ms or more, so that a time scale that rounds down to 0 still leaves an animation
    // with a length.
    progress->setDuration(std::max(1, scaledMs(progressMs)));
    return progress;
}

} // namespace

DiagnosticsPanel::DiagnosticsPanel(QWidget *parent) : PageBase(parent)
{
    setObjectName(QStringLiteral("DiagnosticsPanel"));
    watchLocale();
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(16, 0, 16, 16);
    m_layout->setSpacing(2);
    // An empty widget holds index 0 for the identity block, and another one index 2 for the lists.
    // rebuild replaces by these numbers, so a block added in front of them has to change the
    // numbers there too.
    m_layout->addWidget(new QWidget);
    m_layout->addWidget(buildBrainBlock());
    m_layout->addWidget(new QWidget);
    m_layout->addWidget(buildNeedleBlock());

    // Follows the host tests that may be under way when the panel opens, including those started
    // elsewhere.
    m_refresh = makeAppTimer(refreshMs, this);
    m_refresh->setObjectName(QStringLiteral("diagnosticsRefresh"));
    connect(m_refresh, &QTimer::timeout, this, &DiagnosticsPanel::onRefreshTick);
    m_refresh->start();
    // Not awaited, so the page appears at once and may show N/A until the version arrives.
    detach(askCoreVersion());
    // Comes last because it sets texts on labels, fields and buttons that the two build methods
    // have created.
    rebuildNow();
}

DiagnosticsPanel::~DiagnosticsPanel() = default;

QWidget *DiagnosticsPanel::buildBrainBlock()
{
    auto *block = new QWidget;
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, gap, 0, 0);
    column->setAlignment(Qt::AlignHCenter);
    m_address = field(QStringLiteral("brainUrlField"));
    // The fields start from the host and app id in use. rebuild does not set their text again, so
    // typing is not overwritten by a refresh.
    m_address->setText(hostState().chosenHost);
    m_address->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_appId = field(QStringLiteral("brainAppField"));
    m_appId->setText(AppContext::appId());
    m_appId->setPlaceholderText(defaultAppId);
    // Return moves from the address to the app id, and only Return there starts the change.
    connect(m_address, &QLineEdit::returnPressed, m_appId, [this] { m_appId->setFocus(Qt::OtherFocusReason); });
    connect(m_appId, &QLineEdit::returnPressed, this, &DiagnosticsPanel::changeBrain);
    // Made before the button, which is built around it; changeBrain and resetProgress drive the
    // same object, and the panel owns it.
    m_changeProgress = progressController(this);
    // The label is left to rebuild, which sets it in the current language and again when that
    // changes.
    m_changeButton = new LoadingButton(
        m_changeProgress, [this] { changeBrain(); }, QString());
    m_changeButton->setObjectName(QStringLiteral("brainChangeButton"));
    m_brainHeading = headingLabel();
    m_addressLabel = new QLabel;
    m_addressLabel->setTextFormat(Qt::PlainText);
    m_appIdLabel = new QLabel;
    m_appIdLabel->setTextFormat(Qt::PlainText);
    column->addWidget(m_brainHeading);
    column->addWidget(m_addressLabel);
    column->addWidget(m_address);
    column->addWidget(m_appIdLabel);
    column->addWidget(m_appId);
    column->addWidget(m_changeButton, 0, Qt::AlignHCenter);
    return block;
}

QWidget *DiagnosticsPanel::buildNeedleBlock()
{
    auto *block = new QWidget;
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, gap, 0, 0);
    m_needle = field(QStringLiteral("needleUrlField"));
    m_needle->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    // Called without an address, which makes runNeedleTest read the field and animate the button
    // instead of marking a row.
    connect(m_needle, &QLineEdit::returnPressed, this, [this] { runNeedleTest(); });
    m_needleProgress = progressController(this);
    m_needleButton = new LoadingButton(
        m_needleProgress, [this] { runNeedleTest(); }, QString());
    m_needleButton->setObjectName(QStringLiteral("needleTestButton"));
    m_needleHeading = headingLabel();
    m_needleLabel = new QLabel;
    m_needleLabel->setTextFormat(Qt::PlainText);
    column->addWidget(m_needleHeading);
    column->addWidget(m_needleLabel);
    column->addWidget(m_needle);
    column->addWidget(m_needleButton, 0, Qt::AlignHCenter);
    return block;
}

void DiagnosticsPanel::rebuild()
{
    const LocaleService &texts = locale();
    // The fixed blocks keep their widgets (typed text, focus, progress); only their labels follow the language.
    m_brainHeading->setText(texts.translate(QStringLiteral("setting_brain")));
    m_addressLabel->setText(texts.translate(QStringLiteral("brain_url")));
    m_appIdLabel->setText(texts.translate(QStringLiteral("brain_app")));
    // Shows the first working host as a hint; value(0) gives an empty string for an empty list,
    // where at(0) would be out of range.
    m_address->setPlaceholderText(hostState().workingHostList.value(0));
    m_changeButton->setLabel(texts.translate(QStringLiteral("brain_change")));
    m_needleHeading->setText(texts.translate(QStringLiteral("needle_test"), {}, QStringLiteral("Needle Test")));
    m_needleLabel->setText(texts.translate(QStringLiteral("needle_url"), {}, QStringLiteral("Url")));
    m_needleButton->setLabel(texts.translate(QStringLiteral("get_needle_domain"), {}, QStringLiteral("Get Needle Domain")));
    // Index 1 and 3 are the forms and must stay untouched.
    replaceBlock(0, identityBlock());
    replaceBlock(2, listsBlock());
}

void DiagnosticsPanel::replaceBlock(int index, QWidget *block)
{
    // The index has to name a widget item: for a spacer or a nested layout widget() is null, and
    // there would be nothing to replace.
    QWidget *old = m_layout->itemAt(index)->widget();
    // replaceWidget hands back the layout item of the old widget, which the caller has to delete.
    // The old widget itself is left alone by it and goes on the next line, with all its rows, so
    // no pointer into such a block may be kept across a rebuild.
    delete m_layout->replaceWidget(old, block);
    delete old;
}

QWidget *DiagnosticsPanel::identityBlock()
{
    const LocaleService &texts = locale();
    const QString core = m_coreVersion.value_or(QStringLiteral("N/A"));
    const QString uuid = appContext().systemDeviceId;
    // Only the fallback text uses this pair of id and hash; a translation gets the plain id as its
    // value.
    const QString uuidValue = uuid + QStringLiteral(" / ") + md5Hex(uuid);
    const QList<std::pair<IdentityRow, QString>> rows{
        {{QStringLiteral("app_core"), QStringLiteral("core"), QStringLiteral("Core ==> ")}, core},
        {{QStringLiteral("app_bundle_id"), QStringLiteral("bundleID"), QStringLiteral("Bundle ID ==> ")}, AppConfig::bundleId()},
        {{QStringLiteral("app_build_number"), QStringLiteral("buildNumber"), QStringLiteral("Build Number ==> ")},
         AppConfig::buildNumber()},
        {{QStringLiteral("app_app"), QStringLiteral("app"), QStringLiteral("App ==> ")}, AppContext::appId()},
        {{QStringLiteral("app_channel"), QStringLiteral("channel"), QStringLiteral("Channel ==> ")}, AppContext::channel},
        {{QStringLiteral("app_source"), QStringLiteral("source"), QStringLiteral("Source ==> ")}, appContext().sourceWord},
        {{QStringLiteral("app_device"), QStringLiteral("device"), QStringLiteral("Device ==> ")}, appContext().deviceId},
        {{QStringLiteral("app_device_uuid"), QStringLiteral("device"), QStringLiteral("Native Device UUID / md5 ==> ")}, uuid},
    };
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("diagnosticsIdentity"));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, gap, 0, 0);
    column->setSpacing(2);
    for (const auto &[row, value] : rows) {
        // The fallback is the prefix with the value, so the line still shows its data in a
        // language that lacks the key.
        const QString fallback = row.prefix + (row.key == QLatin1String("app_device_uuid") ? uuidValue : value);
        column->addWidget(textRow(texts.translate(row.key, {{row.variable, value}}, fallback)));
    }
    column->addWidget(heading(texts.translate(QStringLiteral("clipboard_data"), {}, QStringLiteral("Clipboard Data")), 14));
    for (auto it = appContext().attributionMap.cbegin(); it != appContext().attributionMap.cend(); ++it)
        column->addWidget(textRow(it.key() + QStringLiteral(" ==> ") + it.value()));
    // An empty map would leave the heading with nothing under it, so one line says that there is
    // no data.
    if (appContext().attributionMap.isEmpty())
        column->addWidget(textRow(texts.translate(QStringLiteral("clipboard_data_empty"), {}, QStringLiteral("-- No Data --"))));
    column->addWidget(heading(texts.translate(QStringLiteral("app_device_info"), {}, QStringLiteral("Device Info Plugin")), 14));
    for (auto it = appContext().deviceData.cbegin(); it != appContext().deviceData.cend(); ++it)
        column->addWidget(textRow(it.key() + QStringLiteral(" ==> ") + valueText(it.value())));
    return block;
}

QWidget *DiagnosticsPanel::listsBlock()
{
    const LocaleService &texts = locale();
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("diagnosticsLists"));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(heading(texts.translate(QStringLiteral("domain_result"), {}, QStringLiteral("Domain Result")), 20));
    for (auto it = hostState().hostTestResults.cbegin(); it != hostState().hostTestResults.cend(); ++it)
        column->addWidget(hostResultRow(it.key(), it.value()));

    // Adds a named heading and its rows to the column. The flag chooses between backup pages and
    // hosts, which are tested in different ways. The captures are references, so the helper must
    // not be kept beyond this method.
    auto list = [&](const QString &key, const QString &fallback, const QStringList &hosts, bool needles, const QString &name) {
        QWidget *title = heading(texts.translate(key, {}, fallback));
        title->setObjectName(name);
        column->addWidget(title);
        column->addWidget(hostListRows(hosts, needles));
    };
    list(QStringLiteral("domain_list"), QStringLiteral("Domain List"), hostState().workingHostList, false, QStringLiteral("domainList"));
    list(QStringLiteral("needle_list"), QStringLiteral("Needle List"), hostState().workingNeedleList, true, QStringLiteral("needleList"));
    const QStringList channelDefaults = hosts::channelHosts(panelChannel);
    // The channel's list is left out with its heading when the channel has no hosts; the other
    // lists keep their heading even when empty.
    if (!channelDefaults.isEmpty())
        list(QStringLiteral("domain_list_channel_default"), QStringLiteral("Channel Default Domain List"), channelDefaults, false,
             QStringLiteral("channelDomainList"));
    list(QStringLiteral("domain_list_default"), QStringLiteral("Default Domain List"), hosts::builtInHubList(), false,
         QStringLiteral("defaultDomainList"));
    list(QStringLiteral("needle_list_default"), QStringLiteral("Default Needle List"), hosts::builtInBackupPages(), true,
         QStringLiteral("defaultNeedleList"));
    return block;
}

QWidget *DiagnosticsPanel::hostListRows(const QStringList &hosts, bool needles)
{
    auto *rows = new QWidget;
    auto *column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const QString &host : hosts) {
        HostRowActions actions;
        // A plain pointer will do here, since the rows sit inside the panel and die with it. The
        // host is copied, as the list it came from may change before the click.
        actions.onCopy = [this, host] { copyHost(host); };
        if (needles) {
            actions.testing = m_needlesUnderTest.contains(host);
            actions.onTest = [this, host] { runNeedleTest(host); };
        } else {
            // A host without a result counts as not under test. One whose result has status 0
            // shows as testing, whoever started the test.
            const auto result = hostState().hostTestResults.constFind(host);
            actions.testing = result != hostState().hostTestResults.cend() && result->status == 0;
            actions.onTest = [this, host] { detach(testHost(host)); };
        }
        column->addWidget(hostRow(host, std::move(actions)));
    }
    return rows;
}

QCoro::Task<> DiagnosticsPanel::askCoreVersion()
{
    QPointer<DiagnosticsPanel> self(this);
    std::optional<QString> version;
    // With no tunnel service ready, or no answer from it, the version stays unset and the identity
    // block keeps N/A. The panel asks once, when it is made.
    if (const auto tunnel = locator().getIfReady<TunnelService>()) version = co_await tunnel->queryTunnelVersion();
    // The panel may have been closed during the query, so it is tested before any member is
    // written.
    if (!self || !version) co_return;
    m_coreVersion = *version;
    requestRebuild();
}

void DiagnosticsPanel::onRefreshTick()
{
    // The first tick that finds no running test stops the timer, so an idle panel is not rebuilt
    // every 3 s. The rebuild below still follows, to show results that came in since the last
    // tick: a test ending 1 s after one tick is shown 2 s later.
    if (!anyHostTestRunning()) m_refresh->stop();
    requestRebuild();
}

void DiagnosticsPanel::copyHost(const QString &host)
{
    QGuiApplication::clipboard()->setText(host, QClipboard::Clipboard);
    SnackBarOptions options;
    options.text = locale().translate(QStringLiteral("clipboard_copied"), {{QStringLiteral("text"), host}});
    showSnackBar(options, this);
}

// The host is taken by value because the call is detached: a rebuild may destroy the row, and the
// string its handler holds, while the heartbeat is still awaited.
QCoro::Task<> DiagnosticsPanel::testHost(QString host)
{
    QPointer<DiagnosticsPanel> self(this);
    // Asked for before the wait and again after it, so that the row can show the test under way
    // and then its end.
    requestRebuild();
    const std::optional<QJsonObject> result = co_await heartbeatHost(host);
    if (!self) co_return;
    requestRebuild();
    // No message means that the host passed, and then no dialog opens. The lambda copies its
    // texts, as the dialog may outlive this coroutine.
    if (const std::optional<QString> message = hostTestMessage(result))
        showErrorDialog([host, text = literalParagraph(*message)] { return ErrorTexts{host, text, {}}; });
}

} // namespace zatra
