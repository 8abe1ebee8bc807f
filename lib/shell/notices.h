#pragma once

#include "connection/home_page_state.h"

#include <QString>
#include <qcoro/qcorotask.h>

class QWidget;

namespace zatra {

class PopupDialog;

// The configured home notice ("home_popup") over home, a HomePageState. An
// empty text empties the secure "homeNotice" and shows nothing. With the
// page's don't-show-again flag on, or offer.onlyIfNew, a text equal to the
// last one closed shows nothing and a new one switches the flag off again.
// The dialog opens only while home is still in its stack; "homeNotice" is
// written when it closes. Completes once the dialog is open or skipped.
QCoro::Task<> showHomePopupNotice(QWidget *home, HomeNoticeOffer offer);

// Every notice there is, the home text first; "no_notice" when both are empty.
PopupDialog *noticesDialog(const QString &homeText, const QString &shopText);
// noticesDialog of the configured texts, over the navigator holding context.
void showNotices(QWidget *context);

// Opens the configured "home_notice_bar_link"; nothing without one.
void openHomeNoticeBarLink(QWidget *context);

} // namespace zatra
