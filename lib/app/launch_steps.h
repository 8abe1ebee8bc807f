#pragma once

#include <QString>
#include <QVariant>
#include <qcoro/qcorotask.h>

class QWidget;

namespace zatra {

// Parts of the launch that other flows call too. Main thread.

struct NotificationSetUp {
    // Also before the privacy policy was agreed (the consent itself).
    bool force = false;
};
// Starts the local notifications once the privacy policy is agreed (or
// forced); after one success later calls do nothing, after a failure the
// next call tries again. Never raises. (Qt reads the system's time zone
// itself: there is no time-zone data to load.)
QCoro::Task<> setUpNotifications(NotificationSetUp options = {});

// Offers the notification settings when the system has the app's
// notifications switched off, while context lives. Never raises.
QCoro::Task<> checkNotificationPermission(QWidget *context);

// The consent dialog: the title, the text (as HTML when it looks like HTML)
// and an agree button. Its only way out is agreeing; it cannot be closed by
// back, Escape or a tap outside.
QWidget *privacyConsentDialog(const QString &consentText);
// Shows it over the root navigator; true once the user agrees, empty when
// the dialog was closed by the app (the navigator went, a go closed it).
QCoro::Task<QVariant> showPrivacyConsentDialog(QString consentText);

// The "launch" ad once the ads have loaded: only with consent given, and
// while the "ads" fetch is running or has never started, once it ends (loaded
// or failed) or 60 s (scaled) have passed. Does nothing while no ad can be shown.
QCoro::Task<> showLaunchAdWhenReady();

// Whether "privacyPolicyAgreed" is true; nothing stored counts as false.
bool privacyPolicyAgreed();

} // namespace zatra
