/*
 * Builds the sign-in page and carries an attempt from the button or Enter to the next page. The
 * constructor lays out the widgets, then starts two detached tasks that fill in the credentials
 * and refresh the e-mail domains. submitLogin raises m_busy and checkAndSignIn has the service
 * check the account; accountChecked then opens the devices page if tokens came back, or goes on to
 * continueSignIn. m_storedPasswordShown marks a prefilled password, which cannot be revealed and
 * is replaced as a whole. The page can close during a wait, so the coroutines keep a QPointer to
 * it.
 */
#include "account/login_page.h"

#include "account/account_form.h"
#include "account/account_input.h"
#include "account/account_keys.h"
#include "account/account_service.h"
#include "account/brand_logo.h"
#include "account/email_suggest_field.h"
#include "account/sign_in.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/config/server_config.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "routes/route_names.h"
#include "ui/app_theme.h"
#include "ui/icon_catalog.h"
#include "ui/links.h"
#include "ui/loading_button.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/scroll_hint_view.h"
#include "ui/ui_constants.h"
#include "ui/view_services.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <chrono>

namespace zatra {
namespace {

namespace login = account::login;
namespace entry = account::entry;

constexpr int linkSize = 14;
constexpr int columnMargin = 24;
constexpr int rowGap = 12;
constexpr auto configMaxAge = std::chrono::seconds(60);

// The button is made without a parent and belongs to nobody until a layout takes it, so a caller
// must add it to a row.
QPushButton *linkButton(const char *name, bool underlined)
{
    auto *link = new QPushButton;
    link->setObjectName(QLatin1String(name));
    styleTextButton(link, appTheme().colors.primary, linkSize);
    if (underlined) {
        QFont font = link->font();
        font.setUnderline(true);
        link->setFont(font);
    }
    return link;
}

// Keys that submit or leave the field instead of typing into it; they must not wipe a stored
// password.
bool isEnterOrTab(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab || key == Qt::Key_Backtab; }

// The devices page's login callback, which outlives neither check of the page.
QCoro::Task<> signInFrom(QPointer<LoginPage> page, std::optional<QString> tid)
{
    if (!page) co_return;
    co_await page->continueSignIn(std::move(tid));
}

} // namespace

// The column is made ahead of the base class, because the ScrollHintView given to the base and
// buildColumn need the same widget.
LoginPage::LoginPage(LoginArguments arguments, QWidget *parent) : LoginPage(std::move(arguments), new QWidget, parent) {}

LoginPage::LoginPage(LoginArguments arguments, QWidget *column, QWidget *parent)
    : PageScaffold(new ScrollHintView(column), {}, parent), m_arguments(std::move(arguments)),
      // Back at the start: the busy state is over. A page closed meanwhile takes its controller with it.
      m_controller(busyController(this, formBusyMs, [this] { m_busy = false; }))
{
    setObjectName(page_names::loginPage);
    // Must come first: rebuildPage and both tasks use the widgets without testing for null.
    buildColumn(column);
    watchLocale();
    rebuildNow();
    detach(prefillCredentials());
    detach(refreshConfiguration());
}

void LoginPage::buildColumn(QWidget *column)
{
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(columnMargin, 0, columnMargin, columnMargin);
    layout->setSpacing(rowGap);
    layout->addWidget(brandLogo(logoHeight));

    m_title = screenTitle("loginTitle");
    layout->addWidget(m_title);

    m_nameLabel = new QLabel;
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_recovery = linkButton("loginRecovery", false);
    connect(m_recovery, &QPushButton::clicked, this, [this] { showRecovery(); });
    layout->addWidget(labelRow(m_nameLabel, m_recovery));
    // Enter with no completion chosen moves on to the password.
    m_name = new EmailSuggestField(emailWhitelist(), [this] { m_password->setFocus(Qt::TabFocusReason); });
    m_name->setObjectName(QStringLiteral("loginName"));
    styleOutlinedField(m_name);
    layout->addWidget(m_name);

    m_passwordLabel = new QLabel;
    m_passwordLabel->setTextFormat(Qt::PlainText);
    m_passRecovery = linkButton("loginPassRecovery", false);
    connect(m_passRecovery, &QPushButton::clicked, this, [this] { openPasswordRecovery(); });
    layout->addWidget(labelRow(m_passwordLabel, m_passRecovery));
    // Creates m_password and m_visibility, which the tab order below needs. The name field's
    // callback reads m_password only when it runs, so it may be set up earlier.
    layout->addWidget(passwordRow());

    m_button = new LoadingButton(
        m_controller, [this] { submitLogin(); }, QString());
    m_button->setObjectName(QStringLiteral("loginButton"));
    layout->addWidget(m_button, 0, Qt::AlignHCenter);
    layout->addWidget(registerRow(), 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // Tab goes from the name straight to the password, then to the eye and the button, without
    // stopping at the recovery links that stand between them.
    setTabOrder(m_name, m_password);
    setTabOrder(m_password, m_visibility);
    setTabOrder(m_visibility, m_button);
}

QWidget *LoginPage::labelRow(QLabel *label, QPushButton *link)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The label wraps beside its link: on one line both English texts need
    // more than the window gives them, and the page would grow past its edge.
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    layout->addWidget(link, 0, Qt::AlignTop);
    return row;
}

QWidget *LoginPage::passwordRow()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    m_password = new QLineEdit;
    m_password->setObjectName(QStringLiteral("loginPassword"));
    styleOutlinedField(m_password);
    maskWithBullets(m_password);
    // The filter sees focus and key events before the field does, which lets a stored password be
    // cleared ahead of the key that replaces it.
    m_password->installEventFilter(this);
    connect(m_password, &QLineEdit::returnPressed, this, [this] { submitLogin(); });
    // textEdited is emitted for the user's edits but not for setText() or clear(), so neither the
    // prefill nor the clearing in passwordEdited comes back here.
    connect(m_password, &QLineEdit::textEdited, this, [this] { passwordEdited(); });
    layout->addWidget(m_password, 1);
    m_visibility = passwordEye("loginPasswordVisibility", this, [this] { flipPasswordShown(); });
    layout->addWidget(m_visibility);
    // Needs both the field and the eye, so it stands after the two are made.
    updatePasswordField();
    return row;
}

