#pragma once

#include "core/hosts/host_retry_options.h"
#include "ui/page_base.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>

#include <optional>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace zatra {

class BackButton;

struct ScaffoldOptions {
    // A complete bar of the caller: no title, host buttons or actions of the scaffold then.
    QWidget *appBar = nullptr;
    QWidget *titleView = nullptr;
    // Without a title view or a title the bar shows the brand icon.
    std::optional<QString> title{};
    // After the host buttons.
    QList<QWidget *> actions{};
    // None: the back control, shown while the navigator can pop.
    QWidget *leading = nullptr;
    // None: the standard width.
    std::optional<int> leadingWidth{};
    // The box the whole page lies on; pages over another page pass a translucent one.
    QColor background = Qt::white;
};

// The frame of every page: a transparent bar (leading control, centred title
// or brand icon, the host buttons, the page's actions) above the body. The
// host buttons follow the host flags of AppContext as they were at the last
// rebuild: re-run discovery while no host is known and one is chosen, reset
// while the chosen host is not a listed one. Subclasses fill rebuildPage().
class PageScaffold : public PageBase {
    Q_OBJECT
public:
    static constexpr int barHeight = 56;
    static constexpr int standardLeadingWidth = 56;

    explicit PageScaffold(QWidget *body, ScaffoldOptions options = {}, QWidget *parent = nullptr);

    QWidget *body() const { return m_body; }
    QWidget *bar() const { return m_bar; }
    // Null when the caller gave a leading control or a whole bar.
    BackButton *backButton() const { return m_back; }
    QLabel *titleLabel() const { return m_title; }
    // Null while hidden.
    QToolButton *hostRetryButton() const;
    QToolButton *hostResetButton() const;

protected:
    void setTitle(const QString &title);
    void rebuild() final;
    // The page's own rebuild; the host buttons are already up to date.
    virtual void rebuildPage() {}
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *makeBar(const ScaffoldOptions &options);
    QWidget *makeTitle(const ScaffoldOptions &options);
    QToolButton *makeHostButton(uint codePoint, const QString &name, HostRetryOptions options);
    void refreshHostButtons();
    void refreshBrandIcon();

    QWidget *m_body;
    QWidget *m_bar = nullptr;
    BackButton *m_back = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_brandIcon = nullptr;
    QToolButton *m_retry = nullptr;
    QToolButton *m_reset = nullptr;
    QColor m_background;
};

} // namespace zatra
