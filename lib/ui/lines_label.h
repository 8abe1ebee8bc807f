#pragma once

#include <QFont>
#include <QLabel>
#include <QString>

namespace zatra {

// The text cut to at most lines lines of width, the last ending in an ellipsis when cut.
QString elideToLines(const QString &text, const QFont &font, int width, int lines);

// A label that shows at most a number of lines of its text, the rest cut with an ellipsis.
class LinesLabel : public QLabel {
public:
    explicit LinesLabel(int lines);

    void setFullText(const QString &text);
    QString fullText() const { return m_text; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refit();

    int m_lines;
    QString m_text;
};

} // namespace zatra
