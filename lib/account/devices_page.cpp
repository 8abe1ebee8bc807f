/*
 * Shows the devices signed in to an account as a grid and lets the user release them. The list
 * comes from the page's arguments or from a status refresh that checkUser starts; setDevices
 * stores it with a fresh key per row, and rebuildPage draws the grid anew from it. A button
 * carries its row's key, so an answer that arrives later finds its entry through indexOf even if
 * the list has changed meanwhile. The coroutines that wait for the account service hold a guarded
 * pointer and stop when the page has gone.
 */
#include "account/devices_page.h"

#include "account/account_keys.h"
#include "account/account_required_prompt.h"
#include "account/account_service.h"
#include "account/entry_fields.h"
#include "account/user.h"
#include "core/analytics/analytics_service.h"
#include "core/api/fetch_freshness.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/l10n/locale_service.h"
#include "core/l10n/translated.h"
#include "routes/route_names.h"
#include "ui/app_theme.h"
#include "ui/content_page_parts.h"
#include "ui/error_icon.h"
#include "ui/loading_line.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/progress_ring.h"
#include "ui/scroll_hint_view.h"

#include <QFrame>
#include <QGridLayout>
#include <QJsonValue>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSysInfo>
#include <QTimer>
#include <QVBoxLayout>

namespace zatra {
namespace {

namespace dev = account::devices;

constexpr int headerSize = 16;
constexpr int nameSize = 14;
constexpr int detailSize = 12;
constexpr int barHeight = 3;
constexpr int columnMargin = 16;
// Also the margin above and below an entry's lines; half of it separates the current-device label
// from its button.
constexpr int cellGap = 8;
constexpr int buttonMinWidth = 100;
constexpr int buttonMinHeight = 35;
constexpr int buttonRadius = 8;
constexpr int ringSize = 24;

// A missing member or null reads as the empty text, so callers need to test only for that.
QString textOf(const QJsonObject &entry, const QString &key) { return textForm(entry.value(key)).value_or(QString()); }

QLabel *cellLabel(const QString &text, int pixelSize, QFont::Weight weight = QFont::Normal)
{
    // Device names come from whichever client signed in: text, never markup.
    auto *label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(appFont(pixelSize, weight));
    // An empty line keeps the height of a full one.
    label->setMinimumHeight(label->fontMetrics().height());
    label->setWordWrap(true);
    return label;
}

bool isThisDevice(const QJsonObject &entry)
{
    // An empty own id is ruled out first: an entry without a device member also reads as empty,
    // and the two would match.
    return !appContext().deviceId.isEmpty() && textOf(entry, dev::entry::device) == appContext().deviceId;
}

QString platformLine(const QJsonObject &entry)
{
    // The service only knows the platform word the app sends for every
    // desktop; this computer is named by its own system.
    if (isThisDevice(entry)) return QSysInfo::prettyProductName();
    // Without a platform word the line stays empty, even when the entry has a system version.
    const QString platform = textOf(entry, dev::entry::platform);
    if (platform.isEmpty()) return {};
    return translated(platform) + QLatin1Char(' ') + textOf(entry, dev::entry::osVersion);
}

QPushButton *unbindButton()
{
    auto *button = new QPushButton(translated(dev::unbind));
    button->setObjectName(QStringLiteral("unbindButton"));
    button->setMinimumSize(buttonMinWidth, buttonMinHeight);
    button->setCursor(Qt::PointingHandCursor);
    // The call with two texts fills %1 and %2 together, which leaves %3 for the radius.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: %3px; padding: 0 12px; }")
                              .arg(appTheme().colors.primary.name(), appTheme().colors.onPrimary.name())
                              .arg(buttonRadius));
    return button;
}

// Shows the error and waits until it is closed, then pops the page holding popAfter, if one was
// given. The options are taken by value because the coroutine may outlive the caller's copy.
QCoro::Task<> showDevicesError(PopupOptions options, QPointer<QWidget> popAfter)
{
    options.header = errorIconLabel();
    auto *popup = new PopupDialog(options);
    popup->setObjectName(QStringLiteral("devicesError"));
    co_await showDialog(popup);
    // Looked up only after the wait: the widget may have been destroyed while the popup was open,
    // and the guarded pointer is then null.
    Navigator *navigator = popAfter ? Navigator::of(popAfter) : nullptr;
    if (navigator && navigator->canPop()) navigator->popPage(navigator->pageHolding(popAfter));
}

} // namespace