QWidget *LoginPage::registerRow()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    m_noAccount = new QLabel;
    m_noAccount->setTextFormat(Qt::PlainText);
    layout->addWidget(m_noAccount);
    m_register = linkButton("loginRegister", true);
    connect(m_register, &QPushButton::clicked, this, [this] { openRegister(); });
    layout->addWidget(m_register);
    return row;
}

// Sets labels, hints and the tooltip but no field contents, so a name or password already typed
// survives a change of language.
void LoginPage::rebuildPage()
{
    const LocaleService &texts = locale();
    m_title->setText(texts.translateFirst(login::title));
    m_nameLabel->setText(texts.translateFirst(login::nameLabel));
    m_recovery->setText(texts.translateFirst(login::recovery));
    m_name->setHint(texts.translateFirst(login::nameHint, {}, QString()));
    m_passwordLabel->setText(texts.translate(login::password));
    m_passRecovery->setText(texts.translate(login::passRecovery));
    m_password->setPlaceholderText(texts.translate(login::passwordHint, {}, QString()));
    m_visibility->setToolTip(texts.translate(login::visibilityToggle));
    m_button->setLabel(texts.translate(login::button));
    m_noAccount->setText(texts.translate(login::haveNoAccount));
    m_register->setText(texts.translate(login::registerLink));
}

QCoro::Task<> LoginPage::prefillCredentials()
{
    QPointer<LoginPage> self(this);
    // Both reads are requested before either is awaited, so the second need not wait for the first
    // to be asked for.
    QCoro::Task<std::optional<QString>> storedName = secureRead(securekey::username);
    QCoro::Task<std::optional<QString>> storedPassword = secureRead(securekey::password);
    const std::optional<QString> name = co_await storedName;
    const std::optional<QString> password = co_await storedPassword;
    if (!self) co_return;
    // Name and password are chosen separately, and an argument wins over the stored value: with
    // only a name passed, the stored password is put beside it. An argument that is present but
    // empty wins too. A passed password is treated as a stored one from here on.
    m_storedPassword = m_arguments.password.value_or(password.value_or(QString()));
    m_name->setText(m_arguments.name.value_or(name.value_or(QString())));
    m_password->setText(m_storedPassword);
    if (!m_storedPassword.isEmpty()) {
        m_storedPasswordShown = true;
        // The eye is disabled while the stored password stands, so this value lasts until it is
        // replaced, and the new password starts out masked.
        m_passwordShown = false;
    }
    updatePasswordField();
    // Focus goes to what is still to be done: the name if it is empty, the button if both fields
    // are filled, the password if only the name is.
    if (m_name->text().isEmpty()) m_focusTarget = m_name;
    else if (!m_password->text().isEmpty()) m_focusTarget = m_button;
    else m_focusTarget = m_password;
    applyFocus();
}

