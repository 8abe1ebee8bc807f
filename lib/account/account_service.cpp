#include "account/account_service.h"

#include "core/app/app_context.h"
#include "core/storage/preferences.h"

namespace zatra {

AccountService::AccountService(QObject *parent) : QObject(parent)
{
    m_load.complete(std::nullopt);
}

void AccountService::setUser(std::optional<User> user)
{
    m_user = std::move(user);
    Q_EMIT changed();
}

bool isSignedIn(const AccountService &service)
{
    const auto &user = service.user();
    if (!user) return false;
    if (user->uid.isEmpty() || user->uid == QLatin1String("0")) return false;
    if (user->name.isEmpty() || user->token.isEmpty()) return false;
    const QString status = user->data.value(QStringLiteral("status")).toString();
    const QString reason = user->data.value(QStringLiteral("reason")).toString();
    return status == QLatin1String("ok") || reason == QLatin1String("not time") || reason == QLatin1String("not flow");
}

bool isAdmin(const AccountService &service)
{
    return service.user() && service.user()->roles.contains(QStringLiteral("admin"));
}

} // namespace zatra

namespace zatra {

QString userTypeName(const AccountService &service)
{
    const auto &user = service.user();
    if (!user) return QStringLiteral("anonymous");
    if (!isSignedIn(service)) return QStringLiteral("guest");
    const auto prefs = AppContext::preferences();
    if (prefs && prefs->getBool(QStringLiteral("isNewUser")).value_or(false)) return QStringLiteral("new");
    const QString reason = user->data.value(QStringLiteral("reason")).toString();
    QString type = user->data.value(QStringLiteral("type")).toString();
    if (reason == QLatin1String("not time") || reason == QLatin1String("not flow") || type.isEmpty()) type = QStringLiteral("free");
    if (type == QLatin1String("free") && prefs && !prefs->getBool(QStringLiteral("userNeverPurchased")).value_or(false)) type = QStringLiteral("free_purchased");
    return type;
}

QCoro::Task<> signOut(AccountService &service, bool keepToken)
{
    Q_UNUSED(keepToken);
    service.setUser(std::nullopt);
    co_return;
}

} // namespace zatra
