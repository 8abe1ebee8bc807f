/*
 * Builds the parts of a popup as widgets for a column layout. The add functions append to the
 * column in the order they are called, so the caller's order is the order on screen. titleLabel
 * instead returns its label for the caller to place. CheckboxRow keeps the box, its own value and
 * the caller's handler in step, and ParagraphDivider draws the line between paragraphs.
 */
#include "ui/popup_content.h"

#include "ui/app_theme.h"
#include "ui/html_content.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace zatra::popup_content {
namespace {

// The line between two paragraphs: 2 thick in a band 40 high.
class ParagraphDivider : public QWidget {
public:
    ParagraphDivider()
    {
        setObjectName(QStringLiteral("paragraphDivider"));
        setFixedHeight(40);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // At a height of 40 the line starts at 40 / 2 - 1 = 19 and fills rows 19 and 20, with 19
        // rows free on either side.
        painter.fillRect(QRect(0, height() / 2 - 1, width(), 2), appTheme().colors.primary);
    }
};

// A checkbox and its label. A tap on the box takes the box's value, a tap on
// the label inverts it; either way the handler hears the value.
class CheckboxRow : public QWidget {
public:
    CheckboxRow(bool value, const QString &label, std::function<void(bool)> handler)
        : m_value(value), m_handler(std::move(handler)), m_box(new QCheckBox), m_label(new QLabel(label))
    {
        setObjectName(QStringLiteral("checkboxRow"));
        setCursor(Qt::PointingHandCursor);
        m_box->setObjectName(QStringLiteral("checkbox"));
        m_box->setChecked(value);
        m_label->setFont(appFont(14));
        m_label->setWordWrap(true);
        m_label->setTextFormat(Qt::PlainText);
        m_label->setStyleSheet(QStringLiteral("color: #000000;"));
        // Lets mouse events on the label through to the row, where mouseReleaseEvent handles them.
        m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        // This stretch and the one at the end keep the box and label together in the middle.
        layout->addStretch();
        layout->addWidget(m_box);
        layout->addWidget(m_label);
        layout->addStretch();
        // clicked comes from the user's action and not from setChecked, so the setChecked in
        // mouseReleaseEvent does not notify a second time.
        QObject::connect(m_box, &QCheckBox::clicked, this, [this](bool checked) {
            m_value = checked;
            notify();
        });
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Only the label counts: the empty ends of the row are not part of the control.
        if (event->button() != Qt::LeftButton || !m_label->geometry().contains(event->position().toPoint())) return;
        m_value = !m_value;
        m_box->setChecked(m_value);
        notify();
    }

private:
    void notify()
    {
        if (m_handler) m_handler(m_value);
    }

    // The value last set by either path; a tap on the label inverts this and then copies it to the
    // box.
    bool m_value;
    std::function<void(bool)> m_handler;
    QCheckBox *m_box;
    QLabel *m_label;
};

} // namespace

void addHeader(QVBoxLayout *column, QWidget *header)
{
    if (!header) return;
    column->addSpacing(10);
    column->addWidget(header, 0, Qt::AlignHCenter);
    column->addSpacing(30);
}

QLabel *titleLabel(const QString &text, const QColor &color, int sideMargin)
{
    auto *title = new QLabel(text);
    title->setObjectName(QStringLiteral("popupTitle"));
    title->setFont(appFont(26, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    title->setTextFormat(Qt::PlainText);
    // HexArgb keeps the alpha: black at half strength becomes #80000000.
    title->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
    // The same margin on both sides keeps the text centred: a label 300 wide with a margin of 40
    // has 220 for its text.
    if (sideMargin > 0) title->setContentsMargins(sideMargin, 0, sideMargin, 0);
    return title;
}

void addParagraphs(QVBoxLayout *column, const QStringList &paragraphs, const QColor &textColor, Qt::Alignment plainAlign)
{
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        const QString &paragraph = paragraphs.at(i);
        QWidget *view = nullptr;
        // Chosen for each paragraph on its own, so one popup can mix HTML and plain text.
        if (looksLikeHtml(paragraph)) {
            const QString body = QStringLiteral("font-size: 16px; line-height: 138%; color: %1; margin: 0px;").arg(textColor.name());
            view = new HtmlContent(paragraph, {{QStringLiteral("body"), body}});
            view->setObjectName(QStringLiteral("htmlParagraph"));
        } else {
            auto *label = new QLabel(paragraph);
            view = label;
            label->setObjectName(QStringLiteral("textParagraph"));
            // Text not taken for HTML is shown literally, even if it holds a stray tag or entity.
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(plainAlign);
            label->setStyleSheet(QStringLiteral("color: %1;").arg(textColor.name()));
        }
        view->setFont(appFont(16));
        column->addWidget(view);
        // No divider follows the last paragraph: three paragraphs get two, a single one gets none.
        if (i + 1 < paragraphs.size()) column->addWidget(new ParagraphDivider);
    }
}

void addCheckboxRow(QVBoxLayout *column, const PopupOptions &options)
{
    // Tests that a value was given, not what it is, so an unchecked box still gets its row.
    if (!options.checkboxValue || !options.checkboxLabel || !options.onCheckboxChanged) return;
    column->addSpacing(10);
    column->addWidget(new CheckboxRow(*options.checkboxValue, *options.checkboxLabel, options.onCheckboxChanged));
    column->addSpacing(10);
}

void addExtraButton(QVBoxLayout *column, QWidget *button)
{
    if (!button) return;
    column->addSpacing(20);
    // The alignment keeps the button at its own width instead of stretching it across the column.
    column->addWidget(button, 0, Qt::AlignHCenter);
}

} // namespace zatra::popup_content
