#pragma once

#include "app/page_for_route.h"
#include "ui/page_scaffold.h"

namespace zatra {

// Stands in for a page whose subsystem has not landed: its name and the
// arguments it was given.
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

} // namespace zatra
