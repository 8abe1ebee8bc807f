/*
 * Runs one form for two jobs, signing up and setting a new password, told apart by the type in its
 * arguments. The widgets are built once; state changes then set members such as m_phoneMode and
 * m_countdown and rebuild, which rewrites texts and visibility but keeps what was typed. A submit
 * goes through runSubmit to registered or passwordSet, which refresh the session's data, show the
 * success popup and pop the page. Clipboard attribution and the server configuration arrive while
 * the form is already in use, so they must not overwrite the user's input. Each coroutine checks a
 * QPointer to the page after waiting before it touches members again.
 */
#include "account/register_page.h"

#include "account/access_service.h"
#include "account/account_dialogs.h"
#include "account/account_entry_page.h"
#include "account/account_form.h"
#include "account/account_input.h"
#include "account/account_keys.h"
#include "account/account_service.h"
#include "account/brand_logo.h"
#include "account/phone_number_field.h"
#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/app/clipboard_attribution.h"
#include "core/config/server_config.h"
#include "core/l10n/locale_service.h"
#include "core/l10n/translated.h"
#include "core/storage/secure_storage.h"
#include "routes/route_names.h"
#include "ui/app_theme.h"
#include "ui/icon_catalog.h"
#include "ui/loading_button.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/scroll_hint_view.h"
#include "ui/ui_constants.h"
#include "ui/view_services.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <chrono>

