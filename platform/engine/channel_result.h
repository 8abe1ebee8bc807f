#pragma once

#include <QString>
#include <QVariant>

namespace engine {

// One answer of a method channel call: success (null or a text), an error with
// code and message, or not implemented. Always a copied value.
struct ChannelResult {
    enum class Kind { Success, Error, NotImplemented };

    Kind kind = Kind::Success;
    QVariant value;  // null or a QString, on success
    QString code;    // on error
    QString message; // on error

    static ChannelResult success(const QVariant &value = {}) { return {Kind::Success, value, {}, {}}; }
    static ChannelResult error(const QString &code, const QString &message) { return {Kind::Error, {}, code, message}; }
    static ChannelResult notImplemented() { return {Kind::NotImplemented, {}, {}, {}}; }

    bool isSuccess() const { return kind == Kind::Success; }
    bool isError() const { return kind == Kind::Error; }
    bool isNotImplemented() const { return kind == Kind::NotImplemented; }
    // The answer's text; the empty text when it is null.
    QString text() const { return value.toString(); }
    QString describe() const;
};

} // namespace engine
