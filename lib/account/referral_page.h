#pragma once

#include "account/plan.h"
#include "ui/content_page_parts.h"
#include "ui/navigator.h"
#include "ui/page_scaffold.h"

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zatra {

class AccountService;
class PlanService;
class QrCodeView;

// The referral link: the configured link, its query separator, "u=" and the
// uid as an encoded query value; the empty text without a link or a uid.
QString referralLink(const std::optional<QString> &configured, const std::optional<QString> &uid);

// A point plan's price in whole points: its price's "points" (tenths) when
// that reads as a whole number, divided by 10 and rounded down; none for a
// missing price, a real number (15.5, "150.0") or any other text.
std::optional<qint64> pointPlanPrice(const Plan &plan);

// The plan chosen before the user picks one: the first the points pay for,
// else the first plan; none without plans.
std::optional<QString> preselectedPlan(const QList<Plan> &plans, qint64 points);

// The page of route "share", shown to anyone: the user's share code and
// referral link as a QR card with the share button, the points balance with
// the plans offered for points and the exchange button, the explanations and
// the way to the points history. A visitor who shares or exchanges is asked
// for an account. The point plans are loaded at the first check, again at
// once when another user signs in, and later when a load was held back
// because one was in flight; a failed load says so, with a refresh. One
// exchange at a time; its loading popup is closed by its handle on every end.
// UI thread.
class ReferralPage : public PageScaffold {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds plansMaxAge{60};

    explicit ReferralPage(QWidget *parent = nullptr);

protected:
    void rebuildPage() override;

private:
    ReferralPage(QWidget *column, QWidget *parent);
    QWidget *shareCard();
    QWidget *pointsCard();
    QWidget *explanationCard();
    void checkUser();
    void startPlansLoad(const QString &token, std::chrono::milliseconds maxAge);
    void rebuildPlanRows();
    QString link() const;
    std::optional<Plan> selectedPlan() const;
    void share();
    void exchangeTapped();
    QCoro::Task<> confirmExchange();
    QCoro::Task<> runExchange(QString pid);
    void exchanged();
    void exchangeFailed(const std::exception_ptr &error);
    void endExchange();

    QPointer<AccountService> m_account;
    QPointer<PlanService> m_plans;
    bool m_plansWanted = false;
    // The point plan load this page started last.
    PageLoad m_plansLoad;
    bool m_exchanging = false;
    std::optional<bool> m_signedIn;
    std::optional<QString> m_uid = QStringLiteral("0");
    std::chrono::milliseconds m_maxAge = plansMaxAge;
    QString m_userType;
    qint64 m_points = 0;
    std::optional<QString> m_selectedPlan;
    // The loading popup of the exchange under way.
    ModalHandle m_loading;

    // Kept across rebuilds: the share sheet renders the QR card while it is open.
    QWidget *m_qrCard = nullptr;
    QrCodeView *m_qrView = nullptr;
    QWidget *m_qrGap = nullptr;
    QLabel *m_header = nullptr;
    QLabel *m_codeTitle = nullptr;
    QLabel *m_code = nullptr;
    QPushButton *m_shareButton = nullptr;
    QLabel *m_balanceTitle = nullptr;
    QLabel *m_balance = nullptr;
    QVBoxLayout *m_planRows = nullptr;
    QPushButton *m_exchangeButton = nullptr;
    QList<QLabel *> m_explanations;
    QPushButton *m_historyButton = nullptr;
};

} // namespace zatra
