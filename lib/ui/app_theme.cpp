/*
 * Derives the app's colours, font and palette from the one brand colour and puts them on widgets.
 * appTheme() builds the colour scheme and the ten shades once; the font, palette and button
 * functions read them from there. applyAppTheme dresses a whole view tree, while the style
 * functions give single widgets a style sheet of their own. Those sheets hold colours copied in
 * when they are set, so they don't follow a later palette change.
 */
#include "ui/app_theme.h"

#include <QApplication>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

#include <algorithm>

namespace zatra {
namespace {

// c + round(x * d) with d = 0.5 - s, s in thousandths; exact, halves away from zero.
int shadeChannel(int channel, int strengthMilli)
{
    // Strengths below 500 move the channel towards 255, those above towards 0, by a share of the
    // distance left. For a channel of 248, strength 50 gives d = 450 and 7 * 450 = 3150, rounded
    // to 3, so 251; strength 900 gives d = -400 and -99200, rounded to -99, so 149. At 500 d is 0
    // and the channel stays as it is.
    const int d = 500 - strengthMilli;
    const int base = d < 0 ? channel : 255 - channel;
    const long scaled = long(base) * d; // thousandths
    // Integer division cuts towards zero, so the half is added to the magnitude and the sign put
    // back afterwards; adding 500 to a negative value would round it wrongly.
    const long rounded = scaled >= 0 ? (scaled + 500) / 1000 : -((-scaled + 500) / 1000);
    return std::clamp(int(channel + rounded), 0, 255);
}

// The alpha is written on the 0 to 255 scale like the channels: black at 97 becomes "rgba(0, 0, 0,
// 97)".
QString rgba(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

} // namespace

QMap<int, QColor> brandSwatch()
{
    const QColor brand = QColor::fromRgba(brandColor);
    QMap<int, QColor> swatch;
    for (int strength : {50, 100, 200, 300, 400, 500, 600, 700, 800, 900})
        swatch.insert(strength, QColor(shadeChannel(brand.red(), strength), shadeChannel(brand.green(), strength),
                                       shadeChannel(brand.blue(), strength)));
    return swatch;
}

ColorScheme brandColorScheme()
{
    // Primary is the brand colour itself with black on it; the rest are the
    // light tones of the brand's hue.
    ColorScheme scheme;
    scheme.primary = QColor::fromRgba(brandColor);
    scheme.onPrimary = Qt::black;
    scheme.primaryContainer = QColor(0xFF, 0xDF, 0xA0);
    scheme.onPrimaryContainer = QColor(0x26, 0x1A, 0x00);
    scheme.surface = Qt::white;
    scheme.onSurface = QColor(0x1F, 0x1B, 0x16);
    scheme.onSurfaceVariant = QColor(0x4E, 0x46, 0x39);
    scheme.outline = QColor(0x80, 0x76, 0x67);
    scheme.error = QColor(0xBA, 0x1A, 0x1A);
    scheme.onError = Qt::white;
    return scheme;
}

const AppTheme &appTheme()
{
    // The values fill AppTheme's first five fields by position and the rest keep their defaults,
    // so a field added to the struct belongs after these five.
    static const AppTheme theme{brandColorScheme(), brandSwatch(), QStringLiteral("Lato"), Qt::black, Qt::white};
    return theme;
}

QFont appFont(int pixelSize, QFont::Weight weight)
{
    QFont font(appTheme().fontFamily);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QPalette appPalette()
{
    const AppTheme &theme = appTheme();
    // Built from nothing of the desktop's, so a dark desktop theme leaves no colour of its own behind.
    const QColor light = theme.background;
    // darker(120) divides the brightness by 1.2: the card border's 224 becomes about 187, and
    // darker(150) below takes that to about 124 for the dark role.
    const QColor mid = theme.cardBorder.darker(120);
    QPalette palette(theme.textColor, theme.colors.primary, light, mid.darker(150), mid, theme.textColor, Qt::white, theme.background,
                     theme.background);
    palette.setColor(QPalette::ButtonText, theme.textColor);
    palette.setColor(QPalette::AlternateBase, theme.tileBackground);
    palette.setColor(QPalette::ToolTipBase, theme.snackBackground);
    palette.setColor(QPalette::ToolTipText, Qt::white);
    palette.setColor(QPalette::Highlight, theme.colors.primary);
    palette.setColor(QPalette::HighlightedText, theme.colors.onPrimary);
    palette.setColor(QPalette::Link, theme.colors.primary);
    palette.setColor(QPalette::LinkVisited, theme.colors.primary);
    const QColor muted(0, 0, 0, 97);
    palette.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 128));
    // Must follow the calls above: setColor without a group writes the role for all groups, so an
    // earlier disabled colour would be overwritten by the normal one.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, muted);
    return palette;
}

void applyAppTheme(QWidget *root)
{
    // Set on root alone; its children inherit it unless they set a font themselves.
    root->setFont(appFont(14));
    // The application's palette, so every window and popup the app opens has it too.
    QApplication::setPalette(appPalette());
    root->setPalette(appPalette());
    // A plain child widget doesn't paint its own background, so without this the palette's window
    // colour would not show behind the views.
    root->setAutoFillBackground(true);
}

void styleFilledButton(QPushButton *button)
{
    const AppTheme &theme = appTheme();
    button->setFont(appFont(20, QFont::Bold));
    button->setMinimumHeight(50);
    button->setCursor(Qt::PointingHandCursor);
    // Of rules equally specific the later one wins, so the order counts: a pressed button is also
    // hovered, and pressed has to come after hover. Shade 400 (249, 188, 26) lightens the button
    // under the pointer, shade 600 (223, 163, 0) darkens it while pressed.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px; padding: 0 20px; min-height: 50px; }"
                       "QPushButton:hover { background: %3; }"
                       "QPushButton:pressed { background: %4; }"
                       "QPushButton:focus { border: 2px solid %5; }"
                       "QPushButton:disabled { background: %6; color: %7; }")
            .arg(rgba(theme.colors.primary), rgba(theme.colors.onPrimary), rgba(theme.swatch.value(400)), rgba(theme.swatch.value(600)),
                 rgba(theme.swatch.value(700)), rgba(theme.swatch.value(100)), rgba(QColor(0, 0, 0, 97))));
}

void styleOutlinedField(QWidget *field)
{
    const AppTheme &theme = appTheme();
    // The selector names the type, so it also reaches line edits nested inside the field.
    field->setStyleSheet(
        QStringLiteral("QLineEdit { background: white; color: %1; border: 1px solid %2; border-radius: %3px; padding: 8px 10px; }")
            .arg(rgba(theme.textColor), rgba(theme.fieldOutline))
            .arg(theme.fieldRadius));
}

void styleTextButton(QPushButton *button, const QColor &color, int pixelSize)
{
    // The tints are the primary colour at alpha 30 and 60 whatever the label's colour, so they let
    // the surface below show through.
    QColor hover = appTheme().colors.primary;
    hover.setAlpha(30);
    QColor pressed = hover;
    pressed.setAlpha(60);
    button->setFont(appFont(pixelSize, QFont::Bold));
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: none; border-radius: 8px; padding: 8px 12px; }"
                       "QPushButton:hover { background: %2; }"
                       "QPushButton:pressed { background: %3; }"
                       "QPushButton:focus { background: %2; }")
            .arg(rgba(color), rgba(hover), rgba(pressed)));
}

} // namespace zatra
