#pragma once

#include "ui/page_base.h"

#include <QColor>
#include <QList>

#include <functional>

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

// Makes the options anew at each rebuild, so texts follow the language.
using ConfirmBuilder = std::function<ConfirmOptions()>;

// The yes/no dialog: confirm answers true, cancel answers nothing. It rebuilds
// when the language changes, from the builder when it has one.
class ConfirmDialog : public PageBase {
    Q_OBJECT
public:
    explicit ConfirmDialog(ConfirmOptions options, QWidget *parent = nullptr);
    explicit ConfirmDialog(ConfirmBuilder builder, QWidget *parent = nullptr);

    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }
    ScrollHintView *scrollView() const { return m_scroll; }

protected:
    void rebuild() override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *buildContent(const ConfirmOptions &options);

    ConfirmBuilder m_builder;
    QWidget *m_column;
    QWidget *m_content = nullptr;
    QPushButton *m_confirm = nullptr;
    QPushButton *m_cancel = nullptr;
    ScrollHintView *m_scroll;
};

} // namespace zatra
