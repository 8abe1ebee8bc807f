/*
 * Turns a route name and a navigation state into a page widget. First the name picks a page, and
 * typed arguments are read from the extra map or the query; then the page registry is asked to
 * build it from both. The not-found page stands in for unknown names, for exceptions and for pages
 * nobody builds. The parameter readers answer nullopt for a missing key, so each route chooses its
 * own default. A page that is also a home state gets its handlers last.
 */
#include "app/page_for_route.h"

#include "app/app_constants.h"
#include "app/app_resume.h"
#include "app/loading_screen.h"
#include "app/not_found_page.h"
#include "connection/home_page_state.h"
#include "core/app/async.h"
#include "core/config/remote_config.h"
#include "routes/route_names.h"
#include "ui/alias_assets.h"
#include "ui/page_registry.h"
#include "ui/ui_constants.h"

#include <QHash>
#include <QJsonDocument>

namespace zatra {
namespace {

// The parameters a page reads: the extra when it is a map, else the query.
struct Parameters {
    QVariantMap values;
    bool fromExtra = false;

    bool has(const QString &key) const
    {
        // A key that is present with a null value counts as missing, so defaults apply to it too.
        const QVariant value = values.value(key);
        return value.isValid() && !value.isNull();
    }
};

Parameters parametersOf(const NavigationState &state)
{
    // The type must be exactly QVariantMap; any other extra is ignored and the query is read. An
    // empty map still wins over the query, since the two are never merged.
    if (state.extra.metaType() == QMetaType::fromType<QVariantMap>()) return {state.extra.toMap(), true};
    return {state.queryParameters(), false};
}

QString textOf(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString: return value.toString();
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
    // QVariant's own toString gives no text for a map or a general list, so these become compact
    // JSON: a list of the numbers 1 and 2 gives [1,2].
    case QMetaType::QStringList: return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    default: return value.toString();
    }
}

std::optional<QString> textParameter(const Parameters &parameters, const QString &key)
{
    if (!parameters.has(key)) return std::nullopt;
    return textOf(parameters.values.value(key));
}

std::optional<bool> truthyParameter(const Parameters &parameters, const QString &key)
{
    if (!parameters.has(key)) return std::nullopt;
    return parseTruthy(parameters.values.value(key));
}

// prev comes only from an extra map; the route's own name otherwise.
QString prevOf(const Parameters &parameters, const QString &routeName)
{
    if (!parameters.fromExtra) return routeName;
    // An extra map without prev, or with a null one, also falls back to the route's name.
    return textParameter(parameters, QStringLiteral("prev")).value_or(routeName);
}

// All or nothing: a single entry that is not a map gives nullopt for the whole list, while an
// empty list gives an empty list. Both the typed list and a general QVariantList are accepted.
std::optional<QList<QVariantMap>> tokensOf(const Parameters &parameters)
{
    const QVariant tokens = parameters.values.value(QStringLiteral("tokens"));
    if (tokens.metaType() == QMetaType::fromType<QList<QVariantMap>>()) return tokens.value<QList<QVariantMap>>();
    if (tokens.metaType() != QMetaType::fromType<QVariantList>()) return std::nullopt;
    QList<QVariantMap> maps;
    for (const QVariant &token : tokens.toList()) {
        if (token.metaType() != QMetaType::fromType<QVariantMap>()) return std::nullopt;
        maps.append(token.toMap());
    }
    return maps;
}

QString digitsOnly(const QString &text)
{
    QString digits;
    // Compares with ASCII digits, where QChar::isDigit would also let other scripts' digits
    // through: "12-3a4" gives "1234".
    for (const QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.append(c);
    return digits;
}

// The parameters are taken by value because the coroutine is detached: requestFor may have
// returned, and its locals gone, before the search ends.
QCoro::Task<> resolveLogo(engine::Completer<QString> logo, QString templateText)
{
    // The search never fails; it ends on the fallback path.
    const QString path = co_await resolveAliasAsset(templateText);
    logo.complete(path);
}

// The order matters for cost only: plain pages return before any parameter is read. A name that no
// case takes falls through to the not-found page at the end.
PageRequest requestFor(const QString &name, const NavigationState &state)
{
    using namespace route_names;
    static const QHash<QString, QString> plainPages{
        {init, page_names::loadingScreen},      {home, page_names::homePage},       {menu, page_names::sideMenu},
        {account, page_names::accountPage},     {share, page_names::referralPage},  {shareHistory, page_names::pointsHistoryPage},
        {refer, page_names::mobileAppPage},     {contact, page_names::contactPage}, {setting, page_names::settingsPage},
        {languages, page_names::languagesPage}, {country, page_names::countryPage}, {topSites, page_names::topSitesPage},
    };
    if (const auto plain = plainPages.constFind(name); plain != plainPages.constEnd()) return {*plain, std::monostate{}};

    const Parameters parameters = parametersOf(state);
    const auto text = [&](const QString &key) { return textParameter(parameters, key); };

    if (name == login)
        return {page_names::loginPage,
                LoginArguments{text(QStringLiteral("name")), text(QStringLiteral("password")), prevOf(parameters, login)}};
    // The two routes share their defaults: type becomes "register" and name an empty text when
    // missing. The code route returns before code, referral and sub are read.
    if (name == code || name == registration) {
        const QString type = text(QStringLiteral("type")).value_or(QStringLiteral("register"));
        const QString userName = text(QStringLiteral("name")).value_or(QString());
        const QString prev = prevOf(parameters, name);
        const auto phone = phoneNumberFromJson(parameters.values);
        const auto isPhone = truthyParameter(parameters, QStringLiteral("isPhone"));
        if (name == code) return {page_names::accountEntryPage, AccountEntryArguments{type, userName, prev, phone, isPhone}};
        const auto codeText = text(QStringLiteral("code"));
        // Keeps two cases apart: a missing code stays nullopt, while a code without any digit
        // becomes an empty text.
        const auto digits = codeText ? std::optional<QString>(digitsOnly(*codeText)) : std::nullopt;
        return {page_names::registerPage, RegisterArguments{type, userName, prev, phone, isPhone, digits, text(QStringLiteral("referral")),
                                                            truthyParameter(parameters, QStringLiteral("sub"))}};
    }
    if (name == nodes) {
        const auto type = text(QStringLiteral("type"));
        // An empty optional equals neither text, so a missing or unknown type gives tab 0;
        // "regular" gives 1 and "vip" gives 2.
        const int tab = type == QLatin1String("regular") ? 1 : type == QLatin1String("vip") ? 2 : 0;
        return {page_names::nodesPage, NodesArguments{type, tab}};
    }
    if (name == faq)
        return {page_names::faqPage,
                FaqArguments{text(QStringLiteral("title")), parseTruthy(parameters.values.value(QStringLiteral("contain")))}};
    if (name == unbind) {
        // Both come only from an extra map; a query holds texts.
        const QVariant login = parameters.values.value(QStringLiteral("login"));
        // Inside this block the local login hides the route name of the same spelling.
        DevicesArguments arguments{tokensOf(parameters), {}};
        if (login.metaType() == QMetaType::fromType<DevicesLoginCallback>()) arguments.login = login.value<DevicesLoginCallback>().call;
        return {page_names::devicesPage, arguments};
    }
    if (name == about) {
        AboutArguments arguments;
        // Started without waiting, so the page can be built before the logo's path is known.
        detach(resolveLogo(arguments.logo, aboutLogoTemplate));
        return {page_names::aboutPage, arguments};
    }
    return {page_names::notFoundPage, std::monostate{}};
}

} // namespace

PageRequest resolvePageRequest(const QString &name, const NavigationState &state)
{
    try {
        return requestFor(name, state);
    } catch (...) {
        return {page_names::notFoundPage, std::monostate{}};
    }
}

namespace {

QWidget *buildPage(const QString &name, QWidget *context, const NavigationState &state)
{
    const PageRequest request = resolvePageRequest(name, state);
    // Answered before the registry is asked, so a builder registered under the not-found name
    // would not be used.
    if (request.page == page_names::notFoundPage) return new NotFoundPage;
    try {
        // Unwraps the variant, so the any holds LoginArguments itself, say, and not
        // RouteArguments; any_cast matches only the exact type. A page without arguments gets an
        // any that holds std::monostate, not an empty any.
        const std::any arguments = std::visit([](const auto &value) { return std::any(value); }, request.arguments);
        if (QWidget *page = buildRegisteredPage(request.page, arguments, context)) return page;
    } catch (...) {
        return new NotFoundPage;
    }
    // Reached only when the registry gave no page, so a registered builder for the loading screen
    // takes precedence over this one.
    if (request.page == page_names::loadingScreen) return new LoadingScreen;
    // A page without a builder is a wiring fault; the user gets the way home.
    return new NotFoundPage;
}

} // namespace

QWidget *pageForRoute(const QString &name, QWidget *context, const NavigationState &state)
{
    QWidget *page = buildPage(name, context, state);
    // The type is tested at run time, whatever the route's name was; other pages give null and
    // stay as they are.
    if (auto *home = dynamic_cast<HomePageState *>(page)) attachHomeHandlers(home);
    return page;
}

} // namespace zatra