namespace zatra {
namespace {

namespace reg = account::registration;
namespace entry = account::entry;
namespace text = account::signup;

constexpr int titleSize = 26;
constexpr int switchSize = 20;
constexpr int switchHeight = 50;
constexpr int columnMargin = 30;
constexpr int rowGap = 12;
constexpr int successIconSize = 60;
// Used for both refreshes of the page, the one on opening and the one after a successful submit.
constexpr auto configMaxAge = std::chrono::seconds(60);
// One step of the resend countdown, which is counted in whole seconds; the constructor passes it
// through scaledMs.
constexpr auto tickMs = std::chrono::milliseconds(1000);

// Accepts the main key and the keypad's. The type is tested first because the cast is valid for
// key events only.
bool isEnter(const QEvent *event)
{
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<const QKeyEvent *>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Completes done once the clipboard has been read; the frame keeps the
// completer's state, so a page closed meanwhile loses nothing.
QCoro::Task<> readClipboardInto(engine::Completer<> done)
{
    co_await readClipboardAttribution();
    done.complete();
}

// Tells a missing key (none) from a stored empty text, so that callers can fall back with value_or
// or wait for the clipboard read.
std::optional<QString> attribution(const QString &key)
{
    const auto found = appContext().attributionMap.constFind(key);
    if (found == appContext().attributionMap.constEnd()) return std::nullopt;
    return *found;
}

// The sign-in method logged after a password change, judged from the account's name and not from
// the form's mode. The email test comes first, so a name that passes both counts as an email.
QString newPasswordMethod(const std::optional<QString> &name)
{
    if (looksLikeEmail(name)) return text::emailNewPass;
    if (looksLikePhone(name)) return text::phoneNewPass;
    return text::unknownNewPass;
}

// Started at once, as the configuration refresh beside it.
QCoro::Task<> loadPeriods(QPointer<AccessService> service, QString token)
{
    if (service) co_await service->loadAccesses(token);
}

QLabel *successIcon()
{
    QLabel *icon = IconCatalog::label(icon_codes::checkCircle, successIconSize, appTheme().colors.primary);
    icon->setAlignment(Qt::AlignCenter);
    return icon;
}

} // namespace

// Phone mode needs the offer first; then an explicit isPhone decides. Without one, a phone
// argument counts only when the name is empty: name filled and phone given opens in email mode,
// name empty and phone given in phone mode.
bool initialRegisterPhoneMode(const RegisterArguments &arguments)
{
    if (!phoneRegistrationOffered(arguments.type)) return false;
    if (arguments.isPhone) return *arguments.isPhone;
    return arguments.name.isEmpty() && arguments.phone.has_value();
}

// The number of pops that removes everything from the nearest prev at or below this page up to the
// top, prev included, but never the bottom page. With routes home, login, register and pageIndex
// 2, prev "login" gives target 1 and 0 + 2 - 1 + 1 = 2 pops, leaving home. Prev "home" gives
// target 0, raised to 1, so again 2. An unknown prev gives 1.
int pagesToPopBack(const QStringList &routeNames, int pageIndex, const QString &prev)
{
    int target = -1;
    for (int i = pageIndex; i >= 0 && target < 0; --i)
        if (routeNames.value(i) == prev) target = i;
    // Pages lying over this one, which have to be popped before it can go: 4 routes and pageIndex
    // 2 give 1.
    const int above = int(routeNames.size()) - 1 - pageIndex;
    // Without prev below, only this page (and what covers it) goes.
    if (target < 0) target = pageIndex;
    // Raising the target to 1 keeps the bottom page. If this page is itself the bottom one, the
    // result is just the number of pages above it.
    return above + pageIndex - std::max(target, 1) + 1;
}

// Delegates so that the one new column can be handed both to the scroll view in the base
// initialiser and to buildColumn in the body.
RegisterPage::RegisterPage(RegisterArguments arguments, QWidget *parent) : RegisterPage(std::move(arguments), new QWidget, parent) {}

// The order matters: the mode is settled and the column built before the first rebuild, which
// writes to those widgets. The clipboard read is started before the two coroutines that follow,
// and readAttribution waits for its completion. Only m_controller's callback clears m_busy, so a
// submit has to end through the controller.
RegisterPage::RegisterPage(RegisterArguments arguments, QWidget *column, QWidget *parent)
    : PageScaffold(new ScrollHintView(column), {}, parent), m_arguments(std::move(arguments)), m_ticker(new QTimer(this)),
      m_controller(busyController(this, formBusyMs, [this] { m_busy = false; }))
{
    setObjectName(page_names::registerPage);
    m_offered = phoneRegistrationOffered(m_arguments.type);
    m_phoneMode = initialRegisterPhoneMode(m_arguments);
    // May still be none here, as the clipboard is read further down; readAttribution and runSubmit
    // look again afterwards.
    m_channel = attribution(text::channel);
    m_ticker->setInterval(scaledMs(tickMs.count()));
    connect(m_ticker, &QTimer::timeout, this, [this] { tick(); });
    buildColumn(column);
    watchLocale();
    rebuildNow();
    detach(readClipboardInto(m_attributionRead));
    detach(readAttribution());
    detach(refreshConfiguration());
}

RegisterPage::~RegisterPage() { m_ticker->stop(); }

// Adds only the label to the column and returns the field unplaced, because the email field goes
// into a stack and the password into a row with its eye button. The column must already have its
// layout. The event filter gives the field its Enter handling.
QLineEdit *RegisterPage::addField(QWidget *column, const char *name, QLabel **label)
{
    *label = new QLabel;
    (*label)->setTextFormat(Qt::PlainText);
    (*label)->setFont(appFont(14, QFont::Bold));
    column->layout()->addWidget(*label);
    auto *field = new QLineEdit;
    field->setObjectName(QLatin1String(name));
    styleOutlinedField(field);
    field->installEventFilter(this);
    return field;
}

// Creates the widgets in their order on screen, with most texts left empty for rebuildPage. The
// referral field and newsletter row exist for a registration only, so code using them must test
// isRegistration or m_referral first.
void RegisterPage::buildColumn(QWidget *column)
{
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(columnMargin, 0, columnMargin, columnMargin);
    layout->setSpacing(rowGap);
    layout->addWidget(brandLogo(logoHeight));

    m_title = new QLabel;
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("registerTitle"));
    m_title->setFont(appFont(titleSize, QFont::Bold));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);

    m_email = addField(column, "registerEmail", &m_accountLabel);
    m_accountLabel->setObjectName(QStringLiteral("registerAccountLabel"));
    m_email->setText(m_arguments.name);
    m_phone = new PhoneNumberField(m_arguments.phone);
    m_phone->setObjectName(QStringLiteral("registerPhone"));
    // m_password is created further down; the action reads the member when Enter is pressed, not
    // now.
    m_phone->setEnterAction([this] { m_password->setFocus(); });
    // Both fields stay alive in the stack, so switching between email and phone loses neither
    // text.
    m_fields = new QStackedWidget;
    m_fields->addWidget(m_email);
    m_fields->addWidget(m_phone);
    // A stack is as tall as its tallest page; the fixed vertical policy holds it there and leaves
    // spare height to the stretch at the column's end.
    m_fields->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(m_fields);

    m_password = addField(column, "registerPassword", &m_passwordLabel);
    maskWithBullets(m_password);
    layout->addWidget(passwordRow());

