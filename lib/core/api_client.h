#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace zatra {

// The one client of the service's API.
class ApiClient : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

// Lower-case hex MD5 of the UTF-8 text; the empty text for none.
QString md5Hex(const std::optional<QString> &text);

} // namespace zatra
