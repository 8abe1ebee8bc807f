/*
 * Builds the settings card from a text column and a trailing arrow or switch, and prepares the
 * options of the settings notice. The constructor assembles the row and leaves it to setTrailing
 * to decide what is visible at its end. On a card with a switch, a tap travels through the
 * switch's click, so listeners see it as an ordinary toggle.
 */
#include "shell/setting_tile.h"

#include "core/l10n/locale_service.h"
#include "ui/app_theme.h"
#include "ui/icon_catalog.h"
#include "ui/toggle_switch.h"
#include "ui/ui_constants.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zatra {
namespace {

constexpr int titleSize = 17;
constexpr int subtitleSize = 14;
constexpr int arrowSize = 24;
constexpr int tileHeight = 64;
constexpr int noticeIconSize = 60;

// The label has no parent yet; adding it to the card's layout gives it one, and with it an owner.
QLabel *textLabel(const QString &name, int pixelSize, QFont::Weight weight)
{
    auto *label = new QLabel;
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(appFont(pixelSize, weight));
    return label;
}

} // namespace

SettingTile::SettingTile(const QString &name, SettingTrailing trailing, QWidget *parent)
    : TapTile(parent), m_title(textLabel(QStringLiteral("settingTitle"), titleSize, QFont::Bold)),
      m_subtitle(textLabel(QStringLiteral("settingSubtitle"), subtitleSize, QFont::Normal)), m_arrow(new QLabel)
{
    setObjectName(name);
    setMinimumHeight(tileHeight);
    m_subtitle->hide();
    m_arrow->setObjectName(QStringLiteral("settingArrow"));
    m_arrow->setFixedSize(arrowSize, arrowSize);
    paintArrow();

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 12, 10);
    row->addLayout(texts, 1);
    row->addWidget(m_arrow);
    if (trailing == SettingTrailing::toggle) {
        m_switch = new ToggleSwitch;
        m_switch->setObjectName(QStringLiteral("settingSwitch"));
        row->addWidget(m_switch);
        connect(this, &TapTile::tapped, m_switch, &QAbstractButton::click);
    }
    // Last, because it reads m_switch and because showing the arrow before the layout gave it a
    // parent would open it as a window of its own.
    setTrailing(trailing);
}

void SettingTile::setTitle(const QString &title) { m_title->setText(title); }

void SettingTile::setTitleColor(const QColor &color)
{
    // On the label itself: the tile's style sheet keeps its palette from its children.
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, color);
    m_title->setPalette(palette);
}

void SettingTile::setSubtitle(const std::optional<QString> &text, const std::optional<QColor> &color)
{
    // A present but empty text still shows the line. The colour is set on each call, so leaving it
    // out resets an earlier one.
    m_subtitle->setVisible(text.has_value());
    m_subtitle->setText(text.value_or(QString()));
    QPalette palette = m_subtitle->palette();
    palette.setColor(QPalette::WindowText, color.value_or(appTheme().textColor));
    m_subtitle->setPalette(palette);
}

void SettingTile::setTrailing(SettingTrailing trailing)
{
    m_arrow->setVisible(trailing == SettingTrailing::arrow);
    // A card made without a switch cannot gain one here: asking for toggle then just hides the
    // arrow.
    if (m_switch) m_switch->setVisible(trailing == SettingTrailing::toggle);
    setCursor(trailing == SettingTrailing::none ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

void SettingTile::changeEvent(QEvent *event)
{
    // The pixmap is drawn for one direction, so a change needs a new one.
    if (event->type() == QEvent::LayoutDirectionChange) paintArrow();
    TapTile::changeEvent(event);
}

void SettingTile::paintArrow()
{
    const IconGlyph arrow{icon_codes::chevronRight, true};
    m_arrow->setPixmap(iconGlyphPixmap(arrow, arrowSize, appTheme().textColor, layoutDirection(), devicePixelRatioF()));
}

PopupOptions settingsNotice(uint icon, const QString &titleKey, const QString &messageKey)
{
    // Translated at the time of the call; a caller that wants a new language shown has to call
    // again.
    const LocaleService &texts = localeServiceOf();
    const QColor yellow = appTheme().warning;
    PopupOptions options;
    options.header = IconCatalog::label(icon, noticeIconSize, yellow);
    options.title = texts.translate(titleKey);
    options.titleColor = yellow;
    options.message = texts.translate(messageKey);
    return options;
}

} // namespace zatra