// The prefill may end before the page is on screen: shown() then places the focus.
void LoginPage::applyFocus()
{
    if (!m_focusTarget || !isVisible()) return;
    m_focusTarget->setFocus(Qt::OtherFocusReason);
    // Used once, so that a later show leaves the focus where the user put it.
    m_focusTarget = nullptr;
}

QCoro::Task<> LoginPage::refreshConfiguration()
{
    QPointer<LoginPage> self(this);
    RefreshOptions options;
    options.maxAge = configMaxAge;
    co_await refreshServerConfig(options);
    // The field has worked with the domains known at construction; this swaps in those of the
    // refreshed settings.
    if (self) m_name->setDomains(emailWhitelist());
}

bool LoginPage::eventFilter(QObject *watched, QEvent *event)
{
    // The special handling ends with the stored password: after the first edit the field behaves
    // like an ordinary one.
    if (watched != m_password || !m_storedPasswordShown) return PageScaffold::eventFilter(watched, event);
    // After the focus-in, so the click that brought it does not undo the selection.
    if (event->type() == QEvent::FocusIn) QTimer::singleShot(0, m_password, [this] { selectStoredPassword(); });
    // The event is still passed on afterwards. Typing x over a stored "abcd" empties the field and
    // then enters "x"; passwordEdited sees the flag already lowered and leaves the "x" alone.
    if (event->type() == QEvent::KeyPress) replaceStoredPassword(static_cast<QKeyEvent *>(event));
    return PageScaffold::eventFilter(watched, event);
}

void LoginPage::selectStoredPassword()
{
    // Tested again because the call comes from a timer: a key may have replaced the stored
    // password in the meantime, and selecting the new text would let the next key overwrite it.
    if (m_storedPasswordShown) m_password->selectAll();
}

// A character typed over the stored password replaces it whole: the field is
// emptied and then takes the key as usual.
void LoginPage::replaceStoredPassword(const QKeyEvent *event)
{
    const QString text = event->text();
    // Backspace carries no printable character, so it goes through to the field and is dealt with
    // in passwordEdited.
    if (text.isEmpty() || !text.at(0).isPrint() || isEnterOrTab(event->key())) return;
    // Shortcuts such as copy must not empty the field; one that changes the text is caught by
    // passwordEdited.
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return;
    m_storedPasswordShown = false;
    m_password->clear();
    updatePasswordField();
}

// Any other edit of the stored password starts a new one.
void LoginPage::passwordEdited()
{
    // With "abcd" stored, Backspace at the end leaves "abc", which differs, so the rest is cleared
    // as well: part of a stored password is never kept as the start of a new one. An edit that
    // leaves the text equal changes nothing.
    if (!m_storedPasswordShown || m_password->text() == m_storedPassword) return;
    m_storedPasswordShown = false;
    m_password->clear();
    updatePasswordField();
}

void LoginPage::flipPasswordShown()
{
    if (m_storedPasswordShown) return;
    m_passwordShown = !m_passwordShown;
    updatePasswordField();
}

void LoginPage::updatePasswordField()
{
    // A stored password is never shown in clear.
    const bool clear = m_passwordShown && !m_storedPasswordShown;
    showPasswordAs(m_password, m_visibility, clear);
    // Follows the flag in both directions, so each change of m_storedPasswordShown has to be
    // followed by a call of this method.
    m_visibility->setEnabled(!m_storedPasswordShown);
}

void LoginPage::submitLogin()
{
    // The button and Enter in the password field both lead here; a second submit is ignored until
    // the controller is back at its start.
    if (m_busy) return;
    m_busy = true;
    startBusy(m_controller);
    detach(checkAndSignIn());
}

QCoro::Task<> LoginPage::checkAndSignIn()
{
    QPointer<LoginPage> self(this);
    AccountService *service = viewService<AccountService>(this);
    if (!service) {
        endBusy();
        co_return;
    }
    // Copied before the wait, so the pair that was checked is also the pair that gets stored,
    // whatever is typed meanwhile. The name is trimmed, while the password keeps its spaces.
    const QString password = m_password->text();
    const QString name = m_name->text().trimmed();
    const AccountResult<QList<QVariantMap>> checked = co_await service->checkAccount(password, name);
    if (checked.done()) {
        co_await accountChecked(self, checked.value, password, name);
        co_return;
    }
    // Reached for every outcome but done. An error without a message is passed on as an empty
    // text.
    if (self) endBusy();
    showSignInFailure(accountErrorMessage(checked.error).value_or(QString()));
}

