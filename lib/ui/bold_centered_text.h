#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace zatra {

// A label showing text centred, bold (weight 700), 16 pixels, in opaque black;
// everything else (family, wrapping, line limit) is the surrounding default.
QLabel *boldCenteredText(const QString &text, QWidget *parent = nullptr);

} // namespace zatra
