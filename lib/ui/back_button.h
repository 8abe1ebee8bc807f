#pragma once

#include <QPointer>
#include <QPushButton>

namespace zatra {

class Navigator;

// The leading control of a page that has none of its own: shown while the
// navigator can pop, it pops the page it stands on.
class BackButton : public QPushButton {
    Q_OBJECT
public:
    explicit BackButton(QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void attach();
    void refresh();
    void goBack();

    QPointer<Navigator> m_navigator;
};

} // namespace zatra
