#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>
#include <variant>

namespace xpc {

// A frame is a 4-byte big-endian payload length and a compact JSON object:
// {id, selector, args} from the caller, {id, reply} or {error} from the service.
inline constexpr qsizetype frameHeaderBytes = 4;
// Fits the largest helper message within its text limits (helper_protocol::maxMessageBytes).
inline constexpr qsizetype maxFramePayload = 1024 * 1024;
inline constexpr qsizetype maxFrameArguments = 16;

// Id 0 marks a message that takes no reply.
struct Request {
    quint64 id = 0;
    QString selector;
    QStringList arguments;
};

// Reply values are texts, flags or null.
struct Reply {
    quint64 id = 0;
    QVariantList values;
};

// The service turned the caller away.
struct Refusal {
    QString reason;
};

using ServiceFrame = std::variant<Reply, Refusal>;

// Empty when the payload would exceed the cap or a value is not allowed.
QByteArray encodeRequest(const Request &request);
QByteArray encodeReply(const Reply &reply);
QByteArray encodeRefusal(const Refusal &refusal);

// Payload checks; the error text says why a payload was refused.
std::optional<Request> parseRequest(const QByteArray &payload, QString *error = nullptr);
std::optional<ServiceFrame> parseServiceFrame(const QByteArray &payload, QString *error = nullptr);

// Cuts a byte stream into frame payloads. A frame over the cap or of length
// zero breaks the stream for good: its connection is to be dropped.
class FrameReader {
public:
    enum class Status { NeedMore, Frame, Broken };

    void append(const char *data, qsizetype size);
    Status next(QByteArray *payload);
    QString error() const { return m_error; }
    // A whole frame, or a header that breaks the stream, is ready for next().
    bool hasFrame() const;
    // Bytes held for a frame not yet complete.
    qsizetype buffered() const { return m_buffer.size() - m_offset; }
    void reset();

private:
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    QString m_error;
};

} // namespace xpc
