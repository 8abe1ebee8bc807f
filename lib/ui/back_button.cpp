/*
 * A round back button that finds its navigator, shows itself while that can pop, and pops its own
 * page when clicked. attach() runs at construction and at each show, since the button may have
 * moved under another navigator in between. After that the navigator's stackChanged keeps the
 * visibility right.
 */
#include "ui/back_button.h"

#include "ui/app_theme.h"
#include "ui/icon_catalog.h"
#include "ui/navigator.h"
#include "ui/ui_constants.h"

namespace zatra {

BackButton::BackButton(QWidget *parent) : QPushButton(parent)
{
    setObjectName(QStringLiteral("backButton"));
    setIcon(IconCatalog::icon(icon_codes::back, 24, appTheme().colors.primary));
    setIconSize(QSize(24, 24));
    setFixedSize(48, 48);
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    setFocusPolicy(Qt::TabFocus);
    setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 24px; background: transparent; }"
                                 "QPushButton:hover, QPushButton:focus { background: rgba(248, 181, 0, 30); }"
                                 "QPushButton:pressed { background: rgba(248, 181, 0, 60); }"));
    connect(this, &QPushButton::clicked, this, &BackButton::goBack);
    // Keep the space so the title stays put; visibility follows the stack.
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    attach();
}

void BackButton::showEvent(QShowEvent *event)
{
    QPushButton::showEvent(event);
    attach();
}

void BackButton::attach()
{
    Navigator *navigator = Navigator::of(this);
    if (navigator != m_navigator) {
        // Without this, the former navigator's stack changes would still call refresh.
        if (m_navigator) disconnect(m_navigator, nullptr, this, nullptr);
        m_navigator = navigator;
        if (navigator) connect(navigator, &Navigator::stackChanged, this, &BackButton::refresh);
    }
    refresh();
}

void BackButton::refresh()
{
    const bool canPop = m_navigator && m_navigator->canPop();
    // isVisibleTo asks for the button's own flag, which holds even while its page is off screen.
    // Returning when nothing changes also avoids an explicit hide before a navigator is found;
    // after one, showing the page would no longer show the button or run showEvent.
    if (canPop == isVisibleTo(parentWidget())) return;
    setVisible(canPop);
}

void BackButton::goBack()
{
    if (!m_navigator) return;
    // Looks for the page holding the button instead of taking the top one. When no page holds it,
    // the click does nothing.
    for (QWidget *page : m_navigator->pages()) {
        if (page && page->isAncestorOf(this)) {
            m_navigator->popPage(page);
            return;
        }
    }
}

} // namespace zatra
