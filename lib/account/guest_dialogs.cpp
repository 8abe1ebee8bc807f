/*
 * Builds the popups that offer guest mode, ask for an account and report how guest mode went. Each
 * passes PopupDialog a function that makes its options, so texts, colours and child widgets are
 * made when that function runs. The buttons built here close their popup through closingWith, each
 * with an answer from account::guest::answer that tells the opener what was chosen. accountChoice
 * gives three of the dialogs the same sign-up and sign-in layout.
 */
#include "account/guest_dialogs.h"

#include "account/account_dialogs.h"
#include "account/account_keys.h"
#include "core/l10n/locale_service.h"
#include "ui/app_theme.h"
#include "ui/error_icon.h"
#include "ui/icon_catalog.h"
#include "ui/navigator.h"
#include "ui/ui_constants.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace zatra {
namespace {

namespace text {
// These are translation keys, not the texts shown; the dialogs look them up through the locale
// service.
const QString guestTrial = QStringLiteral("guest_trial");
const QString guestTrialDesc = QStringLiteral("guest_trial_desc");
const QString orLabel = QStringLiteral("connect_or_label");
const QString loginExisting = QStringLiteral("login_existing_account");
const QString loginExistingDesc = QStringLiteral("login_existing_account_desc");
const QString haveNoAccount = QStringLiteral("have_no_account");
const QString loginRegister = QStringLiteral("login_register");
const QString requiredTitle = QStringLiteral("account_required_title");
const QString requiredMsg = QStringLiteral("account_required_msg");
const QString requiredRegister = QStringLiteral("account_required_register");
const QString requiredLogin = QStringLiteral("account_required_login");
const QString signUp = QStringLiteral("no_account_signup_button");
const QString statusTitle = QStringLiteral("guest_status_title");
const QString statusMsg = QStringLiteral("guest_status_msg");
const QString failedTitle = QStringLiteral("guest_mode_failed_title");
const QString successTitle = QStringLiteral("guest_mode_success_title");
const QString offTitle = QStringLiteral("guest_mode_off_title");
} // namespace text

constexpr int successIconSize = 60;

// The button closes the popup holding it with answer.
QPushButton *closingWith(QPushButton *button, const QVariant &answer, const QString &name)
{
    button->setObjectName(name);
    // The button is also the context of the connection, which therefore ends with it. The answer
    // is captured by value, so it does not depend on the caller's argument.
    QObject::connect(button, &QPushButton::clicked, button, [button, answer] { Navigator::closeModalOf(button, answer); });
    return button;
}

QPushButton *answerButton(const QString &label, const QVariant &answer, const QString &name)
{
    return closingWith(new QPushButton(label), answer, name);
}

// Used on both sides of the label, and so also the smallest width of the button: 2 * 20 = 40
// pixels.
constexpr int wideButtonPadding = 20;
constexpr int wideButtonMinHeight = 50;

// A filled button whose label wraps inside the width the card gives it: a
// button's own text never shrinks below one line of its 20-pt bold font.
class WrappingButton : public QPushButton {
public:
    explicit WrappingButton(const QString &label) : m_label(new QLabel(label, this))
    {
        styleFilledButton(this);
        // The button's own text stays empty, so assistive tools get the words from here.
        setAccessibleName(label);
        m_label->setObjectName(QStringLiteral("buttonLabel"));
        m_label->setTextFormat(Qt::PlainText);
        m_label->setWordWrap(true);
        m_label->setAlignment(Qt::AlignCenter);
        // Read after styleFilledButton, so that a font set there reaches the label too.
        m_label->setFont(font());
        // The label lies over the button; mouse events pass through it, so a click on the words
        // presses the button.
        m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The transparent background lets the button's fill show behind the words.
        m_label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(appTheme().colors.onPrimary.name()));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(wideButtonPadding, 8, wideButtonPadding, 8);
        layout->addWidget(m_label);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Together with the two height overrides below, this tells the surrounding layout that the
        // height depends on the width.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // Raises only the height, to at least 50; the width stays what the label asks for.
    QSize sizeHint() const override { return layout()->sizeHint().expandedTo(QSize(0, wideButtonMinHeight)); }
    // Leaves the label's width out on purpose of layout: the card may make the button narrower
    // than its words, and the label then wraps.
    QSize minimumSizeHint() const override { return QSize(2 * wideButtonPadding, wideButtonMinHeight); }
    bool hasHeightForWidth() const override { return true; }
    // A label that needs 70 pixels at this width, margins included, gives 70; one that needs 40
    // gives 50.
    int heightForWidth(int width) const override { return std::max(wideButtonMinHeight, layout()->totalHeightForWidth(width)); }

private:
    QLabel *m_label;
};

QPushButton *wideButton(const QString &label, const QVariant &answer, const QString &name)
{
    return closingWith(new WrappingButton(label), answer, name);
}

// Wraps by default; labelledSeparator and registerRow turn that off, because their text shares a
// line with other widgets.
QLabel *centredText(const QString &content, const QString &name)
{
    auto *label = new QLabel(content);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(appFont(14));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(appTheme().colors.onSurfaceVariant.name()));
    return label;
}

QFrame *rule()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(appTheme().colors.outline.name()));
    // Expands across but keeps its height, so a line fills the room beside the word in
    // labelledSeparator.
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return line;
}

// A separator line with a word in its middle.
QWidget *labelledSeparator(const QString &word)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("orSeparator"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 16, 0, 16);
    // Both lines have stretch 1 and the word has none, so they share the free width equally and
    // the word stays in the middle.
    layout->addWidget(rule(), 1);
    auto *label = centredText(word, QStringLiteral("orLabel"));
    label->setWordWrap(false);
    layout->addWidget(label);
    layout->addWidget(rule(), 1);
    return row;
}

