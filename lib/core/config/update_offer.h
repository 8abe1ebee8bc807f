#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace zatra {

// Entries of appConfig().updateInfo and the texts the update check reads.
namespace update_keys {
inline const QString isUpdating = QStringLiteral("isUpdating");
inline const QString version = QStringLiteral("version");
inline const QString forceVersion = QStringLiteral("force_version");
inline const QString message = QStringLiteral("message");
inline const QString url = QStringLiteral("url");
// The remote value naming the mode of checks that ask for it.
inline const QString allChannelMode = QStringLiteral("update_all_channel");
inline const QString checkMode = QStringLiteral("check");
inline const QString forceMode = QStringLiteral("force");
} // namespace update_keys

// Where a check takes its mode from.
enum class UpdateModeFrom {
    // "update_all_channel" of the remote configuration, empty when missing.
    remoteConfig,
    // Always "force".
    forced,
};

QString updateMode(UpdateModeFrom from);

// What an update part offers this app.
struct UpdateOffer {
    QString version;
    QString message;
    // Taken or closed, it comes back.
    bool forced = false;
    // The download page with its language and "v=" filled in.
    QString address;
};

// The offer of update (appConfig().updateInfo) to an app of appVersion in the
// mode; none unless the server version is newer and the mode is "check" or
// "force". Only "force" forces, and only below "force_version".
std::optional<UpdateOffer> updateOffer(const QJsonObject &update, const QString &appVersion, const QString &mode, const QString &language);

// The download address: outside "en", every "manifest" after the host becomes
// "manifest_<language>"; "v=<version>" joins the query, before any fragment.
QString updateAddress(const QString &url, const QString &language, const QString &version);

// Whether the address may open at all: http or https with a host.
bool updateAddressOpens(const QString &address);

} // namespace zatra
