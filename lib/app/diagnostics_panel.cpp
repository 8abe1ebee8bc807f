#include "app/diagnostics_panel.h"

#include "account/account_input.h"
#include "app/app_switch.h"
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
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "ui/app_theme.h"
#include "ui/error_icon.h"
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

const QString kError = QStringLiteral("error");
const QString kMessage = QStringLiteral("message");
const QString kMark = QStringLiteral("mark");
const QString kPanelChannel = QStringLiteral("zatra_501");
constexpr qint64 kRefreshMs = 3000;
constexpr qint64 kProgressMs = 300;
constexpr int kGap = 16;

struct IdentityRow {
    QString key;
    QString variable;
    QString prefix;
};

// The error message of a host test's result, when it has one.
std::optional<QString> errorMessageOf(const std::optional<QJsonObject> &result)
{
    if (!result) return std::nullopt;
    const QJsonValue message = result->value(kError).toObject().value(kMessage);
    if (!message.isString()) return std::nullopt;
    return message.toString();
}

QString valueText(const QVariant &value)
{
    if (value.canConvert<QString>() && value.metaType() != QMetaType::fromType<QVariantList>()) return value.toString();
    return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
}

bool anyHostTestRunning()
{
    for (const HostTestResult &result : std::as_const(AppContext::hostTestResults))
        if (result.status == 0) return true;
    return false;
}

QWidget *heading(const QString &text, int pixelSize = 16)
{
    QWidget *row = textRow(text, true, pixelSize);
    row->setContentsMargins(0, kGap, 0, 4);
    return row;
}

QLabel *headingLabel()
{
    auto *label = new QLabel;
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

void showErrorDialog(const QString &title, const std::optional<QString> &message, const QStringList &paragraphs = {})
{
    PopupOptions options;
    options.header = errorIconLabel();
    options.title = title;
    options.titleColor = appTheme().colors.error;
    options.message = message;
    options.paragraphs = paragraphs;
    auto *dialog = new PopupDialog(options);
    dialog->setObjectName(QStringLiteral("diagnosticsErrorDialog"));
    openDialog(dialog);
}

QVariantAnimation *progressController(QObject *parent)
{
    auto *progress = new QVariantAnimation(parent);
    progress->setStartValue(0.0);
    progress->setEndValue(1.0);
    progress->setDuration(std::max(1, scaledMs(kProgressMs)));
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
    m_layout->addWidget(new QWidget);
    m_layout->addWidget(buildBrainBlock());
    m_layout->addWidget(new QWidget);
    m_layout->addWidget(buildNeedleBlock());

    m_refresh = makeAppTimer(kRefreshMs, this);
    m_refresh->setObjectName(QStringLiteral("diagnosticsRefresh"));
    connect(m_refresh, &QTimer::timeout, this, &DiagnosticsPanel::onRefreshTick);
    m_refresh->start();
    detach(askCoreVersion());
    rebuildNow();
}

DiagnosticsPanel::~DiagnosticsPanel() = default;

QWidget *DiagnosticsPanel::buildBrainBlock()
{
    auto *block = new QWidget;
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, kGap, 0, 0);
    column->setAlignment(Qt::AlignHCenter);
    m_address = field(QStringLiteral("brainUrlField"));
    m_address->setText(AppContext::chosenHost);
    m_address->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_appId = field(QStringLiteral("brainAppField"));
    m_appId->setText(AppContext::appId());
    m_appId->setPlaceholderText(defaultAppId);
    connect(m_address, &QLineEdit::returnPressed, m_appId, [this] { m_appId->setFocus(Qt::OtherFocusReason); });
    connect(m_appId, &QLineEdit::returnPressed, this, &DiagnosticsPanel::changeBrain);
    m_changeProgress = progressController(this);
    m_changeButton = new LoadingButton(m_changeProgress, [this] { changeBrain(); }, QString());
    m_changeButton->setObjectName(QStringLiteral("brainChangeButton"));
    m_brainHeading = headingLabel();
    m_addressLabel = new QLabel;
    m_appIdLabel = new QLabel;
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
    column->setContentsMargins(0, kGap, 0, 0);
    m_needle = field(QStringLiteral("needleUrlField"));
    m_needle->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    connect(m_needle, &QLineEdit::returnPressed, this, [this] { runNeedleTest(); });
    m_needleProgress = progressController(this);
    m_needleButton = new LoadingButton(m_needleProgress, [this] { runNeedleTest(); }, QString());
    m_needleButton->setObjectName(QStringLiteral("needleTestButton"));
    m_needleHeading = headingLabel();
    m_needleLabel = new QLabel;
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
    m_address->setPlaceholderText(AppContext::workingHostList.value(0));
    m_changeButton->setLabel(texts.translate(QStringLiteral("brain_change")));
    m_needleHeading->setText(texts.translate(QStringLiteral("needle_test"), {}, QStringLiteral("Needle Test")));
    m_needleLabel->setText(texts.translate(QStringLiteral("needle_url"), {}, QStringLiteral("Url")));
    m_needleButton->setLabel(texts.translate(QStringLiteral("get_needle_domain"), {}, QStringLiteral("Get Needle Domain")));
    replaceBlock(0, identityBlock());
    replaceBlock(2, listsBlock());
}

