/*
 * Draws icons as text: each code point maps to a word, and the icon font's ligatures turn that
 * word into a picture. pixmap() joins the table lookup, the font check and the painting, and the
 * label, icon and glyph functions all go through it. What cannot be drawn comes back as a null
 * pixmap instead of an error. The font is looked up once, on first need, and that needs a running
 * GUI application.
 */
#include "ui/icon_catalog.h"

#include "ui/ui_constants.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QStandardPaths>
#include <QTransform>

#include <algorithm>
#include <array>

namespace zatra {
namespace {

// One row of the lookup table. Code points are distinct but ligatures need not be: copy and
// copyCode both draw "content_copy".
struct IconEntry {
    uint codePoint;
    const char *ligature;
};

// Sorted by code point. Add a line here before naming a new code point.
constexpr std::array<IconEntry, 53> iconTable{{
    {icon_codes::accountCircle, "account_circle"},
    {icon_codes::apps, "apps"},
    {icon_codes::back, "arrow_back"},
    {icon_codes::bugReport, "bug_report"},
    {icon_codes::close, "cancel"},
    {icon_codes::check, "check"},
    {icon_codes::checkCircle, "check_circle"},
    {icon_codes::chevronRight, "chevron_right"},
    {icon_codes::cross, "close"},
    {icon_codes::copy, "content_copy"},
    {icon_codes::build, "build"},
    {icon_codes::infoOutline, "info_outline"},
    {icon_codes::translate, "translate"},
    {icon_codes::lightbulb, "lightbulb_outline"},
    {icon_codes::localActivity, "local_activity"},
    {icon_codes::location, "location_on"},
    {icon_codes::campaign, "campaign"},
    {icon_codes::routeShare, "share"},
    {icon_codes::supportAgent, "support_agent"},
    {icon_codes::hostReset, "remove_moderator"},
    {icon_codes::search, "search"},
    {icon_codes::settings, "settings"},
    {icon_codes::hostRetry, "signal_wifi_statusbar_connected_no_internet_4"},
    {icon_codes::smartphone, "smartphone"},
    {icon_codes::timer, "timer"},
    {icon_codes::routeMenu, "menu"},
    {icon_codes::visibility, "visibility"},
    {icon_codes::visibilityOff, "visibility_off"},
    {icon_codes::warning, "warning"},
    {icon_codes::language, "language"},
    {icon_codes::personAdd, "person_add"},
    {icon_codes::checkBox, "check_box"},
    {icon_codes::checkBoxBlank, "check_box_outline_blank"},
    {icon_codes::locationLocked, "lock"},
    {icon_codes::history, "history"},
    {icon_codes::helpOutline, "help_outline"},
    {icon_codes::copyCode, "content_copy"},
    {icon_codes::dataUsage, "data_usage"},
    {icon_codes::phonelinkErase, "phonelink_erase"},
    {icon_codes::dns, "dns"},
    {icon_codes::openInNew, "open_in_new"},
    {icon_codes::routeLogin, "login"},
    {icon_codes::logout, "logout"},
    {icon_codes::saveImage, "save_alt"},
    {icon_codes::userBadge, "workspace_premium"},
    {icon_codes::shareImage, "qr_code"},
    {icon_codes::shareLink, "share"},
    {icon_codes::copyLink, "link"},
    {icon_codes::systemUpdate, "system_update"},
    {icon_codes::moreBelow, "keyboard_double_arrow_down"},
    {icon_codes::moreAbove, "keyboard_double_arrow_up"},
    {icon_codes::send, "send"},
    {icon_codes::hostTest, "network_check"},
}};

// ligatureOf() searches by halves and would miss entries in an unsorted table, so a line added in
// the wrong place stops the build.
static_assert(std::is_sorted(iconTable.begin(), iconTable.end(),
                             [](const IconEntry &a, const IconEntry &b) { return a.codePoint < b.codePoint; }));

} // namespace

std::optional<QString> IconCatalog::ligatureOf(uint codePoint)
{
    const auto found = std::lower_bound(iconTable.begin(), iconTable.end(), codePoint,
                                        [](const IconEntry &entry, uint code) { return entry.codePoint < code; });
    // The search gives the first entry not below the code point, which for an unlisted one is its
    // next higher neighbour or the end; both mean no icon.
    if (found == iconTable.end() || found->codePoint != codePoint) return std::nullopt;
    return QString::fromLatin1(found->ligature);
}

QString IconCatalog::fontFamily() { return QStringLiteral("Material Icons"); }

namespace {

// The font's package holds it as TrueType and as compressed web fonts under
// one family, and the desktop's match picks a compressed one: unpacking it
// made the first icon of every start cost some 8 ms. A font registered after
// the system's wins the family, so the TrueType file is added once they are in.
bool loadIconFont()
{
    // Without the family nothing is added and pixmap() draws no icons, so the app does not paint
    // the ligature words in some other font.
    if (!QFontDatabase::families().contains(IconCatalog::fontFamily())) return false;
    const QString trueType = QStandardPaths::locate(
        QStandardPaths::GenericDataLocation, QStringLiteral("fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"));
    // The result is not checked: the family is already there, so if the file is missing or refused
    // the icons are drawn from the font the system picks.
    if (!trueType.isEmpty()) QFontDatabase::addApplicationFont(trueType);
    return true;
}

} // namespace

bool IconCatalog::fontInstalled()
{
    // The first call does the work and later ones reuse its answer, so a font installed while the
    // app runs is noticed only after a restart.
    static const bool installed = loadIconFont();
    return installed;
}

QFont IconCatalog::font(int pixelSize)
{
    QFont font(fontFamily());
    font.setPixelSize(pixelSize);
    // Keeps Qt from filling in glyphs this font lacks from another one.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

QLabel *IconCatalog::label(uint codePoint, int pixelSize, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    setIcon(label, codePoint, pixelSize, color);
    return label;
}

// The size is fixed before drawing, so a label without an icon still takes its square. The pixmap
// fits the label's pixel ratio at this moment; a later change of ratio needs another call.
void IconCatalog::setIcon(QLabel *label, uint codePoint, int pixelSize, const QColor &color)
{
    label->setFixedSize(pixelSize, pixelSize);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(pixmap(codePoint, pixelSize, color, label->devicePixelRatioF()));
}

QPixmap IconCatalog::pixmap(uint codePoint, int pixelSize, const QColor &color, qreal devicePixelRatio)
{
    const auto ligature = ligatureOf(codePoint);
    if (!ligature || !fontInstalled() || pixelSize <= 0) return {};
    // Sized in device pixels but painted in logical ones: size 24 at a ratio of 1.5 gives 36 by 36
    // pixels, while the painter still works in a 24 by 24 square.
    QPixmap pixmap(QSize(pixelSize, pixelSize) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap holds undefined pixels, so it is cleared before the glyph is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font(pixelSize));
    painter.setPen(color);
    painter.drawText(QRect(0, 0, pixelSize, pixelSize), Qt::AlignCenter, *ligature);
    return pixmap;
}

QIcon IconCatalog::icon(uint codePoint, int pixelSize, const QColor &color)
{
    // No widget is known here, so the icon is drawn at twice its size: 16 gives 32 pixels.
    const QPixmap drawn = pixmap(codePoint, pixelSize, color, 2.0);
    return drawn.isNull() ? QIcon() : QIcon(drawn);
}

QPixmap iconGlyphPixmap(const IconGlyph &icon, int pixelSize, const QColor &color, Qt::LayoutDirection direction, qreal devicePixelRatio)
{
    const QPixmap drawn = IconCatalog::pixmap(icon.codePoint, pixelSize, color, devicePixelRatio);
    if (drawn.isNull() || !icon.mirrored || direction != Qt::RightToLeft) return drawn;
    // Flips left to right; transformed() moves the result back into view. The ratio is set again
    // so that the mirrored pixmap has the same logical size as the drawn one.
    QPixmap mirrored = drawn.transformed(QTransform::fromScale(-1, 1));
    mirrored.setDevicePixelRatio(devicePixelRatio);
    return mirrored;
}

} // namespace zatra
