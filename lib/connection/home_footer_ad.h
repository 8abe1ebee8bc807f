#pragma once

class QVBoxLayout;
class QWidget;

namespace zatra {

class InlineAdSlot;

// The home page's footer ad ("home_footer"): an anchored banner over the
// page's bottom edge, any other ad as a card in the column, gap above it.
InlineAdSlot *makeHomeFooterAd(QWidget *home, QVBoxLayout *column, int gap);

} // namespace zatra
