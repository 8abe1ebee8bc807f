/*
 * Turns requests, replies and refusals into length-prefixed JSON frames and back. The encoders
 * share frame(), which adds the header, and report failure as an empty byte array. On the
 * receiving side FrameReader collects stream bytes and gives out whole payloads, which
 * parseRequest or parseServiceFrame then check field by field. Limits on arguments and ids are
 * tested both when encoding and when parsing, so a change to one side needs the other.
 */
#include "xpc/xpc_frame.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <cmath>

namespace xpc {
namespace {

// Used by both encoders and parsers, so the two ends of the socket must agree on these texts.
const QString idKey = QStringLiteral("id");
const QString selectorKey = QStringLiteral("selector");
const QString argsKey = QStringLiteral("args");
const QString replyKey = QStringLiteral("reply");
const QString errorKey = QStringLiteral("error");

// Ids travel as JSON numbers, so they stay within the doubles' exact integers.
constexpr double maxId = 9007199254740991.0;

// An empty result can stand for failure because a real frame has at least its header. The payload
// {"error":"no"} is 14 bytes long, so its frame is 00 00 00 0E plus those bytes, 18 in all.
QByteArray frame(const QJsonObject &object)
{
    const QByteArray payload = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (payload.size() > maxFramePayload) return {};
    QByteArray bytes(frameHeaderBytes, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(payload.size()), bytes.data());
    return bytes + payload;
}

void fail(QString *error, const char *why)
{
    if (error) *error = QString::fromLatin1(why);
}

template<typename T>
std::optional<T> refused(QString *error, const char *why)
{
    fail(error, why);
    return std::nullopt;
}

std::optional<QJsonObject> parseObject(const QByteArray &payload, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error) *error = QStringLiteral("not JSON: ") + parseError.errorString();
        return std::nullopt;
    }
    if (!document.isObject()) {
        fail(error, "not a JSON object");
        return std::nullopt;
    }
    return document.object();
}

// A missing key gives an undefined value and fails the first test. 7 passes, while -1, 1.5 and
// 9007199254740992 are refused. 0 passes here; parseServiceFrame turns it away itself.
std::optional<quint64> parseId(const QJsonValue &value)
{
    if (!value.isDouble()) return std::nullopt;
    const double id = value.toDouble();
    if (!std::isfinite(id) || id < 0 || id > maxId || std::floor(id) != id) return std::nullopt;
    return quint64(id);
}

} // namespace

QByteArray encodeRequest(const Request &request)
{
    if (request.arguments.size() > maxFrameArguments || double(request.id) > maxId) return {};
    return frame({{idKey, double(request.id)}, {selectorKey, request.selector}, {argsKey, QJsonArray::fromStringList(request.arguments)}});
}

QByteArray encodeReply(const Reply &reply)
{
    if (reply.values.size() > maxFrameArguments || double(reply.id) > maxId) return {};
    QJsonArray values;
    for (const QVariant &value : reply.values) {
        // Goes by the stored type without converting, so an int fails the whole reply. An invalid
        // QVariant is sent as null and parsed back as an invalid QVariant.
        switch (value.typeId()) {
        case QMetaType::Bool: values.append(value.toBool()); break;
        case QMetaType::QString: values.append(value.toString()); break;
        case QMetaType::UnknownType:
        case QMetaType::Nullptr: values.append(QJsonValue::Null); break;
        default: return {};
        }
    }
    return frame({{idKey, double(reply.id)}, {replyKey, values}});
}

// Carries no id because it answers the connection as a whole, not one request.
QByteArray encodeRefusal(const Refusal &refusal) { return frame({{errorKey, refusal.reason}}); }

