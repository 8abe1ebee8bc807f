#pragma once

#include <QColor>
#include <QString>

#include <chrono>
#include <optional>

class QWidget;

namespace zatra {

struct SnackBarOptions {
    QString text;
    // None: the theme's snack background.
    std::optional<QColor> background;
    std::chrono::milliseconds duration = std::chrono::seconds(4);
    // 0: as many lines as the text needs; else the last one shown ends in an ellipsis.
    int maxLines = 0;
};

// Shows a plain-text message along the bottom of the navigator that holds
// context (the root navigator without one), in place of one shown there. It
// closes itself after the duration (time-scaled). Null when there is no
// navigator. Main thread only.
QWidget *showSnackBar(SnackBarOptions options, const QWidget *context = nullptr);

} // namespace zatra
