#pragma once

#include "app/page_for_route.h"
#include "ui/page_scaffold.h"

#include <QVariantMap>

namespace zatra::test {

// Stands in for a page in tests of the routes: its name and the arguments
// the router gave it, so a test reads what the real page would get.
class PlaceholderPage : public PageScaffold {
    Q_OBJECT
public:
    explicit PlaceholderPage(PageRequest request, QWidget *parent = nullptr);

    const PageRequest &request() const { return m_request; }

protected:
    // The title is the page's name, which is not translated.
    void rebuildPage() override;

private:
    PageRequest m_request;
};

// The arguments as a map (a field that is none is left out).
QVariantMap describeArguments(const RouteArguments &arguments);

// Forgets every page builder and builds each page of the route table as a
// placeholder, until a test or a rig registers the real ones it needs.
void usePlaceholderPages();
// The one page built as a placeholder again, over its real builder.
void usePlaceholderPage(const QString &page);

} // namespace zatra::test
