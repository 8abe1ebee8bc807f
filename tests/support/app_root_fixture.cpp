/*
 * Builds the app root that tests drive and reads its navigator back as plain names and arguments.
 * freshAppRoot comes first, since the readers need a navigator and argumentsOfTop looks for a
 * PlaceholderPage on top. A test that has registered a real page can put the placeholder back
 * through asPlaceholder.
 */
#include "support/app_root_fixture.h"

#include "account/account_page_arguments.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/page_for_route.h"
#include "connection/connection_page_arguments.h"
#include "routes/route_names.h"
#include "shell/shell_page_arguments.h"
#include "support/placeholder_page.h"
#include "support/test_environment.h"
#include "ui/navigator.h"
#include "ui/page_registry.h"

#include <QJsonObject>

namespace zatra::test {

AppRoot *freshAppRoot()
{
    // State and page builders are set before the root exists, so its first page is already a
    // placeholder. The root has no parent: the caller deletes it.
    resetAppState();
    usePlaceholderPages();
    auto *root = new AppRoot;
    root->resize(420, 720);
    root->show();
    return root;
}

User signedInUser()
{
    User user;
    user.token = QStringLiteral("t0ken");
    user.uid = QStringLiteral("42");
    user.name = QStringLiteral("ada");
    user.data = QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}};
    return user;
}

QStringList pageNames(const Navigator *navigator)
{
    QStringList names;
    for (QWidget *page : navigator->pages()) names.append(page->objectName());
    return names;
}

QStringList modalNames(const Navigator *navigator)
{
    QStringList names;
    for (QWidget *content : navigator->modalContents()) names.append(content->objectName());
    return names;
}

QVariantMap argumentsOfTop(const Navigator *navigator)
{
    // The cast gives null for a null page as well as for another page type, so both come out as
    // missing.
    const auto *page = qobject_cast<PlaceholderPage *>(navigator->topPage());
    return page ? describeArguments(page->request().arguments) : QVariantMap{{QStringLiteral("missing"), true}};
}

namespace {

// The route built as a placeholder, which shows the router's arguments.
template<typename Arguments>
void asPlaceholder(const QString &name)
{
    // The builder outlives this call, so it holds its own copy of name.
    registerPageBuilder<Arguments>(name, [name](const Arguments &arguments, QWidget *) {
        return new PlaceholderPage(PageRequest{name, arguments});
    });
}

} // namespace

void faqAsPlaceholder() { asPlaceholder<FaqArguments>(page_names::faqPage); }
void loginAsPlaceholder() { asPlaceholder<LoginArguments>(page_names::loginPage); }
void nodesAsPlaceholder() { asPlaceholder<NodesArguments>(page_names::nodesPage); }

} // namespace zatra::test
