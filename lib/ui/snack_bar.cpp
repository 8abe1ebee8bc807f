/*
 * Shows a timed message bar as a child widget of a navigator. showSnackBar finds the navigator,
 * deletes the bar it already holds and builds a new one, which places, shows and raises itself in
 * its constructor. From then on an event filter on the navigator repeats the placement at each
 * resize, and a timer ends the bar's life.
 */
#include "ui/snack_bar.h"

#include "core/app/app_timer.h"
#include "ui/app_theme.h"
#include "ui/navigator.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>

namespace zatra {
namespace {

constexpr int margin = 12;
constexpr int padding = 14;
constexpr int textSize = 14;

// The text as it fits in maxLines lines of that width, the last one cut with an ellipsis.
QString elidedToLines(const QString &text, const QFont &font, int width, int maxLines)
{
    // Lines are laid out one by one up to maxLines. If the last permitted line stops short of the
    // end, everything from its start is elided to the width. With maxLines 2, 50 characters and a
    // second line covering 20 to 38, the result is the first 20 characters plus the elided
    // remainder.
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QString shown = text;
    for (int lines = 1;; ++lines) {
        QTextLine line = layout.createLine();
        // The text ran out before the limit, so it is returned unchanged.
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (lines < maxLines) continue;
        if (line.textStart() + line.textLength() < text.size()) {
            QString rest = text.mid(line.textStart());
            // The remainder must fill a single line, and a newline in it would start another one
            // in the label.
            rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
            shown = text.left(line.textStart()) + QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
        }
        break;
    }
    layout.endLayout();
    return shown;
}

// Sits on the navigator above its pages and follows its size.
class SnackBar : public QWidget {
public:
    SnackBar(const SnackBarOptions &options, QWidget *host)
        : QWidget(host), m_background(options.background.value_or(appTheme().snackBackground)), m_text(options.text),
          m_maxLines(options.maxLines), m_label(new QLabel(options.text))
    {
        setObjectName(QStringLiteral("snackBar"));
        m_label->setObjectName(QStringLiteral("snackText"));
        m_label->setTextFormat(Qt::PlainText);
        m_label->setWordWrap(true);
        m_label->setFont(appFont(textSize));
        QPalette palette = m_label->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        m_label->setPalette(palette);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(padding, padding, padding, padding);
        layout->addWidget(m_label);
        host->installEventFilter(this);
        QTimer *timer = makeAppTimer(options.duration.count(), this, true);
        // Deferred deletion keeps the bar from being destroyed inside its own timer's signal.
        QObject::connect(timer, &QTimer::timeout, this, &QObject::deleteLater);
        timer->start();
        place();
        show();
        raise();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize) place();
        // The navigator must still handle its own events, so none is swallowed.
        return false;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_background);
        painter.drawRoundedRect(rect(), 4, 4);
    }

private:
    void place()
    {
        const QWidget *host = parentWidget();
        // A navigator 400 wide gives a bar of 376 and, less the padding, 348 for the text.
        const int width = std::max(0, host->width() - 2 * margin);
        // Eliding starts from m_text, not from the label's shortened text, so a wider navigator
        // brings words back.
        if (m_maxLines > 0) m_label->setText(elidedToLines(m_text, m_label->font(), std::max(1, width - 2 * padding), m_maxLines));
        // A layout without height-for-width answers -1, and the size hint then decides.
        const int height = layout()->heightForWidth(width) > 0 ? layout()->heightForWidth(width) : sizeHint().height();
        setGeometry(margin, host->height() - margin - height, width, height);
    }

    QColor m_background;
    QString m_text;
    int m_maxLines;
    QLabel *m_label;
};

} // namespace

QWidget *showSnackBar(SnackBarOptions options, const QWidget *context)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator) return nullptr;
    // Only direct children are searched, so a bar in a nested navigator stays. Deleting at once
    // means two bars never share the navigator.
    for (QWidget *shown : navigator->findChildren<QWidget *>(QStringLiteral("snackBar"), Qt::FindDirectChildrenOnly)) delete shown;
    // The navigator owns the bar. The returned pointer dangles once the duration ends or another
    // bar replaces this one.
    return new SnackBar(options, navigator);
}

} // namespace zatra
