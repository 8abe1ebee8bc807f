#pragma once

#include "ui/navigator.h"
#include "ui/page_base.h"

#include <QColor>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zatra {

class ScrollHintView;

// What a popup shows. Widgets passed here are taken over by the dialog.
struct PopupOptions {
    std::optional<QString> title;
    // Shown first when present and not empty, before paragraphs.
    std::optional<QString> message;
    QStringList paragraphs;
    QWidget *extraButton = nullptr;
    QWidget *header = nullptr;
    // When given, the dialog shows exactly these and nothing else.
    std::optional<QList<QWidget *>> customChildren;
    // The translation of "popup_dismiss" when none.
    std::optional<QString> dismissText;
    bool fullWidthDismiss = false;
    bool hideDismiss = false;
    // Alignment of plain-text paragraphs; none gives the text direction's start.
    std::optional<Qt::Alignment> textAlign = Qt::AlignHCenter;
    bool showCloseIcon = false;
    // The theme's primary colour when none.
    std::optional<QColor> titleColor;
    // The checkbox row shows only when all three are given.
    std::optional<bool> checkboxValue;
    std::optional<QString> checkboxLabel;
    std::function<void(bool)> onCheckboxChanged;
};

// Makes the options anew at each rebuild, so texts follow the language.
using PopupBuilder = std::function<PopupOptions()>;

// The app's one popup: header, title, paragraphs (plain or HTML), dismiss
// button, checkbox row and an extra button on a card. The dismiss button
// answers true; the close icon answers nothing. It rebuilds when the language
// changes: from the builder when it has one, else from the same options (the
// checkbox row then starts again from checkboxValue).
class PopupDialog : public PageBase {
    Q_OBJECT
public:
    explicit PopupDialog(PopupOptions options = {}, QWidget *parent = nullptr);
    explicit PopupDialog(PopupBuilder builder, QWidget *parent = nullptr);

    static QStringList paragraphsOf(const std::optional<QString> &message, const QStringList &paragraphs);

    const QStringList &paragraphs() const { return m_paragraphs; }
    // A card without a background: its header is a progress ring.
    bool transparentCard() const { return m_transparent; }
    QPushButton *dismissButton() const { return m_dismiss; }
    QPushButton *closeButton() const { return m_close; }
    ScrollHintView *scrollView() const { return m_scroll; }
    // The content of the last build, inside the scroll view.
    QWidget *column() const { return m_content; }

protected:
    void rebuild() override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildContent(const PopupOptions &options);
    void addDismiss(QVBoxLayout *column, const PopupOptions &options);
    void placeCloseIcon(bool shown);
    void closeWith(const QVariant &result);

    PopupBuilder m_builder;
    QStringList m_paragraphs;
    bool m_transparent = false;
    QWidget *m_column;
    QWidget *m_content = nullptr;
    ScrollHintView *m_scroll;
    QPushButton *m_dismiss = nullptr;
    QPushButton *m_close = nullptr;
};

// The shared busy popup: a progress ring and no dismiss button, refusing back.
PopupDialog *loadingDialog();
// Shows it over the root navigator, outside taps off; close it by the handle.
ModalHandle showLoadingDialog();

} // namespace zatra
