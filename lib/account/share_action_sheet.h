#pragma once

#include "ui/page_base.h"

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace zatra {

class WrapLayout;

// What the sheet shares: the share code (none for no account), the link,
// the link whose QR card it shows, and that card.
struct ShareSheetContent {
    std::optional<QString> code;
    QString link;
    QString qrLink;
    QPointer<QWidget> boundary;
};

// The referral page's share sheet, a dialog: share the QR card (written to
// Downloads and shown in the file manager, from where it can be dragged into
// any program; the desktop has no share sheet), save it, send the link by
// mail, copy the link, copy the code; each option only when what it shares
// is there. Each action logs "share" with its method as it starts, sharing
// the card once the file manager answered, and closes the sheet; a failed
// action ends without a message and without the event. UI thread.
class ShareActionSheet : public PageBase {
    Q_OBJECT
public:
    explicit ShareActionSheet(ShareSheetContent content, QWidget *parent = nullptr);

protected:
    void rebuild() override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The title, centred, and the close icon at its end.
    QHBoxLayout *titleRow();
    void addOption(uint codePoint, const QString &labelKey, const QString &name, void (ShareActionSheet::*action)());
    void shareImage();
    QCoro::Task<> shareImageFile();
    void saveImage();
    void shareLink();
    void copyLink();
    void copyCode();
    // Puts the text on the clipboard, closes the sheet and says what was copied.
    void copy(const QString &text, const QString &whatKey);
    void closeSheet();

    ShareSheetContent m_content;
    QLabel *m_title;
    WrapLayout *m_options;
    QList<std::pair<QLabel *, QString>> m_labels;
};

} // namespace zatra
