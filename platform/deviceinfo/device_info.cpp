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
    QString line = QString::fromUtf8(file.readLine(4096));
    line.remove(QChar(0)); // device-tree texts end in NUL
    return line.trimmed();
}

// The machine's own description: the firmware's product name, else the device
// tree's model (boards without DMI), else the system's name. Never the CPU
// architecture, which the model name table would read as another platform's device.
QString machineModel()
{
    QString model = firstLine(QStringLiteral("sys/class/dmi/id/product_name"));
    if (model.isEmpty()) model = firstLine(QStringLiteral("sys/firmware/devicetree/base/model"));
    if (model.isEmpty()) model = QStringLiteral("Linux");
    return model;
}

} // namespace

DeviceRecord DeviceInfo::read() const
{
    DeviceRecord record;
    record.computerName = QSysInfo::machineHostName();
    record.model = machineModel();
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