// Takes its arguments by value and reaches the page through self, because the page can be
// destroyed while the stored name is read.
QCoro::Task<> LoginPage::accountChecked(QPointer<LoginPage> self, QList<QVariantMap> tokens, QString password, QString name)
{
    // Read before the new name is written below; afterwards the two could no longer be compared.
    const std::optional<QString> storedName = co_await secureRead(securekey::username);
    // Another account: its home notice shows again.
    const std::shared_ptr<Preferences> prefs = AppContext::preferences();
    if (self && storedName != name && prefs) prefs->setBool(prefkey::hideHomeNotice, false);
    // The credentials were accepted, so they are kept even if the page has closed; the next
    // prefill offers them. A phone number is stored in the form phoneDigits gives it, and that
    // form is what comes back into the field.
    detach(secureWrite(securekey::username, looksLikePhone(name) ? phoneDigits(name) : name));
    detach(secureWrite(securekey::password, password));
    // The user left the page: the sign-in goes no further.
    if (!self) co_return;
    if (!tokens.isEmpty()) {
        // The devices page takes over, so the button is released first. The sign-in resumes
        // through the callback passed by openDevices, with the tid handed to it.
        self->endBusy();
        self->openDevices(tokens);
        co_return;
    }
    co_await self->continueSignIn(std::nullopt);
}

// An ordinary function that returns the task of the free continueSignIn: the fields are read
// during the call itself, so a call from the devices page uses what they hold at that moment.
QCoro::Task<> LoginPage::continueSignIn(std::optional<QString> tid)
{
    QPointer<LoginPage> self(this);
    SignInStep step{m_password->text(), m_name->text().trimmed(), std::move(tid), this, m_arguments.prev, [self] {
                        if (self) self->endBusy();
                    }};
    return zatra::continueSignIn(std::move(step));
}

void LoginPage::openDevices(const QList<QVariantMap> &tokens)
{
    // The callback may be kept longer than this page lives. It holds a QPointer, and signInFrom
    // does nothing once that is null.
    DevicesLoginCallback login{[self = QPointer<LoginPage>(this)](std::optional<QString> tid) { return signInFrom(self, std::move(tid)); }};
    NavigateOptions options;
    options.extra =
        QVariantMap{{account::login::extraTokens, QVariant::fromValue(tokens)}, {account::login::extraLogin, QVariant::fromValue(login)}};
    navigateTo(route_names::unbind, this, options);
}

// Leaves m_busy alone: the callback given to busyController lowers it once the controller is back
// at its start, and until then submitLogin refuses a new attempt.
void LoginPage::endBusy() { zatra::endBusy(m_controller); }

void LoginPage::showRecovery()
{
    PopupOptions options;
    options.title = locale().translateFirst(login::recovery);
    options.message = locale().translateFirst(login::recoveryMsg);
    auto *popup = new PopupDialog(options);
    popup->setObjectName(QStringLiteral("usernameRecovery"));
    detach(showDialog(popup));
}

void LoginPage::openPasswordRecovery()
{
    NavigateOptions options;
    // The entry page also serves registration; the type tells the two uses apart, and the name
    // typed so far goes along.
    options.extra = QVariantMap{{entry::extraType, account::registration::pagePassSet},
                                {entry::extraName, m_name->text().trimmed()},
                                {entry::extraPrev, route_names::login}};
    navigateTo(route_names::code, this, options);
}

// Coming from the entry page, this one is popped instead of opening another entry page, so going
// back and forth does not pile up pages. Otherwise the entry page is opened for registration with
// login as its previous route.
void LoginPage::openRegister()
{
    // Opened from the entry page: back to it.
    if (m_arguments.prev == route_names::code) {
        Navigator *navigator = Navigator::of(this);
        if (navigator && navigator->canPop()) navigator->popPage(this);
        return;
    }
    NavigateOptions options;
    options.extra = QVariantMap{{entry::extraType, account::registration::pageRegister}, {entry::extraPrev, route_names::login}};
    navigateTo(route_names::code, this, options);
}

} // namespace zatra
