#pragma once

#include "account/phone_input.h"
#include "engine/completer.h"
#include "app/app_router.h"

#include <QList>
#include <QMetaType>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <variant>

class QWidget;

namespace zatra {

struct LoginArguments {
    std::optional<QString> name;
    std::optional<QString> password;
    QString prev;
};

struct AccountEntryArguments {
    QString type;
    QString name;
    QString prev;
    std::optional<PhoneInput> phone;
    std::optional<bool> isPhone;
};

struct RegisterArguments {
    QString type;
    QString name;
    QString prev;
    std::optional<PhoneInput> phone;
    std::optional<bool> isPhone;
    std::optional<QString> code;
    std::optional<QString> referral;
    std::optional<bool> sub;
};

struct NodesArguments {
    std::optional<QString> type;
    int tab = 0;  // 1 regular, 2 vip, else 0
};

struct FaqArguments {
    std::optional<QString> title;
    bool contain = false;
};

// The devices page's sign-in callback, passed in an extra map under "login".
using DevicesLogin = std::function<QCoro::Task<>(std::optional<QString>)>;
struct DevicesLoginCallback {
    DevicesLogin call;
};

struct DevicesArguments {
    std::optional<QList<QVariantMap>> tokens;
    DevicesLogin login;
};

struct AboutArguments {
    // The about page's logo, still being resolved.
    engine::Completer<QString> logo;
};

using RouteArguments = std::variant<std::monostate, LoginArguments, AccountEntryArguments, RegisterArguments, NodesArguments, FaqArguments, DevicesArguments, AboutArguments>;

// Which page a route name shows, with the arguments read from the navigation.
struct PageRequest {
    QString page;
    RouteArguments arguments;
};

// A name it does not know, or parameters it cannot read, give the not-found page.
PageRequest resolvePageRequest(const QString &name, const NavigationState &state);
// The arguments as a map (a field that is none is left out), for display and tests.
QVariantMap describeArguments(const RouteArguments &arguments);

// The builder of every route.
QWidget *pageForRoute(const QString &name, QWidget *context, const NavigationState &state);

// Later subsystems make their pages through these; a page without a builder
// shows a placeholder.
using PageBuilder = std::function<QWidget *(const PageRequest &request, QWidget *context)>;
void registerPageBuilder(const QString &page, PageBuilder builder);
void clearPageBuildersForTests();

} // namespace zatra

Q_DECLARE_METATYPE(zatra::DevicesLoginCallback)