    m_code = addField(column, "registerCode", &m_codeLabel);
    m_code->setText(m_arguments.code.value_or(QString()));
    m_code->setInputMethodHints(Qt::ImhDigitsOnly);
    connect(m_code, &QLineEdit::textChanged, this, [this] { keepDigits(); });
    layout->addWidget(m_code);

    m_notReceived = new QLabel;
    m_notReceived->setTextFormat(Qt::PlainText);
    layout->addWidget(m_notReceived);
    m_resend = new QPushButton;
    m_resend->setObjectName(QStringLiteral("registerResend"));
    connect(m_resend, &QPushButton::clicked, this, [this] { askForCode(); });
    layout->addWidget(m_resend, 0, Qt::AlignLeft);

    if (isRegistration()) {
        m_referral = addField(column, "registerReferral", &m_referralLabel);
        // An argument wins over the attribution already known, and without either the field starts
        // empty. An empty field can still be filled once the clipboard has been read.
        m_referral->setText(m_arguments.referral.value_or(attribution(text::referralKey).value_or(QString())));
        layout->addWidget(m_referral);
        layout->addWidget(newsletterRow());
    }

    m_button = new LoadingButton(
        m_controller, [this] { submit(); }, QString());
    m_button->setObjectName(QStringLiteral("registerButton"));
    m_button->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(m_button, 0, Qt::AlignHCenter);

    m_switch = new QPushButton;
    m_switch->setObjectName(QStringLiteral("registerSwitch"));
    styleTextButton(m_switch, appTheme().colors.primary, switchSize);
    m_switch->setFixedHeight(switchHeight);
    connect(m_switch, &QPushButton::clicked, this, [this] { flipMode(); });
    layout->addWidget(m_switch);
    layout->addStretch(1);
}

QWidget *RegisterPage::passwordRow()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_password, 1);
    m_eye = passwordEye("registerPasswordShown", this, [this] { flipPasswordShown(); });
    layout->addWidget(m_eye);
    return row;
}

QWidget *RegisterPage::newsletterRow()
{
    m_newsletterRow = new QWidget;
    auto *layout = new QHBoxLayout(m_newsletterRow);
    layout->setContentsMargins(0, 0, 0, 0);
    m_newsletter = new QCheckBox;
    m_newsletter->setObjectName(QStringLiteral("registerNewsletter"));
    // Ticked unless the arguments say otherwise.
    m_newsletter->setChecked(m_arguments.sub.value_or(true));
    layout->addWidget(m_newsletter);
    m_newsletterText = new QLabel;
    m_newsletterText->setTextFormat(Qt::PlainText);
    m_newsletterText->setObjectName(QStringLiteral("registerNewsletterText"));
    m_newsletterText->setWordWrap(true);
    // The text is a label beside the box, not the box's own, so clicks on it reach the box through
    // eventFilter.
    m_newsletterText->installEventFilter(this);
    layout->addWidget(m_newsletterText, 1);
    return m_newsletterRow;
}

bool RegisterPage::isRegistration() const { return m_arguments.type == reg::pageRegister; }

QString RegisterPage::accountName() const { return m_phoneMode ? m_phone->accountName() : m_email->text().trimmed(); }

// The name kept in secure storage. In phone mode it is the national number, while requests send
// the field's accountName; in email mode both are the same trimmed text.
QString RegisterPage::storedName() const { return m_phoneMode ? nationalNumber(m_phone->value()) : m_email->text().trimmed(); }

