#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace zatra {

class LocaleService;
class PageBase;

// The load a content page's status block follows; a later start replaces it.
struct PageLoad {
    bool running = false;
    int generation = 0;
};

// Marks state running until load ends, then rebuilds page; a load that a later
// one replaced ends unseen. state belongs to page.
void followPageLoad(PageBase *page, PageLoad &state, QCoro::Task<> load);

// The remote text of key, empty when missing.
QString remoteValue(const QString &key);
// The thin bar that runs while a load does.
QProgressBar *loadingBar(const QString &name);
// The filled button of the content pages, at least 35 high.
QPushButton *contentButton(const QString &label, const QString &name);
// "empty_content", a gap and the "refresh" button, named after prefix.
void addEmptyState(QVBoxLayout *column, const LocaleService &locale, const QString &prefix, std::function<void()> onRefresh);

} // namespace zatra
