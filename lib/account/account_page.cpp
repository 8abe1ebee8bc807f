/*
 * Shows the account screen and carries out the deletion of the account. The page's widgets are
 * made once in the constructor; after that readUser turns the service's user into a name and a
 * type, and rebuildPage writes them with the locale's texts into the labels. The delete button
 * starts confirmDeletion, which hands a yes to runDeletion, and a completed deletion goes on in
 * leaveDeletedAccount, which uses nothing of the page. These coroutines can outlive the page, so
 * they touch its members after a wait only when a QPointer still finds it.
 */
#include "account/account_page.h"

#include "account/account_form.h"
#include "account/account_input.h"
#include "account/account_keys.h"
#include "account/account_required_prompt.h"
#include "account/account_service.h"
#include "account/plan_switcher.h"
#include "account/user_status_strip.h"
#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/config/remote_config.h"
#include "core/l10n/locale_service.h"
#include "core/l10n/translated.h"
#include "routes/route_names.h"
#include "ui/alias_assets.h"
#include "ui/app_theme.h"
#include "ui/bold_centered_text.h"
#include "ui/confirm_dialog.h"
#include "ui/html_content.h"
#include "ui/icon_catalog.h"
#include "ui/links.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/scroll_hint_view.h"
#include "ui/ui_constants.h"
#include "ui/view_services.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace zatra {
namespace {

namespace page = account::account_page;

constexpr int badgeSize = 28;
constexpr int greetingSize = 20;
constexpr int typeSize = 16;
constexpr int buttonSize = 20;
constexpr int buttonMinHeight = 50;
constexpr int buttonRadius = 8;
constexpr int columnMargin = 16;
constexpr int gap = 16;

// "acc_deletion_msg" when it has a text: HTML as HTML, else bold centred text.
QList<QWidget *> deletionBody()
{
    const QString message = localeServiceOf().translate(page::deletionMsg, {}, QString());
    // An empty list leaves the question without a body, so no blank label is made.
    if (message.isEmpty()) return {};
    QWidget *body = nullptr;
    if (looksLikeHtml(message)) {
        const QString style =
            QStringLiteral("font-size: 16px; font-weight: bold; color: #000000; text-align: center; line-height: 138%; margin: 0px;");
        body = new HtmlContent(message, {{QStringLiteral("body"), style}});
    } else {
        QLabel *label = boldCenteredText(message);
        label->setWordWrap(true);
        // QLabel guesses the format by default, so markup that looksLikeHtml did not recognise
        // could still be rendered; with a fixed plain format it appears as typed.
        label->setTextFormat(Qt::PlainText);
        body = label;
    }
    body->setObjectName(QStringLiteral("deletionMessage"));
    return {body};
}

// Passed to the dialog as a function, not as a finished value. Each call reads the texts anew and
// makes its own body widget, so two results never share one.
ConfirmOptions deletionQuestion()
{
    ConfirmOptions options;
    options.title = translated(page::deletionTitle);
    options.body = deletionBody();
    options.confirmText = translated(page::deleteConfirm);
    options.confirmColor = appTheme().colors.error;
    options.showCancel = true;
    return options;
}

// After the success popup: home, then the update check that the deletion
// held back. Runs on when the page has gone.
QCoro::Task<> leaveDeletedAccount()
{
    co_await showFormSuccess(QStringLiteral("accountDeleted"), translated(page::successTitle));
    NavigateOptions home;
    home.go = true;
    navigateTo(route_names::home, Navigator::root(), home);
    // Receivers of the signal add their steps to this collector while the emit runs, because
    // take() empties it directly afterwards. The service is looked up only now, after the popup,
    // and without one nothing is awaited.
    PendingSteps after;
    if (AccountService *account = viewService<AccountService>()) Q_EMIT account->deletedAccountLeft(after);
    co_await awaitEach(after.take());
}

QPushButton *deleteButton()
{
    auto *button = new QPushButton;
    button->setObjectName(QStringLiteral("deleteAccountButton"));
    button->setFont(appFont(buttonSize, QFont::Bold));
    button->setMinimumHeight(buttonMinHeight);
    button->setCursor(Qt::PointingHandCursor);
    // The first arg call fills %1 and %2 with the colour names, the second puts buttonRadius into
    // %3, which gives "border-radius: 8px".
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: %3px; padding: 0 12px; }")
                              .arg(appTheme().colors.error.name(), appTheme().colors.onError.name())
                              .arg(buttonRadius));
    return button;
}

} // namespace