// Writes everything that depends on the language, the mode, the countdown or the offer, and leaves
// the input alone, so it may run at any time, as it does on each tick. Text keys are put together
// from mode and type, with the specific key listed before the general one.
void RegisterPage::rebuildPage()
{
    const LocaleService &texts = locale();
    const QString type = m_arguments.type;
    const QString mode = m_phoneMode ? reg::kindPhone : reg::kindEmail;
    const QString other = m_phoneMode ? reg::kindEmail : reg::kindPhone;
    const QString underscore = QStringLiteral("_");
    m_title->setText(texts.translateFirst({mode + underscore + type + text::titleSuffix, type + text::titleSuffix}));
    // Phone mode labels the field as a number. In email mode only the password form adds the "or
    // phone" wording; a registration uses the plain label.
    const QString suffix = m_phoneMode ? text::numberSuffix : type == reg::pagePassSet ? text::orPhoneSuffix : QString();
    m_accountLabel->setText(texts.translateFirst({mode + suffix, mode}));

    m_fields->setCurrentWidget(m_phoneMode ? static_cast<QWidget *>(m_phone) : m_email);
    m_phone->setHint(texts.translateFirst({text::phoneHint + underscore + type, text::phoneHint}, {}, QString()));
    m_email->setPlaceholderText(texts.translateFirst({text::emailHint + underscore + type, text::emailHint}, {}, QString()));
    m_passwordLabel->setText(texts.translate(text::password));
    m_password->setPlaceholderText(texts.translateFirst({text::passHint + underscore + type, text::passHint}, {}, QString()));
    showPasswordAs(m_password, m_eye, m_passwordShown);
    m_eye->setToolTip(texts.translate(text::visibilityToggle));
    m_codeLabel->setText(texts.translate(text::code));
    m_code->setPlaceholderText(texts.translateFirst({text::codeHint}, {}, QString()));
    m_notReceived->setText(texts.translate(text::notReceived));
    // While the countdown stands at 1 or more, the button is grey, disabled and shows the seconds
    // left; at 0 it offers a new code again.
    const bool canResend = m_countdown < 1;
    m_resend->setText(canResend ? texts.translate(text::resend) : QString::number(m_countdown) + texts.translate(text::secondUnit));
    styleTextButton(m_resend, canResend ? appTheme().colors.primary : QColor(Qt::gray), 14);
    m_resend->setEnabled(canResend);
    if (m_referral) {
        m_referralLabel->setText(texts.translate(text::referralField, {{text::optionalVariable, texts.translate(text::optional)}}));
        m_referral->setPlaceholderText(texts.translateFirst({text::referralHint}, {}, QString()));
        m_newsletterText->setText(texts.translate(text::agreement));
    }
    m_button->setLabel(texts.translate(type));
    m_switch->setVisible(m_offered);
    m_switch->setText(texts.translate(other + underscore + type + text::buttonSuffix));
}

// Enter walks through the form: email, password, code, referral, newsletter box. Without a
// referral field the code is the last input, so Enter there submits. Handled events return true,
// which keeps the field from seeing them as well; the rest goes to the base class. The phone field
// brings its own Enter action.
bool RegisterPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_newsletterText && event->type() == QEvent::MouseButtonRelease) {
        m_newsletter->setChecked(!m_newsletter->isChecked());
        return true;
    }
    if (!isEnter(event)) return PageScaffold::eventFilter(watched, event);
    if (watched == m_email) m_password->setFocus();
    else if (watched == m_password) m_code->setFocus();
    else if (watched == m_code && m_referral) m_referral->setFocus();
    else if (watched == m_code) {
        m_code->clearFocus();
        submit();
    } else if (watched == m_referral) m_newsletter->setFocus();
    else return PageScaffold::eventFilter(watched, event);
    return true;
}

// Fills in what the clipboard brought, without replacing a channel already known or a referral
// that was typed or passed in. The isRegistration test also guards m_referral, which the password
// form lacks.
QCoro::Task<> RegisterPage::readAttribution()
{
    QPointer<RegisterPage> self(this);
    co_await m_attributionRead.future();
    if (!self || !isRegistration()) co_return;
    if (!m_channel) m_channel = attribution(text::channel);
    const std::optional<QString> referral = attribution(text::referralKey);
    if (referral && m_referral->text().isEmpty()) m_referral->setText(*referral);
}

QCoro::Task<> RegisterPage::refreshConfiguration()
{
    QPointer<RegisterPage> self(this);
    RefreshOptions options;
    options.maxAge = configMaxAge;
    co_await refreshServerConfig(options);
    if (self) configurationRefreshed();
}

// A withdrawn offer forces the form back to email, since the switch is hidden then. A new offer
// only reveals the switch and does not change the mode under the user's hands.
void RegisterPage::configurationRefreshed()
{
    m_offered = phoneRegistrationOffered(m_arguments.type);
    if (!m_offered) m_phoneMode = false;
    m_phone->configurationRefreshed();
    requestRebuild();
}

// Keeps ASCII digits only, whatever was typed or pasted. Setting the text fires textChanged and
// enters here again; that second call finds nothing to remove and returns, which ends the
// recursion.
void RegisterPage::keepDigits()
{
    const QString typed = m_code->text();
    QString digits;
    for (const QChar c : typed)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.append(c);
    if (digits == typed) return;
    // Read before setText moves the cursor to the end. It is shifted back by the number of
    // characters dropped: "12a3" with the cursor at 3 becomes "123" with the cursor at 2. Dropped
    // characters behind the cursor count too, hence the floor of 0.
    const int cursor = m_code->cursorPosition() - int(typed.size() - digits.size());
    m_code->setText(digits);
    m_code->setCursorPosition(std::max(cursor, 0));
}

