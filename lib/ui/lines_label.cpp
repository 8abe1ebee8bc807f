/*
 * Shortens plain text to a number of wrapped lines, with an ellipsis on the last. The label keeps
 * the full text and fits it again on each resize, so text must be set through setFullText().
 */
#include "ui/lines_label.h"

#include <QFontMetrics>
#include <QStringList>
#include <QTextLayout>

namespace zatra {

QString elideToLines(const QString &text, const QFont &font, int width, int lines)
{
    if (width <= 0 || lines <= 0) return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList kept;
    int used = 0;
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        used = line.textStart() + line.textLength();
        kept.append(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    if (used >= text.size() || kept.isEmpty()) return text;
    // All the remaining text is joined to the last line, making it too long, so that elidedText()
    // cuts it at the width.
    const QString last = kept.takeLast() + text.mid(used);
    kept.append(QFontMetrics(font).elidedText(last.simplified(), Qt::ElideRight, width));
    for (QString &line : kept) line = line.trimmed();
    return kept.join(QLatin1Char('\n'));
}

LinesLabel::LinesLabel(int lines) : m_lines(lines)
{
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
}

void LinesLabel::setFullText(const QString &text)
{
    m_text = text;
    refit();
}

void LinesLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    refit();
}

void LinesLabel::refit()
{
    const QString shown = elideToLines(m_text, font(), contentsRect().width(), m_lines);
    // Setting equal text again would only trigger another needless layout.
    if (shown != text()) setText(shown);
}

} // namespace zatra