QString deviceLastUsedText(const QJsonObject &entry)
{
    const std::optional<QDateTime> time = parseServerDate(textForm(entry.value(dev::entry::lastUsed)));
    const QDateTime earliest(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime);
    // A time before the lower bound is still formatted, but the next line picks the unavailable
    // text for it.
    const QString date = time ? time->toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm")) : QString();
    const QString key = time && *time >= earliest ? dev::lastUsedText : dev::lastUsedText + dev::unavailable;
    return localeServiceOf().translate(key, {{dev::entry::lastUsed, date}}, QString());
}

// Makes the column before the base class is built, so that the private constructor can hand it to
// the scroll view and still fill it in its own body.
DevicesPage::DevicesPage(DevicesArguments arguments, QWidget *parent) : DevicesPage(std::move(arguments), new QWidget, parent) {}

DevicesPage::DevicesPage(DevicesArguments arguments, QWidget *column, QWidget *parent)
    : PageScaffold(new ScrollHintView(column), ScaffoldOptions{.title = QString()}, parent), m_arguments(std::move(arguments)),
      m_heldRefresh(new QTimer(this))
{
    m_accountPrompt = new AccountRequiredPrompt(this, account());
    setObjectName(page_names::devicesPage);
    if (m_arguments.tokens)
        for (const QVariantMap &token : *m_arguments.tokens) m_devices.append(QJsonObject::fromVariantMap(token));
    // Run through setDevices so that each entry gets its key; rebuildPage reads both lists by the
    // same index and needs them equally long.
    setDevices(m_devices);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(columnMargin, 0, columnMargin, columnMargin);
    m_progress = new LoadingLine(barHeight);
    m_progress->setObjectName(QStringLiteral("devicesProgress"));
    layout->addWidget(m_progress);
    if (m_arguments.login) {
        // Opened by a sign-in that met the account's device limit.
        m_limitMessage = cellLabel(QString(), nameSize, QFont::Bold);
        m_limitMessage->setObjectName(QStringLiteral("deviceLimitMessage"));
        layout->addWidget(m_limitMessage);
    }
    m_table = new QWidget;
    m_table->setObjectName(QStringLiteral("devicesTable"));
    m_grid = new QGridLayout(m_table);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(cellGap);
    // The device column takes the spare width, and the action column keeps to what its buttons
    // need.
    m_grid->setColumnStretch(0, 1);
    layout->addWidget(m_table);
    layout->addStretch(1);

    // A revocation's end does not notify: a held refresh looks again by itself.
    m_heldRefresh->setSingleShot(true);
    m_heldRefresh->setInterval(scaledMs(heldRefreshMs));
    connect(m_heldRefresh, &QTimer::timeout, this, [this] { checkUser(); });
    watchLocale();
    if (AccountService *service = watchService<AccountService>()) connect(service, &AccountService::changed, this, [this] { checkUser(); });
    // Called once by hand, since the signal reports only later changes.
    checkUser();
    // Drawn after checkUser, so that the first picture already shows the loading state it may have
    // set.
    rebuildNow();
}

AccountService *DevicesPage::account() const { return viewService<AccountService>(this); }

// Runs when the page is built, when the account service changes and when the hold timer fires. A
// fetch becomes wanted when the user goes from signed out to signed in; m_wasSignedIn starts
// false, so a page opened by a signed-in user wants one at once.
void DevicesPage::checkUser()
{
    // With a login callback the list came with the arguments, so neither the fetch nor the prompt
    // for visitors applies.
    if (m_arguments.login) return;
    AccountService *service = account();
    if (!service) return;
    const bool signedIn = isSignedIn(*service);
    // The wish is kept in a member because the change of state is seen only once: if the service
    // is busy now, the next call finds m_wasSignedIn already true and would otherwise not fetch.
    m_refreshWanted = m_refreshWanted || (!m_wasSignedIn && signedIn);
    m_wasSignedIn = signedIn;
    if (!signedIn) {
        m_accountPrompt->ask();
        return;
    }
    if (!m_refreshWanted) return;
    if (service->busy()) {
        // Starting a timer that already runs begins its interval again, so repeated calls still
        // leave a single look pending.
        m_heldRefresh->start();
        return;
    }
    // Cleared before the request starts, so that a change signalled during the refresh does not
    // start a second one.
    m_refreshWanted = false;
    m_loading = true;
    requestRebuild();
    detach(refreshDevices(service));
}

