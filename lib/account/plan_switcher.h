#pragma once

#include "account/access.h"
#include "ui/navigator.h"
#include "ui/page_base.h"

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

class QVBoxLayout;

namespace zatra {

class AccessService;
class AccountService;
class LocaleService;
class User;

// How a period counts its days in the switcher: the current and the disabled
// periods by the time left, the other enabled ones by their length.
enum class PeriodDays { left, length };

// The days line of a period row, "+" behind a part day.
QString periodDaysText(const LocaleService &locale, const Access &period, PeriodDays days);
// "plan_device" for a link of 1, else "plan_device_plural", with the count.
QString periodDevicesText(const LocaleService &locale, qint64 link);

// The account page's plan periods: the enabled ones, of which the user may
// make another the current plan after a confirmation, then the disabled
// ones, shown only. It loads the user status (with the device list) and the
// periods once when first shown to a signed-in user and again after each
// sign-in, never while the account service is busy or a period load runs;
// a load held back runs at the next notification of either service. One
// switch at a time; its loading dialog is closed by its handle on every
// outcome, also when the switcher has gone. UI thread only.
class PlanSwitcher : public PageBase {
    Q_OBJECT
public:
    explicit PlanSwitcher(QWidget *parent = nullptr);

protected:
    void rebuild() override;

private:
    void check();
    QCoro::Task<> refreshDevices();
    // The oid the radio mark stands on: the one being switched to, else the current one.
    QString markedOid() const;
    void addRow(const Access &period, bool enabled);
    void choose(const Access &period);
    QCoro::Task<> confirmSwitch(Access period);
    QCoro::Task<> runSwitch();
    void switched(const User &user);
    void switchFailed(const std::exception_ptr &error);

    QPointer<AccountService> m_account;
    QPointer<AccessService> m_accesses;
    bool m_reloadWanted = false;
    bool m_signedIn = false;
    bool m_switching = false;
    std::optional<QString> m_chosenOid;
    std::optional<QString> m_currentOid;
    qsizetype m_deviceCount = 0;
    // The loading dialog of the switch under way.
    ModalHandle m_loading;
    QVBoxLayout *m_column;
};

} // namespace zatra
