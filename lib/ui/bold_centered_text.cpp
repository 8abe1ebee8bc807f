#include "ui/bold_centered_text.h"

#include <QLabel>

namespace zatra {

QLabel *boldCenteredText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("boldCenteredText"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    // Only these two are set, so the family still comes from the parent.
    QFont font;
    font.setPixelSize(16);
    font.setWeight(QFont::Bold);
    label->setFont(font);
    QPalette palette;
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    return label;
}

} // namespace zatra