void RegisterPage::flipMode()
{
    m_phoneMode = !m_phoneMode;
    // Rebuilt first, so that the field receiving the focus is the one the stack shows.
    rebuildNow();
    if (m_phoneMode) m_phone->field()->setFocus();
    else m_email->setFocus();
}

void RegisterPage::flipPasswordShown()
{
    m_passwordShown = !m_passwordShown;
    rebuildNow();
}

// The countdown starts with the press and not with the reply, so the button is already disabled
// while the request is under way. A failure takes the countdown back in codeRequestFailed.
void RegisterPage::askForCode()
{
    m_ticker->stop();
    m_countdown = resendSeconds;
    m_ticker->start();
    rebuildNow();
    AccountService *service = viewService<AccountService>(this);
    if (!service) return;
    // Name and mode are fixed at the press; later edits or a switch of mode do not change the
    // request.
    CodeRequest request{accountName(), m_arguments.type, m_phoneMode};
    detach(requestCode(service, std::move(request)));
}

QCoro::Task<> RegisterPage::requestCode(AccountService *service, CodeRequest request)
{
    QPointer<RegisterPage> self(this);
    const AccountResult<> sent = co_await service->requestVerificationCode(std::move(request));
    // Only a failure is reported. A success shows nothing more than the running countdown, and any
    // other outcome stays silent.
    if (self && sent.failed()) codeRequestFailed(sent.error);
}

// Stops the timer on the step that reaches 0, and that same rebuild enables the button again.
void RegisterPage::tick()
{
    if (m_countdown > 0) --m_countdown;
    if (m_countdown <= 0) m_ticker->stop();
    rebuildNow();
}

// Ends the countdown at once, so the user can ask again without waiting for a code that was not
// sent.
void RegisterPage::codeRequestFailed(const std::exception_ptr &error)
{
    m_ticker->stop();
    m_countdown = 0;
    rebuildNow();
    const QString message = accountErrorMessage(error).value_or(translated(account::unexpectedErrorKey));
    // This message is a fixed reason text and not meant for display, so it is swapped for a
    // translated one; other messages are shown as they are.
    const QString shown = message == reg::reason::overLimit ? translated(entry::codeOverLimit) : message;
    detach(showFormFailure(QStringLiteral("codeSendFailed"), translated(entry::codeSendFailed), shown));
}

// m_busy is set before the coroutine starts, so a second press or an Enter in the last field
// cannot send the form twice.
void RegisterPage::submit()
{
    if (m_busy) return;
    m_busy = true;
    startBusy(m_controller);
    detach(runSubmit());
}

// Sends the form and hands the outcome on. Exits on a living page without a success end the busy
// state themselves; a success leaves it on for afterRegistrationSignIn to end.
QCoro::Task<> RegisterPage::runSubmit()
{
    QPointer<RegisterPage> self(this);
    // A sign-up carries the channel, so it waits for the clipboard read if none is known yet. A
    // password change does not send one and goes straight on.
    if (isRegistration() && !m_channel) {
        co_await m_attributionRead.future();
        if (!self) co_return;
        m_channel = attribution(text::channel);
    }
    AccountService *service = viewService<AccountService>(this);
    if (!service) {
        endBusy();
        co_return;
    }
    const bool registration = isRegistration();
    AccountResult<User> outcome;
    if (registration) {
        // The password is sent exactly as typed, since spaces may belong to it; the code and the
        // referral are trimmed.
        SignUpRequest request{accountName(),
                              m_password->text(),
                              m_code->text().trimmed(),
                              m_referral->text().trimmed(),
                              m_phoneMode,
                              m_newsletter->isChecked(),
                              m_channel};
        outcome = co_await service->signUp(std::move(request));
    } else {
        PasswordChange request{m_email->text().trimmed(), m_password->text(), m_code->text().trimmed()};
        outcome = co_await service->changePassword(std::move(request));
    }
    if (!self) co_return;
    if (outcome.failed()) submitFailed(outcome.error);
    else if (outcome.done() && registration) detach(registered(outcome.value));
    else if (outcome.done()) detach(passwordSet(outcome.value));
    // Another account request held the flag, or the session ended: nothing to show.
    else endBusy();
}

