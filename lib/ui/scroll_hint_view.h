#pragma once

#include <QMargins>
#include <QWidget>

class QLabel;
class QScrollArea;

namespace zatra {

// A vertical scroll view that shows an arrow at the top or bottom edge while
// more content lies beyond it, so long content in the fixed window is found.
class ScrollHintView : public QWidget {
    Q_OBJECT
public:
    explicit ScrollHintView(QWidget *child, QMargins insets = {}, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    QScrollArea *scrollArea() const { return m_scrollArea; }
    bool atTop() const { return m_atTop; }
    bool atBottom() const { return m_atBottom; }

    // The height the content needs at that width, insets included.
    int contentHeightForWidth(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return contentHeightForWidth(width); }
    QSize sizeHint() const override;

Q_SIGNALS:
    void hintsChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateHints();
    void placeArrows();

    QWidget *m_child;
    QMargins m_insets;
    QScrollArea *m_scrollArea;
    QLabel *m_upArrow;
    QLabel *m_downArrow;
    bool m_atTop = true;
    bool m_atBottom = true;
};

} // namespace zatra
