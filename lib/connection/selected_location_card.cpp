#include "connection/selected_location_card.h"

namespace zatra {

SelectedLocationCard::SelectedLocationCard(QWidget *parent) : QWidget(parent) {}

} // namespace zatra