QPixmap userTypeBadge(const QString &type)
{
    const QString asset = type == page::vipType ? page::vipBadge : type == page::regularType ? page::regularBadge : QString();
    // A type other than the two with an image, the free type included, gets the icon.
    if (asset.isEmpty()) return IconCatalog::pixmap(icon_codes::userBadge, badgeSize, appTheme().colors.primary);
    const QPixmap image(assetFilePath(asset).value_or(QString()));
    // An image that cannot be loaded comes back as a null pixmap, unscaled because Qt warns when a
    // null pixmap is scaled. The aspect ratio is kept: 56 by 28 becomes 28 by 14, which the
    // fixed-size label centres.
    return image.isNull() ? image : image.scaled(badgeSize, badgeSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QString greetingName(const std::optional<User> &user)
{
    const QString name = user ? user->name.value_or(QString()) : QString();
    return looksLikePhone(name) ? phoneDigits(name) : name;
}

// The column is created here because the base class needs it inside its scroll view before the
// private constructor's body can lay out the same widget.
AccountPage::AccountPage(QWidget *parent) : AccountPage(new QWidget, parent) {}

AccountPage::AccountPage(QWidget *column, QWidget *parent)
    : PageScaffold(new ScrollHintView(column), ScaffoldOptions{.title = QString()}, parent),
      m_deletionOffered(remoteSwitchOn(page::deletionStatus)), m_greeting(new QLabel), m_badge(new QLabel), m_typeLabel(new QLabel)
{
    setObjectName(page_names::accountPage);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(columnMargin, 0, columnMargin, columnMargin);
    layout->setSpacing(gap);
    m_greeting->setObjectName(QStringLiteral("accountGreeting"));
    m_greeting->setFont(appFont(greetingSize, QFont::Bold));
    m_greeting->setAlignment(Qt::AlignCenter);
    m_greeting->setWordWrap(true);
    m_greeting->setTextFormat(Qt::PlainText);
    layout->addWidget(m_greeting);

    // The row has no parent yet; its labels get theirs when addLayout joins it to the column's
    // layout. The equal stretches on both sides keep badge and text centred together.
    auto *typeRow = new QHBoxLayout;
    m_badge->setObjectName(QStringLiteral("accountBadge"));
    m_badge->setFixedSize(badgeSize, badgeSize);
    m_badge->setAlignment(Qt::AlignCenter);
    m_typeLabel->setObjectName(QStringLiteral("accountType"));
    m_typeLabel->setFont(appFont(typeSize));
    m_typeLabel->setTextFormat(Qt::PlainText);
    typeRow->addStretch(1);
    typeRow->addWidget(m_badge);
    typeRow->addWidget(m_typeLabel);
    typeRow->addStretch(1);
    layout->addLayout(typeRow);
    layout->addWidget(new UserStatusStrip, 0, Qt::AlignHCenter);
    layout->addWidget(new PlanSwitcher);
    if (m_deletionOffered) {
        // Stays null when deletion is not offered, which is why rebuildPage tests it.
        m_deleteButton = deleteButton();
        // Enabled while a deletion runs: the deleting flag turns a second tap away.
        connect(m_deleteButton, &QPushButton::clicked, this, [this] { detach(confirmDeletion()); });
        layout->addWidget(m_deleteButton);
    }
    layout->addStretch(1);

    watchLocale();
    m_account = watchService<AccountService>();
    // Must exist before readUser, which may call ask() on it at once. rebuildNow comes last
    // because the texts need the name and type that readUser sets.
    m_accountPrompt = new AccountRequiredPrompt(this, m_account);
    if (m_account) connect(m_account, &AccountService::changed, this, &AccountPage::readUser);
    readUser();
    rebuildNow();
}

void AccountPage::readUser()
{
    // Gives the reference below an empty user to bind to when there is no service.
    const std::optional<User> none;
    const std::optional<User> &user = m_account ? m_account->user() : none;
    // A missing user or an empty type counts as free, so m_userType is never empty when
    // rebuildPage builds a text key from it.
    m_userType = user && !user->type.isEmpty() ? user->type : account::type::free;
    m_displayName = greetingName(user);
    // m_deleted keeps the end of the session after a deletion from being taken for a visitor who
    // must sign in.
    if (!m_deleted && (!m_account || !isSignedIn(*m_account))) m_accountPrompt->ask();
}

void AccountPage::rebuildPage()
{
    const LocaleService &texts = locale();
    setTitle(texts.translate(page::title));
    m_greeting->setText(texts.translate(page::greeting, {{page::usernameVariable, m_displayName}}));
    m_badge->setPixmap(userTypeBadge(m_userType));
    // The key is the type followed by the suffix, so each user type needs a text of its own under
    // that key.
    m_typeLabel->setText(texts.translate(m_userType + page::typeSuffix));
    if (m_deleteButton) m_deleteButton->setText(texts.translate(page::deleteButton));
}

QCoro::Task<> AccountPage::confirmDeletion()
{
    const QPointer<AccountPage> self(this);
    auto *dialog = new ConfirmDialog(ConfirmBuilder(deletionQuestion));
    dialog->setObjectName(QStringLiteral("accountDeletionConfirm"));
    const QVariant answer = co_await showDialog(dialog);
    // Only a true answer confirms; an empty QVariant compares unequal and counts as no.
    const bool confirmed = answer == QVariant(true);
    // Detached, not awaited, so the answer is logged without waiting for the deletion. The log
    // line uses no member and also records a no.
    if (confirmed && self) detach(runDeletion());
    logEvent(page::event, {{page::eventValue, confirmed}});
}

QCoro::Task<> AccountPage::runDeletion()
{
    const QPointer<AccountPage> self(this);
    // A guarded copy, since m_account cannot be read once the page has gone and the service itself
    // may go during the wait.
    const QPointer<AccountService> account = m_account;
    // No wait lies between this test and setting the flag, so on the UI thread two confirmed
    // questions cannot both start a deletion.
    if (m_deleting || !account) co_return;
    m_deleting = true;
    requestRebuild();
    const ModalHandle loading = showLoadingDialog();
    const AccountResult<> result = co_await account->deleteAccount();
    // Also when the device-logged-out path took the failure over.
    if (self) m_deleting = false;
    // Closed before a result popup opens, so the two do not overlap. A result that is neither
    // failed nor done takes no branch below and ends here without a popup.
    loading.close();
    // Each outcome is told even when the page has gone meanwhile.
    if (result.failed()) {
        detach(showFormFailure(QStringLiteral("accountDeletionFailed"), translated(page::errorTitle), translated(page::errorMsg)));
    } else if (result.done()) {
        // Marked before the user goes, so the page reads that end as the deletion.
        if (self) m_deleted = true;
        // A QCoro task runs at once up to its first suspension, so the success popup is started
        // before the account is forgotten, and the forgetting does not wait for the user to close
        // it.
        detach(leaveDeletedAccount());
        if (account) co_await account->forgetDeletedAccount();
    }
}

} // namespace zatra
