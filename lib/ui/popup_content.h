#pragma once

#include "ui/popup_dialog.h"

#include <QColor>
#include <QString>
#include <QStringList>

class QLabel;
class QVBoxLayout;

// The parts of a popup's content, top to bottom. Main thread only.
namespace zatra::popup_content {

// The header widget, centred, with its spacing; nothing without one.
void addHeader(QVBoxLayout *column, QWidget *header);
// The centred title; sideMargin keeps it clear of a close icon.
QLabel *titleLabel(const QString &text, const QColor &color, int sideMargin);
// Each paragraph as HTML when it looks like it, else as plain text aligned
// by plainAlign; a divider between two.
void addParagraphs(QVBoxLayout *column, const QStringList &paragraphs, const QColor &textColor, Qt::Alignment plainAlign);
// The checkbox row, only when its value, label and handler are all given.
void addCheckboxRow(QVBoxLayout *column, const PopupOptions &options);
// The extra button, centred, below the rest; nothing without one.
void addExtraButton(QVBoxLayout *column, QWidget *button);

} // namespace zatra::popup_content
