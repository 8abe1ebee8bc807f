#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

#include <optional>

class QPushButton;

namespace zatra {

class ScrollHintView;

// What a yes/no dialog asks. The body widgets are taken over by the dialog.
struct ConfirmOptions {
    QString title;
    QList<QWidget *> body;
    // The translation of "confirm" when none.
    std::optional<QString> confirmText;
    std::optional<QColor> confirmColor;
    // The translation of "cancel" when none; used only with showCancel.
    std::optional<QString> cancelText;
    bool showCancel = false;
};

// The yes/no dialog: confirm answers true, cancel answers nothing.
class ConfirmDialog : public QWidget {
    Q_OBJECT
public:
    explicit ConfirmDialog(ConfirmOptions options, QWidget *parent = nullptr);

    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }
    ScrollHintView *scrollView() const { return m_scroll; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPushButton *m_confirm;
    QPushButton *m_cancel = nullptr;
    ScrollHintView *m_scroll;
};

} // namespace zatra