void DiagnosticsPanel::replaceBlock(int index, QWidget *block)
{
    QWidget *old = m_layout->itemAt(index)->widget();
    delete m_layout->replaceWidget(old, block);
    delete old;
}

QWidget *DiagnosticsPanel::identityBlock()
{
    const LocaleService &texts = locale();
    const QString core = m_coreVersion.value_or(QStringLiteral("N/A"));
    const QString uuid = AppContext::systemDeviceId;
    const QString uuidValue = uuid + QStringLiteral(" / ") + md5Hex(uuid);
    const QList<std::pair<IdentityRow, QString>> rows{
        {{QStringLiteral("app_core"), QStringLiteral("core"), QStringLiteral("Core ==> ")}, core},
        {{QStringLiteral("app_bundle_id"), QStringLiteral("bundleID"), QStringLiteral("Bundle ID ==> ")}, AppConfig::bundleId()},
        {{QStringLiteral("app_build_number"), QStringLiteral("buildNumber"), QStringLiteral("Build Number ==> ")}, AppConfig::buildNumber()},
        {{QStringLiteral("app_app"), QStringLiteral("app"), QStringLiteral("App ==> ")}, AppContext::appId()},
        {{QStringLiteral("app_channel"), QStringLiteral("channel"), QStringLiteral("Channel ==> ")}, AppContext::channel},
        {{QStringLiteral("app_source"), QStringLiteral("source"), QStringLiteral("Source ==> ")}, AppContext::sourceWord},
        {{QStringLiteral("app_device"), QStringLiteral("device"), QStringLiteral("Device ==> ")}, AppContext::deviceId},
        {{QStringLiteral("app_device_uuid"), QStringLiteral("device"), QStringLiteral("Native Device UUID / md5 ==> ")}, uuid},
    };
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("diagnosticsIdentity"));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, kGap, 0, 0);
    column->setSpacing(2);
    for (const auto &[row, value] : rows) {
        const QString fallback = row.prefix + (row.key == QLatin1String("app_device_uuid") ? uuidValue : value);
        column->addWidget(textRow(texts.translate(row.key, {{row.variable, value}}, fallback)));
    }
    column->addWidget(heading(texts.translate(QStringLiteral("clipboard_data"), {}, QStringLiteral("Clipboard Data")), 14));
    for (auto it = AppContext::attributionMap.cbegin(); it != AppContext::attributionMap.cend(); ++it)
        column->addWidget(textRow(it.key() + QStringLiteral(" ==> ") + it.value()));
    if (AppContext::attributionMap.isEmpty())
        column->addWidget(textRow(texts.translate(QStringLiteral("clipboard_data_empty"), {}, QStringLiteral("-- No Data --"))));
    column->addWidget(heading(texts.translate(QStringLiteral("app_device_info"), {}, QStringLiteral("Device Info Plugin")), 14));
    for (auto it = AppContext::deviceData.cbegin(); it != AppContext::deviceData.cend(); ++it)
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
    for (auto it = AppContext::hostTestResults.cbegin(); it != AppContext::hostTestResults.cend(); ++it)
        column->addWidget(hostResultRow(it.key(), it.value()));

    auto list = [&](const QString &key, const QString &fallback, const QStringList &hosts, bool needles, const QString &name) {
        QWidget *title = heading(texts.translate(key, {}, fallback));
        title->setObjectName(name);
        column->addWidget(title);
        column->addWidget(hostListRows(hosts, needles));
    };
    list(QStringLiteral("domain_list"), QStringLiteral("Domain List"), AppContext::workingHostList, false, QStringLiteral("domainList"));
    list(QStringLiteral("needle_list"), QStringLiteral("Needle List"), AppContext::workingNeedleList, true, QStringLiteral("needleList"));
    const QStringList channelDefaults = hosts::channelHosts(kPanelChannel);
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
        actions.onCopy = [this, host] { copyHost(host); };
        if (needles) {
            actions.testing = m_needlesUnderTest.contains(host);
            actions.onTest = [this, host] { runNeedleTest(host); };
        } else {
            const auto result = AppContext::hostTestResults.constFind(host);
            actions.testing = result != AppContext::hostTestResults.cend() && result->status == 0;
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
    if (const auto tunnel = locator().getIfReady<TunnelService>()) version = co_await tunnel->queryTunnelVersion();
    if (!self || !version) co_return;
    m_coreVersion = *version;
    requestRebuild();
}

