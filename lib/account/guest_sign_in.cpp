/*
 * Signs the visitor in as a guest. guestSignIn collects a proof from the receivers of
 * guestProofWanted, fetchGuest posts it with a description of the device, and the user from the
 * reply is set and persisted before changed() goes out. The service can be destroyed during a
 * wait, so self is tested before its members are used again; that end is reported as signedOut.
 */
#include "account/account_keys.h"
#include "account/account_service.h"
#include "core/api/api_client.h"
#include "core/api/api_constants.h"
#include "core/api/api_exception.h"
#include "core/api/ordered_json.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"

#include <QPointer>

#include <utility>
#include <vector>

namespace zatra {
namespace {

OrderedJsonObject guestRequestBody(const QString &securityVersion, const QString &sign)
{
    // The model name is preferred; deviceModel stands in when it is empty.
    const QString model = appContext().deviceModelName.isEmpty() ? appContext().deviceModel : appContext().deviceModelName;
    OrderedJsonObject body;
    body.insert(QStringLiteral("security_version"), securityVersion);
    body.insert(QStringLiteral("device_name"), appContext().deviceName.toLower());
    body.insert(QStringLiteral("device_brand"), appContext().deviceBrand.toLower());
    body.insert(QStringLiteral("device_model"), model.toLower());
    body.insert(QStringLiteral("device_os_version"), AppContext::osVersion().toLower());
    // The core's own signature: the request carries no signature of the client's.
    body.insert(api::key::sign, sign);
    return body;
}

} // namespace

QCoro::Task<User> fetchGuest(ApiClient &client, GuestProof proof)
{
    PostOptions options;
    options.raw = true;
    options.isSigned = false;
    OrderedJsonObject body = guestRequestBody(proof.securityVersion, proof.sign);
    const QJsonObject reply = co_await client.apiPost(account::path::guest, std::move(body), options);
    okReplyOrThrow(reply);
    co_return acceptedUser(User::readGuestReply(reply), account::path::guest);
}

QCoro::Task<AccountResult<>> AccountService::guestSignIn()
{
    using Result = AccountResult<>;
    QPointer<AccountService> self(this);
    std::exception_ptr failure;
    try {
        // Held here as a shared pointer, so the client outlives the request even if the service
        // does not.
        const std::shared_ptr<ApiClient> client = locator().get<ApiClient>();
        // Lives in the coroutine's frame, so a step that fills it after the signal has returned
        // still finds it there.
        GuestProof proof;
        PendingSteps reading;
        Q_EMIT guestProofWanted(proof, reading);
        // A failed read fails the request, as the core's answer is part of it.
        std::vector<QCoro::Task<>> steps = reading.take();
        for (QCoro::Task<> &step : steps) co_await step;
        const User user = co_await fetchGuest(*client, proof);
        // The reply came too late for this service: the user is neither set nor persisted.
        if (!self) co_return Result::endedWith(AccountRequestOutcome::signedOut);
        setUser(user);
        co_await persistUser(user);
        if (!self) co_return Result::endedWith(AccountRequestOutcome::signedOut);
        Q_EMIT changed();
        co_return Result::doneWith({});
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return Result::endedWith(AccountRequestOutcome::signedOut);
    AccountErrorHandling handling;
    // The error travels back in the result, from which handleGuestFailure builds its own dialog.
    handling.notify = false;
    co_return Result::told(handleAccountError(failure, handling));
}

} // namespace zatra