std::optional<Request> parseRequest(const QByteArray &payload, QString *error)
{
    const auto object = parseObject(payload, error);
    if (!object) return std::nullopt;
    Request request;
    const auto id = parseId(object->value(idKey));
    if (!id) return refused<Request>(error, "bad id");
    request.id = *id;
    const QJsonValue selector = object->value(selectorKey);
    // A missing selector is no string either, so it ends here too.
    if (!selector.isString() || selector.toString().isEmpty()) return refused<Request>(error, "bad selector");
    request.selector = selector.toString();
    const QJsonValue args = object->value(argsKey);
    if (!args.isArray() || args.toArray().size() > maxFrameArguments) return refused<Request>(error, "bad arguments");
    for (const QJsonValue &arg : args.toArray()) {
        if (!arg.isString()) return refused<Request>(error, "an argument is no text");
        request.arguments.append(arg.toString());
    }
    return request;
}

std::optional<ServiceFrame> parseServiceFrame(const QByteArray &payload, QString *error)
{
    const auto object = parseObject(payload, error);
    if (!object) return std::nullopt;
    // Tested first: an object with an error key counts as a refusal even if it also has a reply.
    if (object->contains(errorKey)) {
        const QJsonValue reason = object->value(errorKey);
        if (!reason.isString()) return refused<ServiceFrame>(error, "bad refusal");
        return Refusal{reason.toString()};
    }
    const auto id = parseId(object->value(idKey));
    // Id 0 belongs to messages that take no reply, so no reply may carry it.
    if (!id || *id == 0) return refused<ServiceFrame>(error, "bad id");
    const QJsonValue values = object->value(replyKey);
    if (!values.isArray() || values.toArray().size() > maxFrameArguments) return refused<ServiceFrame>(error, "bad reply");
    Reply reply{*id, {}};
    for (const QJsonValue &value : values.toArray()) {
        if (value.isBool()) reply.values.append(value.toBool());
        else if (value.isString()) reply.values.append(value.toString());
        else if (value.isNull()) reply.values.append(QVariant());
        else return refused<ServiceFrame>(error, "a reply value is not a text, flag or null");
    }
    return reply;
}

void FrameReader::append(const char *data, qsizetype size)
{
    // Drop what was consumed before the buffer grows further.
    if (m_offset > 0 && m_offset >= m_buffer.size() / 2) {
        // Waiting until half is consumed limits copying: with 60 of 100 bytes used, 40 move; with
        // 30 used, nothing moves yet.
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(data, size);
}

FrameReader::Status FrameReader::next(QByteArray *payload)
{
    // The error stays until reset, since after a bad length the start of the next frame is
    // unknown.
    if (!m_error.isEmpty()) return Status::Broken;
    const qsizetype available = m_buffer.size() - m_offset;
    if (available < frameHeaderBytes) return Status::NeedMore;
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + m_offset);
    // Judged from the header alone, so an oversized frame is refused without waiting for its
    // payload.
    if (length == 0 || length > quint32(maxFramePayload)) {
        m_error = length == 0 ? QStringLiteral("empty frame") : QStringLiteral("frame of %1 bytes over the cap").arg(length);
        return Status::Broken;
    }
    // A length of 10 needs 14 bytes available. With 13 nothing is consumed, and the same header is
    // read again after the next append.
    if (available < frameHeaderBytes + qsizetype(length)) return Status::NeedMore;
    *payload = m_buffer.mid(m_offset + frameHeaderBytes, length);
    m_offset += frameHeaderBytes + length;
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    return Status::Frame;
}

// Makes the same tests as next() without consuming or recording anything, so the two must change
// together. It is true exactly when next() would not answer NeedMore.
bool FrameReader::hasFrame() const
{
    if (!m_error.isEmpty()) return true;
    const qsizetype available = m_buffer.size() - m_offset;
    if (available < frameHeaderBytes) return false;
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + m_offset);
    return length == 0 || length > quint32(maxFramePayload) || available >= frameHeaderBytes + qsizetype(length);
}

// Also clears the error, which makes the reader usable for a new stream.
void FrameReader::reset()
{
    m_buffer.clear();
    m_offset = 0;
    m_error.clear();
}

} // namespace xpc