void DiagnosticsPanel::onRefreshTick()
{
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

QCoro::Task<> DiagnosticsPanel::testHost(QString host)
{
    QPointer<DiagnosticsPanel> self(this);
    requestRebuild();
    const std::optional<QJsonObject> result = co_await heartbeatHost(host);
    if (!self) co_return;
    requestRebuild();
    if (const std::optional<QString> message = errorMessageOf(result)) showErrorDialog(host, literalParagraph(*message));
}

void DiagnosticsPanel::runForward(QVariantAnimation *progress)
{
    progress->stop();
    progress->setDirection(QAbstractAnimation::Forward);
    progress->start();
}

void DiagnosticsPanel::resetProgress(QVariantAnimation *progress)
{
    if (progress == m_needleProgress) m_needleRunning = false;
    // The switch ends the change itself; until then its button stays busy.
    if (m_switching && progress == m_changeProgress) return;
    progress->stop();
    progress->setDirection(QAbstractAnimation::Backward);
    QPointer<DiagnosticsPanel> self(this);
    connect(
        progress, &QVariantAnimation::finished, this,
        [self] {
            if (!self || self->m_switching) return;
            self->m_busy = false;
            self->requestRebuild();
        },
        Qt::SingleShotConnection);
    progress->start();
}

void DiagnosticsPanel::runNeedleTest(std::optional<QString> address)
{
    if (m_needleRunning) return;
    const bool fromButton = !address;
    const QString page = fromButton ? m_needle->text().trimmed() : *address;
    if (fromButton) {
        m_busy = true;
        m_needleRunning = true;
        runForward(m_needleProgress);
    } else {
        m_needlesUnderTest.insert(page);
        requestRebuild();
    }
    detach(testNeedle(page, fromButton));
}

QCoro::Task<> DiagnosticsPanel::testNeedle(QString address, bool fromButton)
{
    QPointer<DiagnosticsPanel> self(this);
    auto finish = [self, address, fromButton] {
        if (!self) return;
        if (fromButton) {
            self->resetProgress(self->m_needleProgress);
        } else {
            self->m_needlesUnderTest.remove(address);
            self->requestRebuild();
        }
    };
    if (address.isEmpty()) {
        finish();
        if (self)
            showErrorDialog(locale().translate(QStringLiteral("needle_url_invalid_title"), {}, QStringLiteral("Needle Test Failed")),
                            locale().translate(QStringLiteral("needle_url_invalid_msg"), {}, QStringLiteral("Url is required")));
        co_return;
    }
    const QStringList hosts = co_await fetchBackupPage(address);
    if (!self) co_return;
    QList<QWidget *> children;
    QLabel *icon = IconCatalog::label(icon_codes::infoOutline, 60, QColor(0x43, 0xA0, 0x47));
    children.append(icon);
    QWidget *title = textRow(address, true, 20);
    title->setObjectName(QStringLiteral("needleAddress"));
    children.append(title);
    for (const QString &host : hosts) {
        HostRowActions actions;
        actions.onCopy = [self, host] {
            if (self) self->copyHost(host);
        };
        actions.onTest = [self, host] {
            if (self) detach(self->testHost(host));
        };
        children.append(hostRow(host, std::move(actions), Qt::black));
    }
    PopupOptions options;
    options.customChildren = children;
    auto *dialog = new PopupDialog(options);
    dialog->setObjectName(QStringLiteral("needleResultDialog"));
    openDialog(dialog);
    finish();
}

void DiagnosticsPanel::changeBrain()
{
    if (m_busy) return;
    m_busy = true;
    runForward(m_changeProgress);
    detach(change());
}

QCoro::Task<> DiagnosticsPanel::change()
{
    QPointer<DiagnosticsPanel> self(this);
    const QString address = m_address->text().trimmed();
    const QString typedId = m_appId->text();
    if (hasInvalidCharacters(typedId) || !isSafeAppId(typedId.trimmed())) {
        resetProgress(m_changeProgress);
        showErrorDialog(locale().translate(QStringLiteral("brain_app_invalid")), locale().translate(QStringLiteral("invalid_character")));
        co_return;
    }
    if (address.isEmpty()) co_await changeByDiscovery();
    else co_await changeToHost(address);
    if (self) resetProgress(m_changeProgress);
}

QCoro::Task<> DiagnosticsPanel::changeToHost(QString address)
{
    QPointer<DiagnosticsPanel> self(this);
    const std::function<void(const QJsonObject &)> onReply = [self, address](const QJsonObject &reply) {
        if (!reply.contains(kMark)) return;
        setChosenHost(address);
        AppContext::apiHostKnown = true;
        if (const auto prefs = AppContext::preferences()) prefs->setString(prefkey::host, AppContext::chosenHost);
        updateTestHubParam();
        if (self) self->startAppSwitch();
        if (AppContext::chosenHostListed) return;
        detach(discoverHosts(
            [address] {
                setChosenHost(address);
                updateTestHubParam();
            },
            {}, true));
    };
    const std::optional<QJsonObject> result = co_await heartbeatHost(address, onReply);
    if (!self) co_return;
    if (const std::optional<QString> message = errorMessageOf(result)) showBrainChangeFailed(*message);
}

QCoro::Task<> DiagnosticsPanel::changeByDiscovery()
{
    QPointer<DiagnosticsPanel> self(this);
    AppContext::apiHostKnown = false;
    auto onDone = [self] {
        if (!self || !self->m_busy) return;
        self->m_address->setText(AppContext::chosenHost);
        if (const auto prefs = AppContext::preferences()) prefs->remove(prefkey::host);
        self->startAppSwitch();
    };
    auto onError = [self](QList<QJsonObject> failures) {
        if (self && !failures.isEmpty()) self->showBrainChangeFailed(QString(), failures);
    };
    co_await discoverHosts(onDone, onError);
}

void DiagnosticsPanel::startAppSwitch()
{
    m_switching = true;
    detach(switchApp(this));
}

void DiagnosticsPanel::endAppSwitch()
{
    m_switching = false;
    resetProgress(m_changeProgress);
}

QString DiagnosticsPanel::appIdText() const { return m_appId->text(); }

void DiagnosticsPanel::setAppIdText(const QString &text) { m_appId->setText(text); }

void DiagnosticsPanel::showBrainChangeFailed(const QString &message, const QList<QJsonObject> &failures)
{
    const QString title = locale().translate(QStringLiteral("brain_change_failed_title"));
    if (failures.isEmpty()) {
        // A text that is no key comes back as it is, never expanded.
        showErrorDialog(title, literalParagraph(locale().translate(message, {}, message)));
        return;
    }
    QStringList paragraphs;
    for (const QJsonObject &failure : failures) {
        const QJsonValue text = failure.value(kError).toObject().value(kMessage);
        paragraphs.append(literalParagraph(text.isString() ? text.toString() : QString()));
    }
    showErrorDialog(title, std::nullopt, paragraphs);
}

} // namespace zatra
