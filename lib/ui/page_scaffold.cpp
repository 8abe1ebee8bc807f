/*
 * Builds a page from a bar and a body, and refreshes the bar's changing parts on each rebuild. The
 * constructor takes the caller's bar or has makeBar assemble a ScaffoldBar from the leading
 * control, the title and the actions. rebuild() then updates the host buttons and the brand icon
 * before it calls the subclass's rebuildPage. Parts that were not built stay null, and the refresh
 * methods test for that.
 */
#include "ui/page_scaffold.h"

#include "ui/kit_seam.h"

#include "core/app/app_context.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "ui/alias_assets.h"
#include "ui/app_theme.h"
#include "ui/back_button.h"
#include "ui/icon_catalog.h"
#include "ui/ui_constants.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace zatra {
namespace {

constexpr int brandIconHeight = 40;
constexpr int actionSide = 48;

// A bar whose title stays centred on the whole bar, moved aside only as far
// as the leading control and the actions need.
class ScaffoldBar : public QWidget {
public:
    // The title and the actions get no layout, since place() sets their geometry by hand. The
    // leading area has a fixed width, so the title's left limit stays put even while the control
    // in it is hidden.
    ScaffoldBar(QWidget *leading, int leadingWidth, QWidget *title, QWidget *actions)
        : m_leading(leading), m_title(title), m_actions(actions)
    {
        setObjectName(QStringLiteral("scaffoldBar"));
        setFixedHeight(PageScaffold::barHeight);
        auto *leadingArea = new QWidget(this);
        leadingArea->setFixedSize(leadingWidth, PageScaffold::barHeight);
        auto *leadingLayout = new QHBoxLayout(leadingArea);
        leadingLayout->setContentsMargins(4, 0, 0, 0);
        if (leading) leadingLayout->addWidget(leading, 0, Qt::AlignLeft | Qt::AlignVCenter);
        m_leadingArea = leadingArea;
        if (title) title->setParent(this);
        actions->setParent(this);
    }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }
    void showEvent(QShowEvent *) override { place(); }
    bool event(QEvent *event) override
    {
        // With no layout on the bar, this event is how a child's changed size hint leads to a new
        // placement.
        if (event->type() == QEvent::LayoutRequest) place();
        return QWidget::event(event);
    }

private:
    void place()
    {
        const int h = height();
        m_leadingArea->move(0, 0);
        const QSize actionsSize = m_actions->sizeHint();
        m_actions->setGeometry(width() - actionsSize.width() - 4, (h - actionsSize.height()) / 2, actionsSize.width(),
                               actionsSize.height());
        if (!m_title) return;
        const int left = m_leadingArea->width();
        const int right = width() - actionsSize.width() - 4;
        // With a width of 400, a leading area of 56 and actions of 96, right is 300 and room is
        // 244. A title 220 wide would be centred at x = 90, but must end by 300, so it moves to
        // 80. One that wants 300 is cut to 244 and starts at 56.
        const int room = qMax(0, right - left);
        const QSize wanted = m_title->sizeHint();
        const int w = qMin(wanted.width(), room);
        int x = (width() - w) / 2;
        // The inner qMax keeps the upper bound from falling below left when the bar is too narrow
        // for any title.
        x = qBound(left, x, qMax(left, right - w));
        const int titleHeight = qMin(h, wanted.height());
        m_title->setGeometry(x, (h - titleHeight) / 2, w, titleHeight);
    }

    QWidget *m_leading;
    QWidget *m_leadingArea = nullptr;
    QWidget *m_title;
    QWidget *m_actions;
};

} // namespace

PageScaffold::PageScaffold(QWidget *body, ScaffoldOptions options, QWidget *parent)
    : PageBase(parent), m_body(body), m_background(options.background)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Only the watch is set up here. A rebuild from this constructor could not reach a subclass's
    // rebuildPage, so the host buttons stay hidden until the first rebuildNow or request.
    watchLocale();
    // With a caller's bar, makeBar never runs and the back, title, icon and host button members
    // stay null.
    m_bar = options.appBar ? options.appBar : makeBar(options);
    layout->addWidget(m_bar);
    layout->addWidget(body, 1);
}

