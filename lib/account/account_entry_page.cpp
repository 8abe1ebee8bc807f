/*
 * Drives the first account step: it takes an e-mail address or a phone number, asks the service
 * for a verification code and opens the registration route. rebuildPage draws the texts from
 * m_offered, m_phoneMode and m_codeSent, so methods change these flags first and then ask for a
 * rebuild. submit runs requestCode detached behind m_busy, and its outcome opens the next step or
 * goes through codeRequestFailed to a popup. The coroutines hold the page in a QPointer, since it
 * may be destroyed while they wait.
 */
#include "account/account_entry_page.h"

#include "account/account_form.h"
#include "account/account_input.h"
#include "account/account_keys.h"
#include "account/account_service.h"
#include "account/brand_logo.h"
#include "account/email_suggest_field.h"
#include "account/phone_number_field.h"
#include "core/app/app_context.h"
#include "core/app/app_timer.h"
#include "core/app/async.h"
#include "core/config/server_config.h"
#include "core/l10n/locale_service.h"
#include "core/l10n/translated.h"
#include "routes/route_names.h"
#include "ui/app_theme.h"
#include "ui/links.h"
#include "ui/loading_button.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/scroll_hint_view.h"
#include "ui/view_services.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <chrono>

namespace zatra {
namespace {

namespace reg = account::registration;
namespace entry = account::entry;

constexpr int switchSize = 20;
constexpr int switchHeight = 50;
constexpr int columnMargin = 24;
constexpr int rowGap = 16;
constexpr auto configMaxAge = std::chrono::seconds(60);

// The remote value is optional, and an absent one compares unequal, so a missing key answers false
// for whatever value is asked.
bool remoteIs(const QString &key, const QString &value) { return appConfig().remoteConfig.value(key) == value; }

} // namespace

bool phoneRegistrationOffered(const QString &type)
{
    return type == reg::pageRegister && remoteIs(entry::phoneRegisterStatus, entry::switchOn);
}

bool initialPhoneMode(const AccountEntryArguments &arguments)
{
    // Tested before the arguments: a caller's isPhone of true has no effect while phone
    // registration is not offered.
    if (!phoneRegistrationOffered(arguments.type)) return false;
    if (arguments.isPhone) return *arguments.isPhone;
    return remoteIs(entry::defaultRegisterMethod, reg::kindPhone);
}

// The column is created here because the base class needs it inside its ScrollHintView before any
// member exists; the private constructor gets the same pointer to fill.
AccountEntryPage::AccountEntryPage(AccountEntryArguments arguments, QWidget *parent)
    : AccountEntryPage(std::move(arguments), new QWidget, parent)
{}

// m_busy is cleared by the controller's callback, once the animation has run back, and not at the
// moment the reply arrives. The mode flags and the widgets must be set before rebuildNow, which
// reads both. The refresh starts last, so the page first appears with the configuration at hand
// and is corrected by configurationRefreshed.
AccountEntryPage::AccountEntryPage(AccountEntryArguments arguments, QWidget *column, QWidget *parent)
    : PageScaffold(new ScrollHintView(column), {}, parent), m_arguments(std::move(arguments)),
      m_controller(busyController(this, formBusyMs, [this] { m_busy = false; }))
{
    setObjectName(page_names::accountEntryPage);
    m_offered = phoneRegistrationOffered(m_arguments.type);
    m_phoneMode = initialPhoneMode(m_arguments);
    buildColumn(column);
    watchLocale();
    rebuildNow();
    detach(refreshConfiguration());
}

void AccountEntryPage::buildColumn(QWidget *column)
{
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(columnMargin, 0, columnMargin, columnMargin);
    layout->setSpacing(rowGap);
    layout->addWidget(brandLogo(logoHeight));

    m_title = screenTitle("entryTitle");
    layout->addWidget(m_title);
    m_label = new QLabel;
    m_label->setTextFormat(Qt::PlainText);
    m_label->setObjectName(QStringLiteral("entryLabel"));
    layout->addWidget(m_label);

    m_email = new EmailSuggestField(emailWhitelist(), [this] { submit(); });
    m_email->setObjectName(QStringLiteral("entryEmail"));
    m_email->setText(m_arguments.name);
    styleOutlinedField(m_email);
    m_phone = new PhoneNumberField(m_arguments.phone);
    m_phone->setObjectName(QStringLiteral("entryPhone"));
    m_phone->setEnterAction([this] { submit(); });
    m_fields = new QStackedWidget;
    m_fields->addWidget(m_email);
    m_fields->addWidget(m_phone);
    // With a fixed vertical policy the stack keeps the height of its size hint, and the stretch at
    // the column's end takes the spare room.
    m_fields->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(m_fields);

    m_button = new LoadingButton(
        m_controller, [this] { submit(); }, QString());
    m_button->setObjectName(QStringLiteral("entryButton"));
    layout->addWidget(m_button, 0, Qt::AlignHCenter);

    m_switch = new QPushButton;
    m_switch->setObjectName(QStringLiteral("entrySwitch"));
    styleTextButton(m_switch, appTheme().colors.primary, switchSize);
    m_switch->setFixedHeight(switchHeight);
    connect(m_switch, &QPushButton::clicked, this, [this] { flipMode(); });
    layout->addWidget(m_switch);
    layout->addWidget(loginRow(), 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

QWidget *AccountEntryPage::loginRow()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    m_hasAccount = new QLabel;
    m_hasAccount->setTextFormat(Qt::PlainText);
    layout->addWidget(m_hasAccount);
    m_login = new QPushButton;
    m_login->setObjectName(QStringLiteral("entryLogin"));
    // pixelSize() is -1 for a font that was set in points; 14 stands in then, so the link still
    // gets a usable size.
    styleTextButton(m_login, appTheme().colors.primary, m_hasAccount->font().pixelSize() > 0 ? m_hasAccount->font().pixelSize() : 14);
    connect(m_login, &QPushButton::clicked, this, [this] { openLogin(); });
    layout->addWidget(m_login);
    return row;
}

QString AccountEntryPage::modeWord(bool phone) const { return phone ? reg::kindPhone : reg::kindEmail; }

// pattern with "%1" for the mode word and "%2" for the type.
QString AccountEntryPage::typeKey(const QString &pattern, bool phone) const { return pattern.arg(modeWord(phone), m_arguments.type); }

// Title keys run from the most specific to the plainest: in phone mode with type "register" they
// are code_phone_register_title, code_register_title, phone_register_title and register_title.
void AccountEntryPage::rebuildPage()
{
    const LocaleService &texts = locale();
    const QString mode = modeWord(m_phoneMode);
    const QString type = m_arguments.type;
    // Keys built from patterns, so the key scan does not take the patterns for keys.
    const QStringList titleKeys{typeKey(QStringLiteral("code_%1_%2_title"), m_phoneMode), QStringLiteral("code_%1_title").arg(type),
                                typeKey(QStringLiteral("%1_%2_title"), m_phoneMode), QStringLiteral("%1_title").arg(type)};
    m_title->setText(texts.translateFirst(titleKeys));
    const bool passSet = type == reg::pagePassSet;
    // Phone mode asks for "phone_number" and then "phone"; setting a password by e-mail asks for
    // "email_or_phone" and then "email", since that field takes either kind of name there.
    const QString suffix = m_phoneMode ? QStringLiteral("_number") : passSet ? QStringLiteral("_or_phone") : QString();
    m_label->setText(texts.translateFirst({mode + suffix, mode}));

    // The cast gives both branches of the conditional a common type; the two field classes have
    // none of their own.
    m_fields->setCurrentWidget(m_phoneMode ? static_cast<QWidget *>(m_phone) : m_email);
    const QString phoneHint = QStringLiteral("placeholder_phone");
    m_phone->setHint(texts.translateFirst({phoneHint + QLatin1Char('_') + type, phoneHint}, {}, QString()));
    const QString emailHint = QStringLiteral("placeholder_email") + (passSet ? QStringLiteral("_or_phone") : QString());
    m_email->setHint(texts.translateFirst({emailHint + QLatin1Char('_') + type, emailHint, QStringLiteral("placeholder_email")}));

    m_button->setLabel(texts.translate(m_codeSent ? entry::nextStep : entry::codeSend));
    m_switch->setVisible(m_offered);
    // The switch names the mode it leads to, hence the negated flag: in e-mail mode the first key
    // for "register" is code_phone_register_button.
    const QStringList switchKeys{typeKey(QStringLiteral("code_%1_%2_button"), !m_phoneMode),
                                 typeKey(QStringLiteral("%1_%2_button"), !m_phoneMode)};
    m_switch->setText(texts.translateFirst(switchKeys));
    m_hasAccount->setText(texts.translate(entry::hasAccount));
    m_login->setText(texts.translate(entry::login));
}

QCoro::Task<> AccountEntryPage::refreshConfiguration()
{
    QPointer<AccountEntryPage> self(this);
    RefreshOptions options;
    options.maxAge = configMaxAge;
    co_await refreshServerConfig(options);
    if (self) configurationRefreshed();
}

// A withdrawn offer forces e-mail mode, because the hidden switch would leave the user no way out
// of phone mode. A new offer just reveals the switch; the mode is not worked out again, so a user
// who is already typing keeps the field.
void AccountEntryPage::configurationRefreshed()
{
    m_offered = phoneRegistrationOffered(m_arguments.type);
    if (!m_offered) m_phoneMode = false;
    m_email->setDomains(emailWhitelist());
    m_phone->configurationRefreshed();
    requestRebuild();
}

void AccountEntryPage::shown()
{
    if (m_phoneMode) m_phone->field()->setFocus(Qt::OtherFocusReason);
}

void AccountEntryPage::flipMode()
{
    m_phoneMode = !m_phoneMode;
    // Rebuilt at once and not merely requested, so that the field given the focus below is already
    // the stack's visible one.
    rebuildNow();
    if (m_phoneMode) m_phone->field()->setFocus();
    else m_email->setFocus();
}

// Reached from the button and from Enter in either field, so the guard against a second request
// has to be here and not in the button alone. Once a code is on its way the same action just moves
// on, without asking for another.
void AccountEntryPage::submit()
{
    if (m_codeSent) {
        openRegisterStep();
        return;
    }
    if (m_busy) return;
    m_busy = true;
    startBusy(m_controller);
    detach(requestCode());
}

QCoro::Task<> AccountEntryPage::requestCode()
{
    QPointer<AccountEntryPage> self(this);
    AccountService *service = viewService<AccountService>(this);
    if (!service) co_return;
    // Mode, name and type are read before the wait, so typing or switching while the request runs
    // does not alter what was asked.
    CodeRequest request{m_phoneMode ? m_phone->accountName() : m_email->text().trimmed(), m_arguments.type, m_phoneMode};
    const AccountResult<> sent = co_await service->requestVerificationCode(std::move(request));
    if (!self) co_return;
    if (sent.failed()) {
        codeRequestFailed(accountErrorMessage(sent.error));
    } else if (sent.done()) {
        endBusy();
        m_codeSent = true;
        rebuildNow();
        openRegisterStep();
    }
}

// Being over the limit means codes were asked for before, so m_codeSent becomes true and the
// button offers the next step. Other failures set it to false, and the button asks for a code
// again. An absent message is unequal to the limit reason and ends as an empty text.
void AccountEntryPage::codeRequestFailed(const std::optional<QString> &message)
{
    endBusy();
    const bool overLimit = message == reg::reason::overLimit;
    m_codeSent = overLimit;
    rebuildNow();
    detach(showFailure(overLimit ? translated(entry::codeOverLimit) : message.value_or(QString()), overLimit));
}

// The message is taken by value: the coroutine is detached and outlives the temporary it was
// called with.
QCoro::Task<> AccountEntryPage::showFailure(QString message, bool overLimit)
{
    QPointer<AccountEntryPage> self(this);
    co_await showFormFailure(QStringLiteral("codeSendFailed"), translated(entry::codeSendFailed), message);
    // A code asked for earlier may still arrive: its step opens.
    if (self && overLimit) self->openRegisterStep();
}

// Qualified because this member hides the free function of the same name; unqualified, the call
// would look for a member that takes an argument.
void AccountEntryPage::endBusy() { zatra::endBusy(m_controller); }

// Phone mode sends an empty name and the number under its own key. Otherwise the trimmed text is
// the name, and one that looks like a phone number is cut to its digits: with the built-in
// patterns "+86 123 456" goes on as "123456".
void AccountEntryPage::openRegisterStep()
{
    QVariantMap extra{{entry::extraType, m_arguments.type}, {entry::extraPrev, m_arguments.prev}};
    if (m_phoneMode) {
        extra.insert(entry::extraName, QString());
        extra.insert(account::phone::extraPhone, QVariant::fromValue(m_phone->value()));
    } else {
        const QString name = m_email->text().trimmed();
        extra.insert(entry::extraName, looksLikePhone(name) ? phoneDigits(name) : name);
    }
    NavigateOptions options;
    options.extra = extra;
    navigateTo(route_names::registration, this, options);
}

void AccountEntryPage::openLogin()
{
    // Coming from the login page, closing this one uncovers it again; navigating there would stack
    // a second login page on top.
    if (m_arguments.prev == route_names::login) {
        Navigator::of(this)->popPage(this);
        return;
    }
    NavigateOptions options;
    options.extra = QVariantMap{{entry::extraPrev, route_names::code}};
    navigateTo(route_names::login, Navigator::root(), options);
}

} // namespace zatra
