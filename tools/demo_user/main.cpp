// Signs a demo account in the way the app does after a registration, so that
// the app's next start finds a signed-in new user: the user under the secure
// key "user" (the keyring of this session), the new-user and never-purchased
// flags, and the privacy consent that a user who signed in has given. Talks
// to the service at --host, trusting the installation settings' roots
// (ZATRA_SETTINGS). Exits 0 once the user is signed in and stored.
//
// usage: zatra-demo-user --host https://localhost:PORT [--token TOKEN]
#include "account/account_service.h"
#include "core/app/app_context.h"
#include "core/app/startup.h"
#include "core/hosts/host_state.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"

#include <QApplication>
#include <QCommandLineParser>
#include <qcoro/qcorotask.h>

#include <cstdio>
#include <exception>

namespace {

using namespace zatra;

QCoro::Task<int> signIn(QString host, QString token)
{
    co_await registerServices();
    hostState().chosenHost = host;
    hostState().workingHostList = QStringList{host};
    hostState().apiHostKnown = true;
    AccountService account;
    co_await account.loadFuture();
    StatusRefresh refresh;
    refresh.token = token;
    refresh.markNew = true;
    refresh.detectLogout = false;
    const AccountResult<User> refreshed = co_await account.refreshUserStatus(std::move(refresh));
    QString failure;
    if (refreshed.failed()) failure = accountErrorMessage(refreshed.error).value_or(QStringLiteral("the status request failed"));
    if (!failure.isEmpty() || !isSignedIn(account)) {
        std::fprintf(stderr, "zatra-demo-user: %s is not signed in: %s\n", qPrintable(token), qPrintable(failure));
        co_return 1;
    }
    // The account service stores its new-user flags only when they change the user's type name,
    // which they cannot while no user is set yet: stored here, as the next start must read them.
    if (const auto prefs = AppContext::preferences()) {
        prefs->setBool(prefkey::isNewUser, true);
        prefs->setBool(prefkey::userNeverPurchased, true);
        prefs->setBool(prefkey::privacyPolicyAgreed, true);
    }
    std::printf("zatra-demo-user: %s signed in and stored as a new user\n", qPrintable(account.user()->name.value_or(token)));
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("The service's https base."), QStringLiteral("address"));
    const QCommandLineOption tokenOption(QStringLiteral("token"), QStringLiteral("The account's token."), QStringLiteral("token"),
                                         QStringLiteral("demo-new-user"));
    parser.addOptions({hostOption, tokenOption});
    parser.addHelpOption();
    parser.process(app);
    if (!parser.isSet(hostOption)) {
        std::fprintf(stderr, "zatra-demo-user: --host is required\n");
        return 2;
    }
    try {
        return QCoro::waitFor(signIn(parser.value(hostOption), parser.value(tokenOption)));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "zatra-demo-user: %s\n", error.what());
        return 1;
    }
}
