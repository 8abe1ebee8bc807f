#pragma once

#include "ui/page_scaffold.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace zatra {

class QrCodeView;

// The page of route "refer": the configured link to the phone app
// ("computer_refer_mobile") as a QR code and as read-only text to copy; with
// no link only the title and the explanation. The field is set to the link
// at every rebuild (a language change).
class MobileAppPage : public PageScaffold {
    Q_OBJECT
public:
    explicit MobileAppPage(QWidget *parent = nullptr);

    void shown() override;

protected:
    void rebuildPage() override;

private:
    MobileAppPage(QWidget *column, QWidget *parent);
    QWidget *makePanel();
    void copyLink();

    QLabel *m_body = nullptr;
    QWidget *m_square = nullptr;
    QrCodeView *m_code = nullptr;
    QLineEdit *m_field = nullptr;
    QWidget *m_copyGap = nullptr;
    QPushButton *m_copy = nullptr;
};

} // namespace zatra
