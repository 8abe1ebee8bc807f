#pragma once

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QVariant>
#include <qcoro/qcorotask.h>

class QWidget;

namespace zatra {

// The prompts around host discovery when no API host answers, and the
// network repair. Failures are host discovery's failure entries. Main thread.

// Shows the failures' messages; when one of them is a connection failure it
// offers the repair, and its button runs the repair and then a new host
// search. Completes once the prompt has closed and its repair has ended;
// nothing is shown for an empty list.
QCoro::Task<> showNetworkProblemPrompt(QWidget *context, QList<QJsonObject> failures);
// The prompt itself: the messages, and the repair button or the retry button.
QWidget *networkProblemDialog(const QStringList &messages, bool offerRepair);

// Takes the tunnel down and tests the chosen host up to ten times, a second
// apart, until the local connection works; then brings the tunnel back when
// it was up and shows the success dialog. Ten failures fall back to a new
// host search. A loading dialog stands over the app meanwhile; it is closed
// by its handle. When the screen it was started from goes, the repair stops,
// touching no dialog but its own, and still brings the tunnel back.
QCoro::Task<> runNetworkRepair(QWidget *context);

// The confirmation of the navigation action "repairNetwork".
QWidget *repairNetworkDialog();
// Starts the repair (without waiting) and logs "repair_network" when the
// confirmation answered true; anything else does nothing.
void onRepairConfirmed(const QVariant &result, QWidget *context);
// Asks with repairNetworkDialog, then onRepairConfirmed.
QCoro::Task<> confirmNetworkRepair(QWidget *context);

QWidget *repairSuccessDialog();

} // namespace zatra
