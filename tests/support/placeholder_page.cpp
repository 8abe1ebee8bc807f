#include "support/placeholder_page.h"

#include "account/phone_input.h"
#include "routes/route_names.h"
#include "ui/app_theme.h"
#include "ui/page_registry.h"

#include <QLabel>
#include <QVBoxLayout>

#include <any>
#include <optional>
#include <variant>

namespace zatra::test {
namespace {

// QVariantMap iterates in key order, so the lines come out alphabetically whatever the order of
// insertion: login arguments read name, password, prev. A list value has no string form, so tokens
// shows its key with nothing after it; a test of tokens has to read the map instead.
QWidget *describe(const PageRequest &request)
{
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(24, 24, 24, 24);
    QStringList lines;
    const QVariantMap arguments = describeArguments(request.arguments);
    for (auto it = arguments.constBegin(); it != arguments.constEnd(); ++it)
        lines.append(it.key() + QStringLiteral(": ") + it.value().toString());
    auto *text = new QLabel(lines.join(QLatin1Char('\n')));
    text->setObjectName(QStringLiteral("placeholderArguments"));
    text->setFont(appFont(14));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    // Without this QLabel guesses the format, and an argument holding markup would be rendered
    // instead of shown as it was passed.
    text->setTextFormat(Qt::PlainText);
    layout->addStretch();
    layout->addWidget(text);
    layout->addStretch();
    return body;
}

// None becomes an invalid QVariant, the mark by which insertPresent leaves a key out. An optional
// that holds false or an empty string is still valid, so its key stays in the map and a test can
// tell it from none.
QVariant optionalValue(const std::optional<QString> &value) { return value ? QVariant(*value) : QVariant(); }
QVariant optionalValue(const std::optional<bool> &value) { return value ? QVariant(*value) : QVariant(); }
QVariant optionalValue(const std::optional<PhoneValue> &value)
{
    if (!value) return {};
    return phoneExtra(*value);
}

void insertPresent(QVariantMap &map, const QString &key, const QVariant &value)
{
    if (value.isValid()) map.insert(key, value);
}

// The route arguments the router put in the builder's std::any.
template<typename... Kinds>
std::optional<RouteArguments> routeArgumentsIn(const std::any &arguments, const std::variant<Kinds...> *)
{
    // The fold compares the held type with each alternative exactly and stops copying after the
    // first match. The pointer parameter only lets the compiler deduce Kinds and is never read, so
    // callers may pass null. An empty std::any, or one holding the whole variant instead of one of
    // its alternatives, matches nothing and gives none.
    std::optional<RouteArguments> found;
    ((!found && arguments.type() == typeid(Kinds) ? void(found.emplace(std::any_cast<const Kinds &>(arguments))) : void()), ...);
    return found;
}

// Every page a route shows but the launch screen, which the app builds itself.
const QStringList &builtPageNames()
{
    using namespace page_names;
    // usePlaceholderPages registers just these names after clearing the rest, so a page missing
    // here has no builder in a route test.
    static const QStringList names{homePage,     loginPage,    accountEntryPage,  registerPage,  nodesPage,   sideMenu,
                                   accountPage,  referralPage, pointsHistoryPage, mobileAppPage, contactPage, faqPage,
                                   topSitesPage, settingsPage, languagesPage,     countryPage,   devicesPage, aboutPage};
    return names;
}

} // namespace

// The base is initialised before m_request, so describe and the title read request while it is
// still whole. The move empties it, which is why the body uses m_request.
PlaceholderPage::PlaceholderPage(PageRequest request, QWidget *parent)
    : PageScaffold(describe(request), ScaffoldOptions{.title = request.page}, parent), m_request(std::move(request))
{
    setObjectName(m_request.page);
    rebuildNow();
}

// The body is laid out once from arguments that do not change, so a rebuild has nothing to renew.
void PlaceholderPage::rebuildPage() {}

QVariantMap describeArguments(const RouteArguments &arguments)
{
    QVariantMap map;
    // The branch is chosen at compile time for each alternative; one without a branch would give
    // an empty map.
    std::visit(
        [&map](const auto &value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, LoginArguments>) {
                insertPresent(map, QStringLiteral("name"), optionalValue(value.name));
                insertPresent(map, QStringLiteral("password"), optionalValue(value.password));
                map.insert(QStringLiteral("prev"), value.prev);
            } else if constexpr (std::is_same_v<T, AccountEntryArguments> || std::is_same_v<T, RegisterArguments>) {
                map.insert(QStringLiteral("type"), value.type);
                map.insert(QStringLiteral("name"), value.name);
                map.insert(QStringLiteral("prev"), value.prev);
                insertPresent(map, QStringLiteral("phone"), optionalValue(value.phone));
                insertPresent(map, QStringLiteral("isPhone"), optionalValue(value.isPhone));
                // Read for RegisterArguments alone; the fields above are common to both types.
                if constexpr (std::is_same_v<T, RegisterArguments>) {
                    insertPresent(map, QStringLiteral("code"), optionalValue(value.code));
                    insertPresent(map, QStringLiteral("referral"), optionalValue(value.referral));
                    insertPresent(map, QStringLiteral("sub"), optionalValue(value.sub));
                }
            } else if constexpr (std::is_same_v<T, NodesArguments>) {
                insertPresent(map, QStringLiteral("type"), optionalValue(value.type));
                map.insert(QStringLiteral("tab"), value.tab);
            } else if constexpr (std::is_same_v<T, FaqArguments>) {
                insertPresent(map, QStringLiteral("title"), optionalValue(value.title));
                map.insert(QStringLiteral("contain"), value.contain);
            } else if constexpr (std::is_same_v<T, DevicesArguments>) {
                // No tokens leaves the key out, while an empty list keeps the key with an empty
                // value.
                if (value.tokens) {
                    QVariantList tokens;
                    for (const QVariantMap &token : *value.tokens) tokens.append(token);
                    map.insert(QStringLiteral("tokens"), tokens);
                }
                // The key is either true or missing, never false, unlike isPhone.
                if (value.login) map.insert(QStringLiteral("login"), true);
            } else if constexpr (std::is_same_v<T, AboutArguments>) {
                // A snapshot of the moment of the call: a label made while the logo was pending
                // keeps saying so, even if the logo completes later.
                map.insert(QStringLiteral("logo"), value.logo.isCompleted() ? QStringLiteral("resolved") : QStringLiteral("pending"));
            }
        },
        arguments);
    return map;
}

void usePlaceholderPages()
{
    clearPageBuildersForTests();
    for (const QString &page : builtPageNames()) usePlaceholderPage(page);
}

void usePlaceholderPage(const QString &page)
{
    // The name is captured by value because the builder outlives this call. The parent it is
    // offered is ignored, so the placeholder starts without one.
    registerAnyPageBuilder(page, [page](const std::any &arguments, QWidget *) -> QWidget * {
        const std::optional<RouteArguments> read = routeArgumentsIn(arguments, static_cast<const RouteArguments *>(nullptr));
        return read ? new PlaceholderPage(PageRequest{page, *read}) : nullptr;
    });
}

} // namespace zatra::test
