/*
 * Carries out small launch jobs: recording the launch time, registering the device and removing a
 * leftover file. Registration compares the stored version text with the running app to choose the
 * kind it reports, and updates that text only after a reply without an error. The file jobs work
 * apart from it: one builds a path, the other deletes whatever path it is given.
 */
#include "core/app/launch_tasks.h"

#include "core/api/api_client.h"
#include "core/api/api_constants.h"
#include "core/api/ordered_json.h"
#include "core/app/app_context.h"
#include "core/app/app_log.h"
#include "core/app/app_timer.h"
#include "core/config/remote_config.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>

#include <unistd.h>

namespace zatra {
namespace {

const QString registerPath = QStringLiteral("/api/v2/device/register");

// Empty text, text with other characters such as "7b", and numbers beyond int all give none, which
// keeps them out of the build comparison.
std::optional<int> wholeNumber(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

QString installation() { return AppConfig::appVersion() + QLatin1Char('+') + AppConfig::buildNumber(); }

OrderedJsonObject registrationBody(const std::optional<QString> &type)
{
    OrderedJsonObject body;
    body.insert(QStringLiteral("bundleId"), AppConfig::bundleId());
    // The MD5 of the empty text when the machine gives no id.
    body.insert(QStringLiteral("uuid"), md5Hex(appContext().systemDeviceId));
    // With no kind to report, the key is left out of the body altogether.
    if (type) body.insert(QStringLiteral("type"), *type);
    return body;
}

} // namespace

QString launchTimeText(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char('Z');
}

void storeLaunchTime()
{
    if (const auto prefs = AppContext::preferences()) prefs->setString(prefkey::appLaunchTime, launchTimeText(AppClock::now()));
}

// With "1.2.0+7" stored, version 1.2.0 build 8 splits it into "1.2.0" and "7", finds no newer
// version, then reports "update" because 7 < 8. Build 7 or lower gives none.
std::optional<QString> registrationType(const std::optional<QString> &stored, const QString &appVersion, const QString &buildNumber)
{
    if (!stored) return QStringLiteral("new");
    const qsizetype plus = stored->indexOf(QLatin1Char('+'));
    const QString storedVersion = plus < 0 ? *stored : stored->left(plus);
    // Stored text without a plus sign is taken as a bare version; its build stays empty and only
    // the version can signal an update.
    const QString storedBuild = plus < 0 ? QString() : stored->mid(plus + 1);
    if (compareVersions(appVersion, storedVersion)) return QStringLiteral("update");
    const auto before = wholeNumber(storedBuild);
    const auto now = wholeNumber(buildNumber);
    if (!storedBuild.isEmpty() && before && now && *before < *now) return QStringLiteral("update");
    return std::nullopt;
}

QCoro::Task<> registerDevice(std::shared_ptr<ApiClient> client)
{
    try {
        const auto prefs = AppContext::preferences();
        const std::optional<QString> stored = prefs ? prefs->getString(prefkey::version) : std::nullopt;
        const std::optional<QString> type = registrationType(stored, AppConfig::appVersion(), AppConfig::buildNumber());
        const QJsonObject reply = co_await client->apiPost(registerPath, registrationBody(type));
        // Leaving before the store keeps the old "version", so the next registration works out its
        // kind from the same starting point.
        if (reply.contains(api::key::error)) co_return;
        const QString current = installation();
        // An empty optional compares unequal to any string, so a first registration is stored too.
        if (prefs && current != stored) prefs->setString(prefkey::version, current);
    } catch (const std::exception &e) {
        appLog(QStringLiteral("Device registration failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        appLog(QStringLiteral("Device registration failed"));
    }
}

QCoro::Task<> deleteFileWithRetries(QString path, int retries)
{
    const QByteArray name = QFile::encodeName(path);
    for (;;) {
        if (::unlink(name.constData()) == 0 || errno == ENOENT) co_return;
        // errno has to be read before another call can overwrite it.
        const bool denied = errno == EPERM || errno == EACCES;
        // With retries at 5 this allows six attempts and five one-second waits; errors other than
        // a denial end it at once.
        if (!denied || retries <= 0) co_return;
        --retries;
        co_await appDelay(1000);
    }
}

std::optional<QString> oldAppFilePath()
{
    // The id becomes part of a file name, so a slash or dot must not get through and lead to
    // another folder.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]+$"));
    if (!supportDirPath || supportDirPath->isEmpty()) return std::nullopt;
    const QString appId = AppContext::appId();
    if (!safe.match(appId).hasMatch()) return std::nullopt;
    return QDir(*supportDirPath).filePath(appId + QStringLiteral(".json"));
}

} // namespace zatra
