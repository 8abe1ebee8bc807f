#pragma once

#include "shell/feed_load.h"
#include "ui/content_page_parts.h"
#include "ui/page_scaffold.h"

#include <QString>

#include <optional>

class QVBoxLayout;

namespace zatra {

// The page of route "faq": the FAQ of the current language by category, each
// answer in a tile that expands. Opening it loads the FAQ when stale and
// expands the items the title names; an empty FAQ offers a refresh. Rebuilds
// when the locale service notifies.
class FaqPage : public PageScaffold {
    Q_OBJECT
public:
    explicit FaqPage(std::optional<QString> title, bool contain, QWidget *parent = nullptr);

protected:
    void rebuildPage() override;

private:
    FaqPage(QWidget *column, std::optional<QString> title, bool contain, QWidget *parent);
    void startLoad(ContentLoad mode);
    void addStatusBlock();
    void addCategories();
    void toggle(int category, int item);

    QVBoxLayout *m_column;
    PageLoad m_load;
    bool m_moreAllowed = false;
};

} // namespace zatra
