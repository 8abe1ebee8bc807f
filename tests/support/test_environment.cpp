/*
 * Gives a test program its own home folder and returns the app's global state to that of a new
 * process between tests. The environment comes first, since paths such as the preferences file are
 * looked up through it; resetAppState then runs between tests, and a preferences file is written
 * before the code that reads it starts.
 */
#include "support/test_environment.h"

#include "support/fake_seams.h"

#include "analytics/analytics_recorder.h"
#include "app/app_router.h"
#include "base/bundle.h"
#include "core/app/app_context.h"
#include "core/app/app_log.h"
#include "core/app/service_locator.h"
#include "core/config/server_config.h"
#include "core/hosts/host_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace zatra::test {

TestEnvironment::TestEnvironment()
{
    const QString root = m_dir.path();
    const auto use = [&](const char *name, const QString &sub) {
        // HOME passes an empty sub and so gets the temporary folder itself, with the others below
        // it.
        const QString path = root + sub;
        QDir().mkpath(path);
        qputenv(name, QFile::encodeName(path));
    };
    use("HOME", QString());
    use("XDG_CONFIG_HOME", QStringLiteral("/.config"));
    use("XDG_DATA_HOME", QStringLiteral("/.local/share"));
    use("XDG_STATE_HOME", QStringLiteral("/.local/state"));
    use("XDG_CACHE_HOME", QStringLiteral("/.cache"));
    use("XDG_RUNTIME_DIR", QStringLiteral("/run"));
    // The XDG rules want the runtime folder open to its owner alone, which mkpath does not ensure.
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // With the variable unset, the platform's own bundle path stays in force.
    if (!bundleContents().isEmpty()) platform::setBundleContentsPath(bundleContents());
}

QString TestEnvironment::bundleContents() { return qEnvironmentVariable("ZATRA_TEST_BUNDLE"); }
QString TestEnvironment::sourceDir() { return qEnvironmentVariable("ZATRA_TEST_SOURCE"); }
QString TestEnvironment::buildDir() { return qEnvironmentVariable("ZATRA_TEST_BUILD"); }

void makeFreshAppState()
{
    locator().makeFreshState<HostState>();
    locator().makeFreshState<AppContext>();
    locator().makeFreshState<AppConfig>();
    locator().makeFreshState<ServerConfigState>();
    locator().makeFreshState<RouterState>();
}

void resetAppState()
{
    locator().reset();
    makeFreshAppState();
    supportDirPath.reset();
    platform::AnalyticsRecorder::instance().clear();
    setAppLogListenerForTests({});
    resetSeams();
}

bool writePreferencesFile(const QJsonObject &values)
{
    const QString path = platform::preferencesPath();
    // A new home has no such folder yet, and opening the file would fail without it.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // An empty object still writes its braces, so it counts as written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(QJsonDocument(values).toJson()) > 0;
}

} // namespace zatra::test
