#pragma once

#include <QObject>
#include <QVariantMap>

#include <optional>

namespace platform {

struct DeviceRecord {
    QVariantMap data; // the whole record, as the platform gives it
    QString computerName;
    QString model;                     // machine model identifier
    std::optional<QString> systemGuid; // none when the system gives none
    QString osVersion;
};

// Device information of this machine: host name, machine model from DMI and
// the machine id as the system GUID. Files are read under the system root.
class DeviceInfo : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual DeviceRecord read() const;
};

} // namespace platform
