/*
 * Loads the settings file into one shared object that is built on first use and kept until reload
 * replaces it. Loading never throws: the constructor records and prints the problem and leaves the
 * values empty. A lookup then yields an undefined JSON value, from which a caller's own default
 * applies.
 */
#include "base/install_settings.h"

#include "base/bundle.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cstdio>
#include <memory>

namespace platform {
namespace {

QString settingsPath()
{
    const QByteArray env = qgetenv("ZATRA_SETTINGS");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    return bundleResourcesPath() + QStringLiteral("/settings.json");
}

std::unique_ptr<InstallSettings> &current()
{
    // Held by pointer so that reload can replace the whole object, error text included.
    static std::unique_ptr<InstallSettings> settings;
    return settings;
}

} // namespace

InstallSettings::InstallSettings(const QString &path) : m_path(path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read settings file %1: %2").arg(path, file.errorString());
    } else {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
        // Broken JSON and valid JSON that is not an object, such as an array, get separate
        // messages; m_values is filled only when both tests pass.
        if (parseError.error != QJsonParseError::NoError)
            m_error = QStringLiteral("settings file %1 is not valid JSON: %2 at offset %3")
                          .arg(path, parseError.errorString())
                          .arg(parseError.offset);
        else if (!doc.isObject()) m_error = QStringLiteral("settings file %1 does not hold a JSON object").arg(path);
        else m_values = doc.object();
    }
    if (!m_error.isEmpty()) std::fprintf(stderr, "zatra: %s; using built-in defaults\n", qPrintable(m_error));
}

const InstallSettings &InstallSettings::instance()
{
    auto &settings = current();
    if (!settings) settings = std::make_unique<InstallSettings>(settingsPath());
    return *settings;
}

// Destroys the previous object, so a reference taken from instance() must not be kept across this
// call.
void InstallSettings::reload() { current() = std::make_unique<InstallSettings>(settingsPath()); }

} // namespace platform
