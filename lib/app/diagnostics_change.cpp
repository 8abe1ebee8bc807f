/*
 * Runs the panel's two jobs, each with its own button animation: changing the API server with the
 * app id, and testing a backup page. A change passes from changeBrain to change, then to a
 * heartbeat of the typed host or to a discovery, and success starts the app switch. m_busy bars a
 * new change while either button works; m_switching keeps the change button busy until
 * endAppSwitch. resetProgress is the common way back: it plays the animation in reverse and lowers
 * m_busy when that ends.
 */
#include "app/diagnostics_panel.h"

#include "account/account_input.h"
#include "app/app_switch.h"
#include "app/diagnostics_rows.h"
#include "core/app/app_context.h"
#include "core/app/app_id.h"
#include "core/app/async.h"
#include "core/hosts/host_discovery.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "ui/icon_catalog.h"
#include "ui/loading_button.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/ui_constants.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QVariantAnimation>

// The panel's API server change and backup-page test.
namespace zatra {
namespace {

const QString errorKey = QStringLiteral("error");
const QString messageKey = QStringLiteral("message");
// The presence of this field, whatever its value, is what makes changeToHost accept a host.
const QString markKey = QStringLiteral("mark");

} // namespace

// Stopped first because a start from the stopped state begins at the end that the direction sets,
// here 0.0, even when a backward run was under way.
void DiagnosticsPanel::runForward(QVariantAnimation *progress)
{
    progress->stop();
    progress->setDirection(QAbstractAnimation::Forward);
    progress->start();
}

void DiagnosticsPanel::resetProgress(QVariantAnimation *progress)
{
    // Lowered at once, so the page can be tested again while the button still winds back; m_busy
    // stays up until the animation has finished.
    if (progress == m_needleProgress) m_needleRunning = false;
    // The switch ends the change itself; until then its button stays busy.
    if (m_switching && progress == m_changeProgress) return;
    progress->stop();
    progress->setDirection(QAbstractAnimation::Backward);
    QPointer<DiagnosticsPanel> self(this);
    // Connected for one run only; a lasting connection would add another handler with every reset.
    // The handler leaves m_busy alone when an app switch has begun in the meantime.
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
    // Bars row tests too while the button's test runs. Row tests do not raise the flag, so several
    // rows can be tested at the same time.
    if (m_needleRunning) return;
    const NeedleSource source = address ? NeedleSource::row : NeedleSource::button;
    const QString page = address ? *address : m_needle->text().trimmed();
    if (source == NeedleSource::button) {
        m_busy = true;
        m_needleRunning = true;
        runForward(m_needleProgress);
    } else {
        // Row tests are tracked by address, because the rows themselves are replaced at each
        // rebuild and cannot hold the state.
        m_needlesUnderTest.insert(page);
        requestRebuild();
    }
    detach(testNeedle(page, source));
}

QCoro::Task<> DiagnosticsPanel::testNeedle(QString address, NeedleSource source)
{
    QPointer<DiagnosticsPanel> self(this);
    // Undoes what runNeedleTest set up for this source. Each way out that still has a panel must
    // call it, or the button or row would stay busy.
    auto finish = [self, address, source] {
        if (!self) return;
        if (source == NeedleSource::button) {
            self->resetProgress(self->m_needleProgress);
        } else {
            self->m_needlesUnderTest.remove(address);
            self->requestRebuild();
        }
    };
    if (address.isEmpty()) {
        finish();
        if (self)
            showErrorDialog([] {
                return translatedTexts(QStringLiteral("needle_url_invalid_title"), QStringLiteral("needle_url_invalid_msg"),
                                       QStringLiteral("Needle Test Failed"), QStringLiteral("Url is required"));
            });
        co_return;
    }
    const QStringList hosts = co_await fetchBackupPage(address);
    if (!self) co_return;
    QList<QWidget *> children;
    QLabel *icon = IconCatalog::label(icon_codes::infoOutline, 60, passedGreen);
    children.append(icon);
    QWidget *title = textRow(address, true, 20);
    title->setObjectName(QStringLiteral("needleAddress"));
    children.append(title);
    // A page that yields no hosts still opens the dialog, with just the icon and the address in
    // it.
    for (const QString &host : hosts) {
        HostRowActions actions;
        // The dialog is not part of the panel and may outlive it, so its rows hold a guarded
        // pointer.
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
    // Raised before the coroutine starts, so Return in the app id field and a click on the button
    // cannot start two changes.
    m_busy = true;
    runForward(m_changeProgress);
    detach(change());
}

QCoro::Task<> DiagnosticsPanel::change()
{
    QPointer<DiagnosticsPanel> self(this);
    const QString address = m_address->text().trimmed();
    const QString typedId = m_appId->text();
    // The first check sees the id as typed, the second without its outer blanks; failing either
    // ends the change before any host is contacted.
    if (hasInvalidCharacters(typedId) || !isSafeAppId(typedId.trimmed())) {
        resetProgress(m_changeProgress);
        showErrorDialog([] { return translatedTexts(QStringLiteral("brain_app_invalid"), QStringLiteral("invalid_character")); });
        co_return;
    }
    if (address.isEmpty()) co_await changeByDiscovery();
    else co_await changeToHost(address);
    // Winds the button back after a failure. After a success m_switching is already set, so the
    // call returns early and endAppSwitch does this later.
    if (self) resetProgress(m_changeProgress);
}

QCoro::Task<> DiagnosticsPanel::changeToHost(QString address)
{
    QPointer<DiagnosticsPanel> self(this);
    const std::function<void(const QJsonObject &)> onReply = [self, address](const QJsonObject &reply) {
        // A reply without the mark changes nothing; the test message below then tells what went
        // wrong.
        if (!reply.contains(markKey)) return;
        setChosenHost(address);
        hostState().apiHostKnown = true;
        if (const auto prefs = AppContext::preferences()) prefs->setString(prefkey::host, hostState().chosenHost);
        updateTestHubParam();
        if (self) self->startAppSwitch();
        if (hostState().chosenHostListed) return;
        // A host missing from the known lists is used at once, and a discovery then runs in the
        // background. That discovery may choose another host, so its callback puts the typed one
        // back. It captures only the address and works without the panel.
        detach(discoverHosts(
            [address] {
                setChosenHost(address);
                updateTestHubParam();
            },
            {}, true));
    };
    const std::optional<QJsonObject> result = co_await heartbeatHost(address, onReply);
    if (!self) co_return;
    if (const std::optional<QString> message = hostTestMessage(result)) showBrainChangeFailed(*message);
}

QCoro::Task<> DiagnosticsPanel::changeByDiscovery()
{
    QPointer<DiagnosticsPanel> self(this);
    // Cleared before the search, so an earlier success does not count for this one.
    hostState().apiHostKnown = false;
    auto onDone = [self] {
        // A find that comes after the button was freed is ignored and starts no switch.
        if (!self || !self->m_busy) return;
        self->m_address->setText(hostState().chosenHost);
        // The preference keeps a host typed by hand, as in changeToHost; a discovered one must not
        // stay behind it.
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
    // Has to be set before change reaches its last line, which would otherwise free the button
    // during the switch.
    m_switching = true;
    detach(switchApp(this));
}

void DiagnosticsPanel::endAppSwitch()
{
    // Cleared first, because resetProgress refuses the change animation while the flag is up.
    m_switching = false;
    resetProgress(m_changeProgress);
}

QString DiagnosticsPanel::appIdText() const { return m_appId->text(); }

void DiagnosticsPanel::setAppIdText(const QString &text) { m_appId->setText(text); }

// Failures take the place of the message: two failures give two paragraphs and no message. A
// failure without a text at error.message still gets its paragraph, so the count stays right.
void DiagnosticsPanel::showBrainChangeFailed(const QString &message, const QList<QJsonObject> &failures)
{
    QStringList paragraphs;
    for (const QJsonObject &failure : failures) {
        const QJsonValue text = failure.value(errorKey).toObject().value(messageKey);
        paragraphs.append(literalParagraph(text.isString() ? text.toString() : QString()));
    }
    showErrorDialog([message, paragraphs] {
        const LocaleService &locale = localeServiceOf();
        ErrorTexts texts{locale.translate(QStringLiteral("brain_change_failed_title")), std::nullopt, paragraphs};
        // A text that is no key comes back as it is, never expanded.
        if (paragraphs.isEmpty()) texts.message = literalParagraph(locale.translate(message, {}, message));
        return texts;
    });
}

} // namespace zatra