QCoro::Task<> DevicesPage::refreshDevices(AccountService *service)
{
    // The page can be destroyed during the wait, so this is checked before a member is touched.
    QPointer<DevicesPage> self(this);
    StatusRefresh refresh;
    refresh.devices = true;
    const AccountResult<User> result = co_await service->refreshUserStatus(std::move(refresh));
    if (!self) co_return;
    if (result.done()) refreshed(result.value);
    else if (result.failed()) refreshFailed(result.error);
}

void DevicesPage::refreshed(const User &user)
{
    m_loading = false;
    // The new list gets new keys, so a revocation still running for an old row finds no entry to
    // remove.
    setDevices(user.tokens);
    requestRebuild();
}

// Passes the page itself as the widget to pop after, so closing the popup also leaves the page
// where the navigator can pop. An error without a text of its own shows an empty message.
void DevicesPage::refreshFailed(std::exception_ptr error)
{
    m_loading = false;
    requestRebuild();
    PopupOptions options;
    options.message = accountErrorMessage(error).value_or(QString());
    detach(showDevicesError(options, this));
}

// Replaces the list and gives every entry a new key. The counter is not set back: if three rows
// had keys 1 to 3, a refreshed list of two gets 4 and 5, and an old key cannot point at a new row.
void DevicesPage::setDevices(QList<QJsonObject> devices)
{
    m_devices = std::move(devices);
    m_rowKeys.clear();
    for (qsizetype i = 0; i < m_devices.size(); ++i) m_rowKeys.append(++m_lastRowKey);
}

qsizetype DevicesPage::indexOf(quint64 row) const { return m_rowKeys.indexOf(row); }

// Keeps the flag inside the entry, where unbindAction reads it to show a ring in place of the
// button. For a row that has left the list only the rebuild is asked for.
void DevicesPage::setEntryLoading(quint64 row, bool loading)
{
    const qsizetype index = indexOf(row);
    if (index >= 0) m_devices[index].insert(dev::entry::loading, loading);
    requestRebuild();
}

// Handles a click on a row's button in one of three ways: signing out, the login callback, or
// revoking the token. This computer's entry is tested before the id is read, because signing out
// does not need one.
void DevicesPage::unbind(quint64 row)
{
    AccountService *service = account();
    // Another account request runs: a revocation would be dropped, so nothing starts.
    if (!service || service->busy()) return;
    const qsizetype index = indexOf(row);
    if (index < 0) return;
    // With a login callback this computer's entry takes the callback's way like the others, as
    // there is no session on this page to sign out of.
    if (!m_arguments.login && isThisDevice(m_devices.at(index))) {
        // Releasing this computer is signing out, which revokes its token.
        setEntryLoading(row, true);
        detach(service->signOut());
        logEvent(dev::event, {{dev::eventType, dev::byUser}});
        return;
    }
    const QString id = textOf(m_devices.at(index), dev::entry::id);
    if (id.isEmpty()) {
        // Nothing names the device's token: there is nothing to release.
        showUnbindError();
        return;
    }
    setEntryLoading(row, true);
    if (m_arguments.login) {
        detach(m_arguments.login(id));
        logEvent(dev::event, {{dev::eventType, dev::maxReached}});
        return;
    }
    detach(revoke(service, id, row));
    logEvent(dev::event, {{dev::eventType, dev::byUser}});
}

// Carries the row's key and not its index, since rows can be removed or replaced during the wait.
QCoro::Task<> DevicesPage::revoke(AccountService *service, QString id, quint64 row)
{
    QPointer<DevicesPage> self(this);
    const AccountResult<User> result = co_await service->revokeToken(std::move(id));
    if (!self) co_return;
    if (result.done()) unbound(row);
    else if (result.failed()) unbindFailed(row);
}

void DevicesPage::unbound(quint64 row)
{
    if (const qsizetype index = indexOf(row); index >= 0) {
        // Both lists lose the same index; otherwise the rows behind it would be drawn with their
        // neighbours' keys.
        m_devices.removeAt(index);
        m_rowKeys.removeAt(index);
    }
    requestRebuild();
}

