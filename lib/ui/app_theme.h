#pragma once

#include <QColor>
#include <QFont>
#include <QMap>
#include <QPalette>
#include <QString>

class QPushButton;
class QWidget;

namespace zatra {

inline constexpr QRgb brandColor = 0xFFF8B500;

// The brand colour as ten shades keyed 50, 100, 200 ... 900 (500 is the colour itself).
QMap<int, QColor> brandSwatch();

// The light colour scheme of the app, seeded by the brand colour.
struct ColorScheme {
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor surface;
    QColor onSurface;
    QColor onSurfaceVariant;
    QColor outline;
    QColor error;
    QColor onError;
};
ColorScheme brandColorScheme();

struct AppTheme {
    ColorScheme colors;
    QMap<int, QColor> swatch;
    QString fontFamily;
    QColor textColor;
    QColor background;
    // The icon and title of a notice that warns (a plan that ran out).
    QColor warning = QColor(0xFB, 0xC0, 0x2D);
    // Snack bars: the usual dark one, and the red of one that needs attention soon.
    QColor snackBackground = QColor(0x32, 0x32, 0x32);
    QColor snackAlert = QColor(0xEF, 0x53, 0x50);
    // A setting that is off when it would better be on (split routing).
    QColor offRed = QColor(0xF4, 0x43, 0x36);
    // Status tiles: a light box with rounded corners.
    QColor tileBackground = QColor(0xF5, 0xF5, 0xF5);
    int tileRadius = 8;
    // Cards: white panels with a light border and the tiles' corners.
    QColor cardBorder = QColor(0xE0, 0xE0, 0xE0);
    // The highlighted entry of a list the keyboard moves through.
    QColor focus = QColor(0, 0, 0, 31);
    // Text fields of the account screens: white, a thin dark outline, corners of 4.
    QColor fieldOutline = QColor(0, 0, 0, 153);
    int fieldRadius = 4;
};
const AppTheme &appTheme();

// Lato at the given pixel size.
QFont appFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// The app's light palette, whatever the desktop's theme.
QPalette appPalette();
// Font and palette of the whole view tree below root; the palette also
// becomes the application's, for every window and popup. Main thread.
void applyAppTheme(QWidget *root);

// The filled button of the theme: primary background, black bold label, 50 high, corners of 8.
void styleFilledButton(QPushButton *button);
// The account screens' text field: white fill, thin dark outline, corners of 4.
void styleOutlinedField(QWidget *field);
// A text button: no background, bold label in the colour.
void styleTextButton(QPushButton *button, const QColor &color, int pixelSize = 20);

} // namespace zatra
