/*
 * Builds the referral page's cards once, refills them at every rebuild and runs the exchange of
 * points for a plan. checkUser copies the uid, type and points from the account service and starts
 * a plan load when the uid has changed; rebuildPage draws from those copies and the plan service's
 * list. An exchange goes from exchangeTapped through confirmExchange to runExchange, which ends in
 * exchanged, exchangeFailed or no dialog of its own. The page may be closed during a wait, so the
 * coroutines check a QPointer to it before they touch members again.
 */
#include "account/referral_page.h"

#include "account/account_dialogs.h"
#include "account/account_keys.h"
#include "account/account_service.h"
#include "account/entry_fields.h"
#include "account/guest_mode.h"
#include "account/plan.h"
#include "account/plan_service.h"
#include "account/referral_keys.h"
#include "account/share_action_sheet.h"
#include "core/api/api_client.h"
#include "core/api/api_request.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/app/root_context.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"
#include "core/l10n/translated.h"
#include "routes/route_names.h"
#include "ui/app_theme.h"
#include "ui/confirm_dialog.h"
#include "ui/links.h"
#include "ui/popup_dialog.h"
#include "ui/qr_code_view.h"
#include "ui/scroll_hint_view.h"
#include "ui/wrap_layout.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <utility>

namespace zatra {
namespace {

namespace referral = account::referral;
namespace text = account::referral::text;

constexpr int qrSide = 160;
constexpr int qrGap = 20;
constexpr int gap = 16;
constexpr int cardPadding = 16;
constexpr int buttonHeight = 50;

QLabel *textLabel(int pixelSize, QFont::Weight weight, const QColor &colour, Qt::Alignment alignment = Qt::AlignLeft)
{
    auto *label = new QLabel;
    label->setFont(appFont(pixelSize, weight));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(alignment | Qt::AlignVCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// A rounded white panel with a light border; its column holds the content.
QFrame *card(const QString &name, QVBoxLayout **column)
{
    const AppTheme &theme = appTheme();
    auto *frame = new QFrame;
    frame->setObjectName(name);
    // QLabel is itself a QFrame, so without the object name in the selector the labels inside the
    // card would get the border too.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border: 1px solid %2; border-radius: %3px; }")
                             .arg(name, theme.cardBorder.name())
                             .arg(theme.tileRadius));
    *column = new QVBoxLayout(frame);
    (*column)->setContentsMargins(cardPadding, cardPadding, cardPadding, cardPadding);
    (*column)->setSpacing(gap / 2);
    return frame;
}

QPushButton *fullWidthButton(const QString &name)
{
    auto *button = new QPushButton;
    button->setObjectName(name);
    styleFilledButton(button);
    button->setMinimumHeight(buttonHeight);
    return button;
}

// The exchange button stays enabled without points; grey says there are none to spend.
void styleExchangeButton(QPushButton *button, bool hasPoints)
{
    styleFilledButton(button);
    if (hasPoints) return;
    // The grey rule is put behind the existing sheet, because among equally specific rules the
    // last one counts. It covers the hover and pressed states as well, so the colour does not come
    // back under the mouse.
    button->setStyleSheet(
        button->styleSheet()
        + QStringLiteral(" QPushButton, QPushButton:hover, QPushButton:pressed { background: %1; }").arg(QColor(0x9E, 0x9E, 0x9E).name()));
}

PopupDialog *exchangeResultDialog(ResultLook look, const QString &titleKey, const QString &message)
{
    // The title is passed as a key and translated whenever the callable runs, while message is
    // already final text and is shown unchanged.
    auto *dialog = new PopupDialog([look, titleKey, message] {
        PopupOptions options = resultPopupOptions(look, translated(titleKey));
        options.message = message;
        return options;
    });
    switch (look) {
    case ResultLook::success: dialog->setObjectName(QStringLiteral("RedeemSuccessDialog")); break;
    case ResultLook::warning: dialog->setObjectName(QStringLiteral("RedeemWarningDialog")); break;
    case ResultLook::error: dialog->setObjectName(QStringLiteral("RedeemErrorDialog")); break;
    }
    return dialog;
}

// The confirmation's line naming the plan, with its price when it has one.
QString confirmedPlanText(const Plan &plan)
{
    const std::optional<qint64> price = pointPlanPrice(plan);
    // A price of 0 is still a price and is named; only a missing or unreadable one leaves the
    // plan's name alone.
    if (!price) return plan.name();
    return localeServiceOf().translate(text::confirmPlan,
                                       {{QStringLiteral("plan"), plan.name()}, {QStringLiteral("points"), QString::number(*price)}});
}

bool planFetchInFlight()
{
    // Without a ready client no fetch can be running. The key includes the point plan kind, so
    // fetches of other kinds do not hold this page back.
    const std::shared_ptr<ApiClient> client = locator().getIfReady<ApiClient>();
    return client && client->inFlight().value(account::plansFetchKey + account::pointPlanKind);
}

} // namespace

QString referralLink(const std::optional<QString> &configured, const std::optional<QString> &uid)
{
    // An empty result means there is no link; rebuildPage hides the gap below the code for it.
    if (!configured || !uid) return {};
    // For the uid 42 the link ends in "u=42", behind the separator that suits the configured
    // address.
    return *configured + querySeparator(*configured) + referral::uidField + QLatin1Char('=') + encodeQueryComponent(*uid);
}

std::optional<qint64> pointPlanPrice(const Plan &plan)
{
    if (!plan.price) return std::nullopt;
    const std::optional<QString> points = textAt(*plan.price, account::exchange::pricePoints);
    if (!points) return std::nullopt;
    bool whole = false;
    // "1259" tenths give 125 points. "-5" gives -1, as the division yields 0 and the negative
    // remainder takes off one more. A text such as "12.5" is no whole number and gives no price.
    const qint64 tenths = points->toLongLong(&whole);
    if (!whole) return std::nullopt;
    // Rounded down, also below zero.
    return tenths / 10 - (tenths % 10 < 0 ? 1 : 0);
}

// Takes the first plan in list order that the points pay for, not the cheapest: with 100 points
// and prices of 300, 80 and 50 it picks the one for 80. If none is affordable or priced, it falls
// back to the first plan, so the list still has a selection if that plan has a pid.
std::optional<QString> preselectedPlan(const QList<Plan> &plans, qint64 points)
{
    for (const Plan &plan : plans) {
        const std::optional<qint64> price = pointPlanPrice(plan);
        if (price && *price <= points) return plan.pid;
    }
    if (plans.isEmpty()) return std::nullopt;
    return plans.first().pid;
}

ReferralPage::ReferralPage(QWidget *parent) : ReferralPage(new QWidget, parent) {}

ReferralPage::ReferralPage(QWidget *column, QWidget *parent)
    : PageScaffold(new ScrollHintView(column), ScaffoldOptions{.title = QString()}, parent)
{
    setObjectName(page_names::referralPage);
    column->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(gap, 0, gap, gap);
    layout->setSpacing(gap);
    // The widgets are made without their texts here; rebuildNow at the end of the constructor
    // fills them in, so they all have to exist by then.
    m_header = textLabel(18, QFont::Bold, Qt::black, Qt::AlignHCenter);
    layout->addWidget(m_header);
    layout->addWidget(shareCard());
    layout->addWidget(pointsCard());
    layout->addWidget(explanationCard());
    m_historyButton = fullWidthButton(QStringLiteral("historyButton"));
    connect(m_historyButton, &QPushButton::clicked, this, [] { navigateTo(route_names::shareHistory, rootContext()); });
    layout->addWidget(m_historyButton);
    layout->addStretch(1);

    watchLocale();
    // Both services are fetched before checkUser, which reads the user from one and starts the
    // plan load on the other.
    m_plans = watchService<PlanService>();
    m_account = watchService<AccountService>();
    if (m_account) connect(m_account, &AccountService::changed, this, &ReferralPage::checkUser);
    checkUser();
    rebuildNow();
}

QWidget *ReferralPage::shareCard()
{
    QVBoxLayout *column = nullptr;
    QFrame *frame = card(QStringLiteral("shareCard"), &column);
    // The code and its texts sit in a widget of their own, so the share sheet can be given them
    // without the share button.
    m_qrCard = new QWidget;
    m_qrCard->setObjectName(QStringLiteral("qrCard"));
    // The saved image has the card's own white behind the code and its texts.
    m_qrCard->setAutoFillBackground(true);
    QPalette white = m_qrCard->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_qrCard->setPalette(white);
    auto *qr = new QVBoxLayout(m_qrCard);
    qr->setContentsMargins(0, 0, 0, 0);
    qr->setSpacing(0);
    m_qrView = new QrCodeView(QString());
    m_qrView->setFixedSize(qrSide, qrSide);
    qr->addWidget(m_qrView, 0, Qt::AlignHCenter);
    // The gap is a widget and not layout spacing, so that it can be hidden when there is no link.
    m_qrGap = new QWidget;
    m_qrGap->setFixedHeight(qrGap);
    qr->addWidget(m_qrGap);
    m_codeTitle = textLabel(22, QFont::Bold, appTheme().colors.primary, Qt::AlignHCenter);
    qr->addWidget(m_codeTitle);
    m_code = textLabel(40, QFont::Bold, Qt::black, Qt::AlignHCenter);
    m_code->setObjectName(QStringLiteral("shareCode"));
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    qr->addWidget(m_code);
    column->addWidget(m_qrCard);
    m_shareButton = fullWidthButton(QStringLiteral("shareButton"));
    connect(m_shareButton, &QPushButton::clicked, this, &ReferralPage::share);
    column->addWidget(m_shareButton);
    return frame;
}

QWidget *ReferralPage::pointsCard()
{
    QVBoxLayout *column = nullptr;
    QFrame *frame = card(QStringLiteral("pointsCard"), &column);
    m_balanceTitle = textLabel(22, QFont::Bold, appTheme().colors.primary);
    column->addWidget(m_balanceTitle);
    m_balance = textLabel(40, QFont::Bold, Qt::black);
    m_balance->setObjectName(QStringLiteral("pointsBalance"));
    column->addWidget(m_balance);
    // The plan rows have their own container, so clearing them at a rebuild leaves the balance and
    // the exchange button in place.
    auto *rows = new QWidget;
    rows->setObjectName(QStringLiteral("planRows"));
    m_planRows = new QVBoxLayout(rows);
    m_planRows->setContentsMargins(0, 0, 0, 0);
    column->addWidget(rows);
    m_exchangeButton = fullWidthButton(QStringLiteral("exchangeButton"));
    connect(m_exchangeButton, &QPushButton::clicked, this, &ReferralPage::exchangeTapped);
    column->addWidget(m_exchangeButton);
    return frame;
}

QWidget *ReferralPage::explanationCard()
{
    QVBoxLayout *column = nullptr;
    QFrame *frame = card(QStringLiteral("explanationCard"), &column);
    const auto add = [this, column](int size, QFont::Weight weight, Qt::Alignment alignment = Qt::AlignLeft) {
        QLabel *label = textLabel(size, weight, Qt::black, alignment);
        m_explanations.append(label);
        column->addWidget(label);
    };
    // The order of these six labels must match the list of text keys in rebuildPage, which pairs
    // them by index.
    add(22, QFont::Bold, Qt::AlignHCenter);
    add(18, QFont::Bold);
    add(16, QFont::Normal);
    column->addSpacing(gap);
    add(18, QFont::Bold);
    add(16, QFont::Normal);
    add(16, QFont::Normal);
    return frame;
}

void ReferralPage::checkUser()
{
    // Kept before m_uid is overwritten, since the comparisons below tell from it whether the user
    // has changed.
    const std::optional<QString> previous = m_uid;
    const std::optional<User> user = m_account ? m_account->user() : std::nullopt;
    m_signedIn = m_account && isSignedIn(*m_account);
    // The uid counts only while signed in. The type and the points are taken from the user in
    // either case, and without a user they fall back to the free type and 0.
    m_uid = *m_signedIn && user ? user->uid : std::nullopt;
    m_userType = user ? user->type : account::type::free;
    m_points = user ? user->point : 0;
    // Signing out changes the uid as well and so asks for a load too. The wish is held until a
    // load can start.
    m_plansWanted = m_plansWanted || previous != m_uid;
    // Another user signed in: their plans are fetched at once.
    if (previous != QStringLiteral("0") && previous != m_uid && m_uid) m_maxAge = std::chrono::milliseconds::zero();
    // Returning here leaves the wish and the maximum age as they are, so the next change of the
    // account service tries again with the same age.
    if (!m_plansWanted || !m_plans || planFetchInFlight()) return;
    startPlansLoad(user ? user->token : QString(), m_maxAge);
    m_plansWanted = false;
    // A zero age serves one load only; later loads pass the usual maximum again.
    m_maxAge = plansMaxAge;
}

void ReferralPage::startPlansLoad(const QString &token, std::chrono::milliseconds maxAge)
{
    // m_plansLoad follows this load, and rebuildPlanRows asks it whether to show the failure
    // notice.
    followPageLoad(this, m_plansLoad, m_plans->loadPlans(account::pointPlanKind, token, maxAge));
}

std::optional<Plan> ReferralPage::selectedPlan() const
{
    // The plan is looked up in the current list at every call, so a selected plan that has left
    // the list gives none. One without a pid is matched as an empty text, just as its row stores
    // it.
    if (!m_plans || !m_selectedPlan) return std::nullopt;
    for (const Plan &plan : m_plans->pointPlans())
        if (plan.pid.value_or(QString()) == *m_selectedPlan) return plan;
    return std::nullopt;
}

// The configured address is read at every call, so a changed remote configuration takes effect at
// the next rebuild or share.
QString ReferralPage::link() const { return referralLink(appConfig().remoteConfig.value(referral::linkKey), m_uid); }

void ReferralPage::rebuildPage()
{
    const LocaleService &texts = locale();
    setTitle(texts.translate(text::title));
    m_header->setText(texts.translate(text::header));
    const QString shared = link();
    m_qrCard->setVisible(m_uid.has_value());
    m_qrView->setText(shared);
    m_qrGap->setVisible(!shared.isEmpty());
    m_codeTitle->setText(texts.translate(text::code));
    m_code->setText(m_uid.value_or(QString()));
    m_shareButton->setText(texts.translate(text::shareButton));
    m_balanceTitle->setText(texts.translate(text::balance));
    m_balance->setText(QString::number(m_points));
    // Has to run before the next line, because it may preselect a plan and the exchange button is
    // visible only with a selection.
    rebuildPlanRows();
    m_exchangeButton->setVisible(m_selectedPlan.has_value());
    m_exchangeButton->setText(texts.translate(text::redeem));
    styleExchangeButton(m_exchangeButton, m_points > 0);
    const QStringList explanations{text::referralHeader, text::methodHeader, text::methodBody,
                                   text::rewardHeader,   text::rewardBody,   text::rewardFootnote};
    for (int i = 0; i < m_explanations.size(); ++i) m_explanations[i]->setText(texts.translate(explanations.value(i)));
    m_historyButton->setText(texts.translate(text::historyButton));
}

void ReferralPage::rebuildPlanRows()
{
    clearLayout(m_planRows);
    // While the list is empty nothing gets selected, so the preselection is tried again at later
    // rebuilds until plans arrive. A selection once made, here or by a click, is kept from then
    // on.
    const QList<Plan> plans = m_plans ? m_plans->pointPlans() : QList<Plan>();
    // A plan the points do not pay for would only end in "not enough points".
    if (!m_selectedPlan) m_selectedPlan = preselectedPlan(plans, m_points);
    const QString unit = locale().translate(text::pointsUnit);
    for (const Plan &plan : plans) {
        const QString value = plan.pid.value_or(QString());
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("planRow"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto *choice = new QRadioButton(plan.name());
        choice->setObjectName(QStringLiteral("planChoice"));
        choice->setProperty("pid", value);
        choice->setFont(appFont(13, QFont::Bold));
        // Each row is its own parent: the page, not Qt, keeps one choice.
        choice->setAutoExclusive(false);
        // With no selection this is false even for a plan without a pid, since an empty optional
        // does not equal an empty text.
        choice->setChecked(m_selectedPlan == value);
        // clicked comes from the user and not from setChecked, so drawing the rows does not set
        // off another rebuild. value is captured by copy because the plans are local to this
        // method.
        connect(choice, &QRadioButton::clicked, this, [this, value] {
            m_selectedPlan = value;
            requestRebuild();
        });
        line->addWidget(choice, 1);
        // A plan without a readable price keeps its row and can be chosen; only the price label is
        // left out.
        if (const std::optional<qint64> price = pointPlanPrice(plan)) {
            QLabel *points = textLabel(12, QFont::Bold, Qt::black, Qt::AlignRight);
            points->setObjectName(QStringLiteral("planPrice"));
            points->setWordWrap(false);
            points->setText(QString::number(*price) + QLatin1Char(' ') + unit);
            line->addWidget(points);
        }
        m_planRows->addWidget(row);
    }
    // The notice is added below the rows, so plans from an earlier load stay selectable after a
    // failed one.
    if (!m_plansLoad.failed()) return;
    addFailedState(m_planRows, locale(), QStringLiteral("plans"), [this] {
        // Checked at the click, as another fetch may have begun since the rows were drawn. The
        // user is read afresh for the same reason, and the zero age asks for new plans.
        if (!m_plans || planFetchInFlight()) return;
        const std::optional<User> user = m_account ? m_account->user() : std::nullopt;
        startPlansLoad(user ? user->token : QString(), std::chrono::milliseconds::zero());
    });
}

void ReferralPage::share()
{
    // A sign-in state that is not yet set counts as signed out.
    if (!m_signedIn.value_or(false)) {
        detach(showAccountRequiredDialog(this));
        return;
    }
    const QString shared = link();
    openDialog(new ShareActionSheet(ShareSheetContent{m_uid, shared, shared, m_qrCard}));
}

void ReferralPage::exchangeTapped()
{
    // The ad is asked for at every tap, also at one that goes no further. The points are checked
    // before the sign-in, so a visitor with none sees no account dialog.
    wantPlacementAd(this, referral::placement);
    if (m_points <= 0) return;
    if (!m_signedIn.value_or(false)) {
        detach(showAccountRequiredDialog(this));
        return;
    }
    detach(confirmExchange());
}

QCoro::Task<> ReferralPage::confirmExchange()
{
    const QPointer<ReferralPage> self(this);
    const bool explained = m_userType == referral::typeVip || m_userType == referral::typeRegular;
    // The dialog's callable captures copies of the plan and the flag and not the page, so it can
    // still run after the page has gone.
    const std::optional<Plan> plan = selectedPlan();
    auto *dialog = new ConfirmDialog([explained, plan] {
        ConfirmOptions options;
        options.title = translated(text::confirmTitle);
        options.showCancel = true;
        if (plan) {
            // The labels are made anew at each run of the callable, which also picks up the
            // current language.
            QLabel *named = textLabel(16, QFont::Bold, Qt::black, Qt::AlignHCenter);
            named->setObjectName(QStringLiteral("redeemPlanName"));
            named->setText(confirmedPlanText(*plan));
            options.body.append(named);
        }
        // Other user types get the title and the plan's name without the explanation.
        if (!explained) return options;
        QLabel *body = textLabel(16, QFont::Normal, Qt::black, Qt::AlignHCenter);
        body->setText(translated(text::confirmMsg));
        options.body.append(body);
        return options;
    });
    dialog->setObjectName(QStringLiteral("RedeemConfirmDialog"));
    const QVariant answer = co_await showDialog(dialog);
    // Closing the dialog without an answer gives something other than true and ends here, just as
    // a refusal does.
    if (!self || answer != QVariant(true)) co_return;
    co_await runExchange(m_selectedPlan.value_or(QString()));
}

QCoro::Task<> ReferralPage::runExchange(QString pid)
{
    const QPointer<ReferralPage> self(this);
    // Held apart from the page, whose members cannot be read once it has gone.
    const QPointer<AccountService> account = m_account;
    // A second exchange is dropped while one is running, so the same points are not sent twice
    // from this page.
    if (m_exchanging || !account) co_return;
    m_exchanging = true;
    requestRebuild();
    // The local copy of the handle outlives the page, which m_loading does not.
    const ModalHandle loading = showLoadingDialog();
    m_loading = loading;
    const AccountResult<QJsonObject> result = co_await account->exchangePoints(pid);
    // A result that is neither done nor failed opens no dialog from here.
    if (self && result.done()) exchanged();
    else if (self && result.failed()) exchangeFailed(result.error);
    // Every end leaves the page free and the loading popup closed, also the
    // device-logged-out one, whose own dialog is all that stays.
    if (self) endExchange();
    // Needed when the page has gone during the wait; with the page alive, endExchange has already
    // closed the popup.
    loading.close();
}

void ReferralPage::endExchange()
{
    m_loading.close();
    // After a success or failure this method runs twice. The first call resets the flag and asks
    // for the rebuild, and the second finds it false and stops.
    if (!std::exchange(m_exchanging, false)) return;
    requestRebuild();
}

void ReferralPage::exchanged()
{
    // The loading popup is closed first, so the result does not open while it is still up.
    endExchange();
    openDialog(exchangeResultDialog(ResultLook::success, text::success, QString()));
}

void ReferralPage::exchangeFailed(const std::exception_ptr &error)
{
    endExchange();
    // An error without a message gives an empty text, and the error dialog then shows its title
    // alone.
    const QString message = accountErrorMessage(error).value_or(QString());
    // Only this exact reason gets the warning with the app's own wording; for any other, the
    // error's message is shown under the failure title.
    if (message == account::exchange::notEnoughScore)
        openDialog(exchangeResultDialog(ResultLook::warning, text::insufficientTitle, translated(text::insufficientMsg)));
    else openDialog(exchangeResultDialog(ResultLook::error, text::failed, message));
}

} // namespace zatra
