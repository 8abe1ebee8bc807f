#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

namespace zatra {

// The reload that the app switch and the context reset share: everything the
// chosen API host and the app id decide (configuration, keyring account,
// translations, the user's status, the node list, plan periods). Main thread.

enum class ConfigFailure { Ignore, Raise };
enum class ModeTips { Keep, Remove };

struct ContextReload {
    // Where the view services are read.
    QPointer<QWidget> context;
    ConfigFailure configFailure = ConfigFailure::Ignore;
    ModeTips tips = ModeTips::Keep;
};

// Raises when the view services are gone, when the configuration refresh
// failed and configFailure is Raise (before anything else changed), and with
// the first error of the translations or plan periods it waited for. The
// keyring account and the preference "app" follow the app id before any
// account data is read.
QCoro::Task<> reloadAppContext(ContextReload reload);

// Stores the app id as the preference "app", which the default leaves absent.
void storeAppIdPreference(const QString &appId);
// The keyring account and the preference "app" for appId.
void followAppId(const QString &appId);

} // namespace zatra
