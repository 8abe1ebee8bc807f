/*
 * Turns recorded channel calls into text lines that tests can compare.
 */
#include "support/channel_calls.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace zatra::test {

QString describeCall(const engine::MethodCall &call)
{
    if (!call.arguments.isValid()) return call.method;
    // Arguments that cannot convert to a map become an empty one and print as {}, like a real
    // empty map.
    const QJsonDocument arguments(QJsonObject::fromVariantMap(call.arguments.toMap()));
    return call.method + QLatin1Char(' ') + QString::fromUtf8(arguments.toJson(QJsonDocument::Compact));
}

QStringList describeCalls(const QList<engine::MethodCall> &calls)
{
    QStringList lines;
    for (const auto &call : calls) lines.append(describeCall(call));
    return lines;
}

} // namespace zatra::test