void RegisterPage::submitFailed(const std::exception_ptr &error)
{
    endBusy();
    const QString title = translated(isRegistration() ? text::registerFailed : text::passSetFailed);
    detach(showFormFailure(QStringLiteral("registerFailed"), title,
                           accountErrorMessage(error).value_or(translated(account::unexpectedErrorKey))));
}

// Takes the user by value, because this detached coroutine outlives the outcome in runSubmit. The
// event and the signal go out before the first wait, while the page is certain to exist.
QCoro::Task<> RegisterPage::registered(User user)
{
    QPointer<RegisterPage> self(this);
    logEvent(text::signUpEvent, {{account::key::method, m_phoneMode ? reg::kindPhone : reg::kindEmail}});
    if (AccountService *account = viewService<AccountService>(this)) Q_EMIT account->registered(this);
    co_await afterRegistrationSignIn(user);
    // A hidden page shows no popup but is still popped below. The self test must come first, as
    // isVisible reads the page.
    if (self && isVisible()) co_await showSuccess();
    // Popped first, so the pop cannot close the ad.
    if (self) popBack();
    wantPlacementAd(self, text::signupPlacement);
}

// The same course as registered, but with the login event and without the registered signal or the
// ad.
QCoro::Task<> RegisterPage::passwordSet(User user)
{
    QPointer<RegisterPage> self(this);
    logEvent(text::loginEvent, {{account::key::method, newPasswordMethod(user.name)}});
    co_await afterRegistrationSignIn(user);
    if (self && isVisible()) co_await showSuccess();
    if (self) popBack();
}

// Brings the session's data up to date and stores the credentials, then frees the form. The caller
// goes on to the popup only when this has ended.
QCoro::Task<> RegisterPage::afterRegistrationSignIn(User user)
{
    QPointer<RegisterPage> self(this);
    RefreshOptions options;
    options.maxAge = configMaxAge;
    // QCoro tasks start running when they are created, so this refresh and the period load below
    // overlap; the two co_awaits only collect them.
    QCoro::Task<RefreshOutcome> config = refreshServerConfig(options);
    AccessService *accesses = viewService<AccessService>(this);
    QCoro::Task<> periods = loadPeriods(accesses, user.token);
    // Name and password are read from the fields before the first co_await, because the page may
    // be closed during it.
    detach(secureWrite(account::secure::username, storedName()));
    detach(secureWrite(account::secure::password, m_password->text()));
    co_await config;
    co_await periods;
    if (!self) co_return;
    endBusy();
    // A page hidden meanwhile does not announce the sign-in, though its data has been refreshed
    // and its busy state ended.
    if (!isVisible()) co_return;
    if (AccountService *account = viewService<AccountService>(this)) Q_EMIT account->signInFinished(this);
}

// Awaited by its callers, so the page is popped only after showDialog has finished. The
// registration message goes through remoteOrTranslated, the password one through the translations
// alone.
QCoro::Task<> RegisterPage::showSuccess()
{
    const bool registration = isRegistration();
    PopupOptions options;
    options.header = successIcon();
    options.title = translated(registration ? text::registerSuccessTitle : text::passSetSuccessTitle);
    options.message = registration ? remoteOrTranslated(text::successMsg) : translated(text::passSetSuccessMsg);
    options.dismissText = translated(registration ? text::registerSuccessButton : text::passSetSuccessButton);
    auto *popup = new PopupDialog(options);
    popup->setObjectName(QStringLiteral("registerSuccess"));
    co_await showDialog(popup);
}

// Does nothing when the page is in no navigator or no longer among its pages.
void RegisterPage::popBack()
{
    Navigator *navigator = Navigator::of(this);
    const int index = navigator ? navigator->pages().indexOf(navigator->pageHolding(this)) : -1;
    if (index < 0) return;
    QStringList names;
    // A route without a name adds an empty text instead of being skipped, so positions in the list
    // still match index.
    for (const RouteInfo &route : navigator->pageRoutes()) names.append(route.name.value_or(QString()));
    // The count is worked out once, before the first pop changes the stack. The loop then uses
    // locals only, as the pops may take this page away.
    for (int count = pagesToPopBack(names, index, m_arguments.prev); count > 0; --count) navigator->pop();
}

void RegisterPage::endBusy() { zatra::endBusy(m_controller); }

} // namespace zatra