QWidget *PageScaffold::makeBar(const ScaffoldOptions &options)
{
    QWidget *leading = options.leading;
    if (!leading) leading = m_back = new BackButton;

    auto *actions = new QWidget;
    actions->setObjectName(QStringLiteral("scaffoldActions"));
    auto *row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_retry = makeHostButton(icon_codes::hostRetry, QStringLiteral("hostRetryButton"), HostRetryOptions{});
    m_reset = makeHostButton(icon_codes::hostReset, QStringLiteral("hostResetButton"), HostRetryOptions{.hostOnly = false});
    row->addWidget(m_retry);
    row->addWidget(m_reset);
    for (QWidget *action : options.actions) row->addWidget(action);

    return new ScaffoldBar(leading, options.leadingWidth.value_or(standardLeadingWidth), makeTitle(options), actions);
}

QWidget *PageScaffold::makeTitle(const ScaffoldOptions &options)
{
    // A title view wins over a title, and m_title then stays null, so setTitle changes no text.
    if (options.titleView) return options.titleView;
    // Tests whether a title was given, not whether it has text: an empty one still makes a label
    // that setTitle can fill later.
    if (options.title) {
        m_title = new QLabel(*options.title);
        m_title->setObjectName(QStringLiteral("scaffoldTitle"));
        m_title->setFont(appFont(26, QFont::Bold));
        m_title->setAlignment(Qt::AlignCenter);
        m_title->setTextFormat(Qt::PlainText);
        QPalette palette = m_title->palette();
        palette.setColor(QPalette::WindowText, appTheme().colors.primary);
        m_title->setPalette(palette);
        return m_title;
    }
    m_brandIcon = new QLabel;
    m_brandIcon->setObjectName(QStringLiteral("brandIcon"));
    m_brandIcon->setAlignment(Qt::AlignCenter);
    refreshBrandIcon();
    return m_brandIcon;
}

QToolButton *PageScaffold::makeHostButton(uint codePoint, const QString &name, HostRetryOptions options)
{
    auto *button = new QToolButton;
    button->setObjectName(name);
    button->setIcon(IconCatalog::icon(codePoint, 24, appTheme().colors.primary));
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(actionSide, actionSide);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // refreshHostButtons decides whether it shows.
    button->hide();
    // The options are captured by value because the handler outlives this call.
    connect(button, &QToolButton::clicked, this, [options] { kitSeam().retryHostDiscovery(options); });
    return button;
}

// isHidden looks at the button's own state, so the answer holds even while the page itself is not
// on screen; isVisible would not.
QToolButton *PageScaffold::hostRetryButton() const { return m_retry && !m_retry->isHidden() ? m_retry : nullptr; }
QToolButton *PageScaffold::hostResetButton() const { return m_reset && !m_reset->isHidden() ? m_reset : nullptr; }

void PageScaffold::setTitle(const QString &title)
{
    if (m_title) m_title->setText(title);
    if (m_bar) m_bar->updateGeometry();
}

void PageScaffold::refreshHostButtons()
{
    // makeBar creates both buttons together, so one test covers both.
    if (!m_retry) return;
    m_retry->setVisible(!hostState().apiHostKnown && !hostState().chosenHost.isEmpty());
    m_reset->setVisible(!hostState().chosenHostListed);
    // Read anew on each rebuild, so the texts follow a change of language.
    const LocaleService &texts = locale();
    m_retry->setToolTip(texts.translate(ui_keys::hostRetry));
    m_retry->setAccessibleName(m_retry->toolTip());
    m_reset->setToolTip(texts.translate(ui_keys::hostReset));
    m_reset->setAccessibleName(m_reset->toolTip());
    if (QWidget *actions = m_retry->parentWidget()) actions->adjustSize();
    // Showing or hiding a button changes the width of the actions. The posted event makes
    // ScaffoldBar run place() again and centre the title in the room now left.
    QCoreApplication::postEvent(m_bar, new QEvent(QEvent::LayoutRequest));
}

void PageScaffold::refreshBrandIcon()
{
    if (!m_brandIcon) return;
    // Only its height is bounded.
    const QPixmap icon = cachedAssetPixmap(brandAssetPath(brandIconTemplate), QSize(QWIDGETSIZE_MAX, brandIconHeight), 1.0);
    // A failed load clears the label, so no earlier icon is left standing.
    if (icon.isNull()) m_brandIcon->clear();
    else m_brandIcon->setPixmap(icon);
}

// Final, so a subclass cannot drop the bar's refresh by overriding it.
void PageScaffold::rebuild()
{
    refreshHostButtons();
    refreshBrandIcon();
    rebuildPage();
}

void PageScaffold::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Painted over what lies behind, so a translucent colour lets the page underneath show
    // through.
    painter.fillRect(rect(), m_background);
}

} // namespace zatra