void DevicesPage::unbindFailed(quint64 row)
{
    // The flag is cleared first, so that the row has its button again while the popup is open.
    setEntryLoading(row, false);
    showUnbindError();
}

void DevicesPage::showUnbindError()
{
    PopupOptions options;
    options.title = translated(dev::unbindError);
    options.titleColor = appTheme().colors.error;
    // The null widget means no page is popped, so the user stays on the list and can try again.
    detach(showDevicesError(options, nullptr));
}

void DevicesPage::rebuildPage()
{
    setTitle(locale().translate(dev::title));
    if (m_limitMessage) m_limitMessage->setText(locale().translate(dev::limitReached));
    const AccountService *service = account();
    // Also shown while some other account request runs. It must be set before the end of this
    // method, which tests its visibility so that a list still loading is not called empty.
    m_progress->setVisible(m_loading || (service && service->busy()));
    // takeAt only takes the item out of the layout; the item and its widget are still this loop's
    // to delete.
    while (QLayoutItem *item = m_grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QLabel *device = cellLabel(locale().translate(dev::device), headerSize, QFont::Bold);
    QLabel *actions = cellLabel(locale().translate(dev::actions), headerSize, QFont::Bold);
    actions->setAlignment(Qt::AlignCenter);
    m_grid->addWidget(device, 0, 0);
    m_grid->addWidget(actions, 0, 1);
    // Row 0 holds the headings and each entry takes two grid rows, a line and its cells: entry 0
    // uses rows 1 and 2, entry 1 rows 3 and 4.
    for (int i = 0; i < m_devices.size(); ++i) addRow(1 + 2 * i, m_devices.at(i), m_rowKeys.at(i));
    // A list emptied by unbinding, or one the service sent empty, says so.
    if (m_devices.isEmpty() && !m_progress->isVisibleTo(this))
        m_grid->addWidget(contentStateLine(locale().translate(content_text::emptyContent), QStringLiteral("devicesEmpty")), 1, 0, 1, 2);
}

// The given row receives the separator line, and the entry's cells go into the row after it.
void DevicesPage::addRow(int row, const QJsonObject &entry, quint64 key)
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    m_grid->addWidget(line, row, 0, 1, 2);

    auto *cell = new QWidget;
    cell->setObjectName(QStringLiteral("deviceCell"));
    auto *lines = new QVBoxLayout(cell);
    lines->setContentsMargins(0, cellGap, 0, cellGap);
    const QString name = textOf(entry, dev::entry::name);
    lines->addWidget(cellLabel(name.isEmpty() ? translated(dev::unknownDevice) : name, nameSize, QFont::Bold));
    lines->addWidget(cellLabel(textOf(entry, dev::entry::model), detailSize));
    lines->addWidget(cellLabel(platformLine(entry), detailSize));
    lines->addWidget(cellLabel(deviceLastUsedText(entry), detailSize));
    m_grid->addWidget(cell, row + 1, 0);
    m_grid->addWidget(actionCell(entry, key), row + 1, 1, Qt::AlignCenter);
}

QWidget *DevicesPage::actionCell(const QJsonObject &entry, quint64 key)
{
    // Made for either case: returned bare for other devices, or set under the label for this
    // computer.
    QWidget *action = unbindAction(entry, key);
    if (!isThisDevice(entry)) return action;
    // This computer is marked and can be released too.
    auto *cell = new QWidget;
    auto *column = new QVBoxLayout(cell);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(cellGap / 2);
    QLabel *current = cellLabel(translated(dev::currentDevice), nameSize, QFont::Bold);
    current->setObjectName(QStringLiteral("currentDevice"));
    current->setAlignment(Qt::AlignCenter);
    column->addWidget(current);
    column->addWidget(action, 0, Qt::AlignHCenter);
    return cell;
}

QWidget *DevicesPage::unbindAction(const QJsonObject &entry, quint64 key)
{
    // A missing flag reads as false, so an entry without one gets the button.
    if (entry.value(dev::entry::loading).toBool()) {
        auto *ring = new ProgressRing(nullptr, 3, ringSize);
        ring->setObjectName(QStringLiteral("unbindRing"));
        return ring;
    }
    QPushButton *button = unbindButton();
    connect(button, &QPushButton::clicked, this, [this, key] { unbind(key); });
    return button;
}

} // namespace zatra
