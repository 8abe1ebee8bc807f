#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

namespace zatra {

// What services raise from an answer's error map; screens show its message.
class ApiException : public std::exception {
public:
    ApiException(QString message, std::optional<QString> reason);

    QString message;
    std::optional<QString> reason;
    // The map's "error_code" ("error_7400"…) when the request got no answer.
    std::optional<QString> errorCode;

    // "ApiException: ", the reason and " -> " when there is one, the message.
    QString toString() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

// message: the map's "message", else the translation of "error_503"; reason: the map's "reason".
ApiException initApiException(const QJsonObject &errorMap);

// The answer itself when it carries no "error" map; raises that map's ApiException otherwise.
const QJsonObject &answerOrThrow(const QJsonObject &answer);

// A dispatch answer that arrived and says "status" anything but "ok": the
// service refused. reason: the answer's "reason" text, empty without one.
class StatusRefused : public std::runtime_error {
public:
    explicit StatusRefused(const QString &reason);
    QString reason;
};

// Whether the answer's "status" is the text "ok".
bool statusIsOk(const QJsonObject &answer);
// The answer's "reason" when it is a text, else the empty text.
QString refusalReason(const QJsonObject &answer);
// The answer itself when its status is ok; raises StatusRefused otherwise.
const QJsonObject &okStatusOrThrow(const QJsonObject &answer);

} // namespace zatra
