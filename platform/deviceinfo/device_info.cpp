#include "deviceinfo/device_info.h"

#include "base/bundle.h"

#include <QFile>
#include <QSysInfo>

namespace platform {
namespace {

QString firstLine(const QString &path)
{
    QFile file(systemPath(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readLine(4096)).trimmed();
}

} // namespace

DeviceRecord DeviceInfo::read() const
{
    DeviceRecord record;
    record.computerName = QSysInfo::machineHostName();
    record.model = firstLine(QStringLiteral("sys/class/dmi/id/product_name"));
    if (record.model.isEmpty()) record.model = QSysInfo::currentCpuArchitecture();
    const QString machineId = firstLine(QStringLiteral("etc/machine-id"));
    if (!machineId.isEmpty()) record.systemGuid = machineId;
    record.osVersion = QSysInfo::productVersion();

    record.data = {
        {QStringLiteral("computerName"), record.computerName},
        {QStringLiteral("hostName"), QSysInfo::machineHostName()},
        {QStringLiteral("model"), record.model},
        {QStringLiteral("systemGUID"), record.systemGuid ? QVariant(*record.systemGuid) : QVariant()},
        {QStringLiteral("osRelease"), QSysInfo::prettyProductName()},
        {QStringLiteral("kernelVersion"), QSysInfo::kernelVersion()},
        {QStringLiteral("arch"), QSysInfo::currentCpuArchitecture()},
        {QStringLiteral("manufacturer"), firstLine(QStringLiteral("sys/class/dmi/id/sys_vendor"))},
    };
    return record;
}

} // namespace platform