QWidget *registerRow(const LocaleService &locale)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 0);
    // With its counterpart at the end of the row, this stretch centres the prompt and the link as
    // one group.
    layout->addStretch();
    QLabel *prompt = centredText(locale.translate(text::haveNoAccount), QStringLiteral("haveNoAccount"));
    prompt->setWordWrap(false);
    layout->addWidget(prompt);
    // Answers with code, so the opener can tell this link from the wide login button.
    QPushButton *link = answerButton(locale.translate(text::loginRegister), account::guest::answer::code, QStringLiteral("registerButton"));
    styleTextButton(link, appTheme().colors.primary, 14);
    layout->addWidget(link);
    layout->addStretch();
    return row;
}

// Makes a new set of widgets on each call, without parents, in the order in which they are handed
// to the popup.
QList<QWidget *> offerContent()
{
    const LocaleService &locale = localeServiceOf();
    return {
        wideButton(locale.translate(text::guestTrial), account::guest::answer::guest, QStringLiteral("guestTrialButton")),
        centredText(locale.translate(text::guestTrialDesc), QStringLiteral("guestTrialDesc")),
        labelledSeparator(locale.translate(text::orLabel)),
        wideButton(locale.translate(text::loginExisting), account::guest::answer::login, QStringLiteral("loginButton")),
        centredText(locale.translate(text::loginExistingDesc), QStringLiteral("loginDesc")),
        registerRow(locale),
    };
}

// Sign-up across the card, sign-in below it, and the close icon.
PopupOptions accountChoice(const QString &title, const QString &message, const QString &signUpLabel, const QString &loginLabel)
{
    PopupOptions options;
    options.title = title;
    options.message = message;
    // Sign-up takes the place of the dismiss button, so no answer is set for it here; sign-in is
    // the extra button and closes with login.
    options.dismissText = signUpLabel;
    options.fullWidthDismiss = true;
    QPushButton *login = answerButton(loginLabel, account::guest::answer::login, QStringLiteral("extraButton"));
    styleTextButton(login, appTheme().colors.primary, 16);
    options.extraButton = login;
    options.showCloseIcon = true;
    return options;
}

// Returns the dialog it was given, so that a popup can be created, named and returned in one
// expression.
PopupDialog *named(PopupDialog *dialog, const QString &name)
{
    dialog->setObjectName(name);
    return dialog;
}

} // namespace

// Has no title or message of its own: the content widgets make up the popup, and their three
// buttons answer guest, login or code.
PopupDialog *guestOfferDialog()
{
    return named(new PopupDialog([] {
                     PopupOptions options;
                     options.customChildren = offerContent();
                     return options;
                 }),
                 QStringLiteral("GuestOfferDialog"));
}

AccountRequiredDialog::AccountRequiredDialog(QWidget *parent)
    : PopupDialog(
        [] {
            const LocaleService &locale = localeServiceOf();
            // The keys made for this dialog come first, and the general sign-up and login keys
            // serve when those have no text.
            return accountChoice(locale.translate(text::requiredTitle), locale.translate(text::requiredMsg),
                                 locale.translateFirst({text::requiredRegister, text::signUp}),
                                 locale.translateFirst({text::requiredLogin, text::loginExisting}));
        },
        parent)
{
    setObjectName(QStringLiteral("AccountRequiredDialog"));
}

// Offers the same choice as AccountRequiredDialog but takes its button texts straight from the
// general keys.
PopupDialog *guestStatusDialog()
{
    return named(new PopupDialog([] {
                     const LocaleService &locale = localeServiceOf();
                     return accountChoice(locale.translate(text::statusTitle), locale.translate(text::statusMsg),
                                          locale.translate(text::signUp), locale.translate(text::loginExisting));
                 }),
                 QStringLiteral("GuestStatusDialog"));
}

PopupDialog *guestModeFailedDialog(const QString &message)
{
    // The message is captured by value, so the function keeps its own copy whatever becomes of the
    // caller's text.
    return named(new PopupDialog([message] {
                     const LocaleService &locale = localeServiceOf();
                     // Starts from the shared choice, so the user can still sign up or sign in
                     // after the failure; the icon and title colour set below mark it as an error.
                     PopupOptions options = accountChoice(locale.translate(text::failedTitle), message, locale.translate(text::signUp),
                                                          locale.translate(text::loginExisting));
                     options.header = errorIconLabel();
                     options.titleColor = appTheme().colors.error;
                     return options;
                 }),
                 QStringLiteral("GuestModeFailedDialog"));
}

PopupDialog *guestModeSuccessDialog()
{
    return named(new PopupDialog([] {
                     PopupOptions options;
                     options.header = IconCatalog::label(icon_codes::checkCircle, successIconSize, appTheme().colors.primary);
                     options.title = localeServiceOf().translate(text::successTitle);
                     // The message can come from the remote texts, while the title above is read
                     // from the translations alone.
                     options.message = remoteOrTranslated(account::guest::successMsg);
                     return options;
                 }),
                 QStringLiteral("GuestModeSuccessDialog"));
}

// Adds no sign-up or sign-in choice, unlike the failure dialog, though it has the same error icon
// and title colour.
PopupDialog *guestModeOffDialog()
{
    return named(new PopupDialog([] {
                     PopupOptions options;
                     options.header = errorIconLabel();
                     options.title = localeServiceOf().translate(text::offTitle);
                     options.titleColor = appTheme().colors.error;
                     options.message = remoteOrTranslated(account::guest::offMsg);
                     return options;
                 }),
                 QStringLiteral("GuestModeOffDialog"));
}

} // namespace zatra
