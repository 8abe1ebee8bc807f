#pragma once

#include <QWidget>

namespace zatra {

// The card at the foot of the home page: the selected location, or a prompt
// to choose one; a tap opens the nodes page. It follows the locale, node and
// account services by itself.
class SelectedLocationCard : public QWidget {
    Q_OBJECT
public:
    explicit SelectedLocationCard(QWidget *parent = nullptr);
};

} // namespace zatra
