#pragma once

#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QStringList>

#include <functional>

namespace zatra {

// A one-line text field that offers the domain list as completions once the
// text has an "@", in a small scrolling box centred under it. Up and Down move
// the highlight, Escape closes the box, Enter (either key) or a click chooses:
// the text before the first "@" followed by the option, cursor at the end,
// focus kept. Enter with no box shown runs the page's Enter action.
// The page owns the field. Main thread.
class EmailSuggestField : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int boxMaxWidth = 150;
    static constexpr int boxMaxHeight = 112;
    static constexpr int optionMargin = 10;

    EmailSuggestField(QStringList domains, std::function<void()> enterAction, QWidget *parent = nullptr);
    ~EmailSuggestField() override;

    void setHint(const QString &hint) { setPlaceholderText(hint); }
    void setDomains(const QStringList &domains);

    // The options the box shows; empty while it is closed.
    QStringList shownOptions() const;
    // The highlighted option's index; -1 while the box is closed.
    int highlighted() const;
    // The box, for placement; null until it first opened.
    QListWidget *box() const { return m_box; }

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateOptions();
    void showBox(const QStringList &options);
    void closeBox();
    void placeBox();
    void moveHighlight(int step);
    void choose(int index);
    bool boxShown() const;

    QStringList m_domains;
    std::function<void()> m_enterAction;
    QPointer<QListWidget> m_box;
};

} // namespace zatra
