#pragma once

#include "engine/method_channel.h"

#include <QStringList>

namespace zatra::test {

// One call as a line: the method, then its arguments as compact JSON when
// there are any ("set_hive {}" for an empty map, "off" for none).
QString describeCall(const engine::MethodCall &call);
QStringList describeCalls(const QList<engine::MethodCall> &calls);

} // namespace zatra::test
