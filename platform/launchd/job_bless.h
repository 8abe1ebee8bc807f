#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace launchd {

// One install of a privileged helper out of an app bundle into a system root.
struct BlessRequest {
    QString label;
    // The .app folder; it carries the helper at Contents/Library/LaunchServices/<label>.
    QString appBundle;
    // May call the helper besides root (and those allowed before).
    uid_t caller = 0;
    QString systemRoot;
    // The helper build the bundle carries; the privileged installer takes only the one it was started for.
    QString version;

    QJsonObject toJson() const;
    // None when a key is missing or no text.
    static std::optional<BlessRequest> fromJson(const QJsonObject &object);
};

// Where an install puts things, under the request's system root.
struct BlessPaths {
    explicit BlessPaths(const BlessRequest &request);
    QString tool;         // Library/PrivilegedHelperTools/<label>
    QString coreCopy;     // Library/PrivilegedHelperTools/<label>.core.dylib
    QString settings;     // Library/Application Support/<label>/settings.json
    QString job;          // Library/LaunchDaemons/<label>.json
    QString socket;       // var/run/<label>.sock
    QString bundleHelper; // in the bundle
    QString bundleCore;   // in the bundle
};

// Installs the helper: reads the bundle with the caller's own rights (no link
// followed anywhere on its paths, regular files only), then with this
// process's rights copies the helper into place (mode 0544), places a
// root-owned copy of the bundle's core library when the helper would not
// trust the bundle's own, writes the job definition and the helper's
// settings, and waits until the supervisor serves the job. Every folder
// written into is checked (see openSystemFolder); every file is written under
// a temporary name first and all are renamed into place at the end, the
// settings last, so a failed or killed install leaves a set the helper
// serves or answers "core_outdated" to. Temporary files an earlier killed
// install left are removed first. Blocks the caller; gives the error
// description, none when the job is served.
std::optional<QString> blessJob(const BlessRequest &request);

} // namespace launchd
