/*
 * Checks, remembers and logs analytics calls. Each recording call goes through check first, which
 * throws before anything changes; then the state in memory is updated and append writes one JSON
 * line. Memory is what the getters read, and it is updated even when the file cannot be opened.
 * initialize must succeed before recording calls are accepted, and again after clear.
 */
#include "analytics/analytics_recorder.h"

#include "base/bundle.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <stdexcept>

namespace platform {
namespace {

bool validName(const QString &name)
{
    // One ASCII letter comes first, then up to 39 letters, digits or underscores, so an empty name
    // fails. The pattern is static to be compiled only once.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9_]{0,39}$"));
    return pattern.match(name).hasMatch();
}

} // namespace

AnalyticsRecorder &AnalyticsRecorder::instance()
{
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static AnalyticsRecorder *client = new AnalyticsRecorder;
    return *client;
}

void AnalyticsRecorder::initialize(const AnalyticsOptions &options)
{
    // Thrown before the options are stored, so a failed start leaves the earlier state as it was.
    if (m_failing) throw std::runtime_error("analytics client cannot start");
    m_options = options;
    m_initialized = true;
}

void AnalyticsRecorder::check(const QString &name) const
{
    if (m_failing) throw std::runtime_error("analytics platform error");
    if (!m_initialized) throw std::runtime_error("analytics client is not initialised");
    // A null name means that the call has no name to check; an empty but non-null one is still
    // tested and refused.
    if (!name.isNull() && !validName(name)) throw std::invalid_argument("invalid analytics name: " + name.toStdString());
}

QString AnalyticsRecorder::logPath() const { return appSupportPath() + QStringLiteral("/analytics/events.jsonl"); }

void AnalyticsRecorder::append(const QString &kind, const QJsonObject &record) const
{
    const QString path = logPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The size is tested before writing, so the file may pass the limit by the last record. A
    // missing file has size 0 and is not rotated.
    if (QFileInfo(path).size() >= rotateBytes) {
        // QFile::rename does not overwrite, so the older copy has to go first.
        QFile::remove(path + QStringLiteral(".1"));
        QFile::rename(path, path + QStringLiteral(".1"));
    }
    QFile file(path);
    if (!file.open(QIODevice::Append)) return; // the record stays in memory only
    QJsonObject line = record;
    // Inserted into a copy after the record's own fields, so these two keys win over fields of the
    // same name.
    line.insert(QStringLiteral("kind"), kind);
    line.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

void AnalyticsRecorder::logEvent(const QString &name, const QVariantMap &parameters)
{
    check(name);
    m_events.append({name, parameters});
    // Drops the oldest events from the front: with 1001 held, one goes.
    if (m_events.size() > keptEvents) m_events.remove(0, m_events.size() - keptEvents);
    append(QStringLiteral("event"), {{QStringLiteral("name"), name}, {QStringLiteral("params"), QJsonObject::fromVariantMap(parameters)}});
    // Emitted last, so a listener that calls events() already finds this event.
    Q_EMIT eventLogged(name);
}

void AnalyticsRecorder::setDefaultEventParameters(const QVariantMap &parameters)
{
    check({});
    // Merges into the defaults: keys that are not mentioned keep their values. logEvent does not
    // add the defaults to the events it records.
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        if (it.value().isNull()) m_defaults.remove(it.key());
        else m_defaults.insert(it.key(), it.value());
    }
    append(QStringLiteral("defaults"), {{QStringLiteral("params"), QJsonObject::fromVariantMap(parameters)}});
}

void AnalyticsRecorder::setUserId(const std::optional<QString> &id)
{
    check({});
    m_userId = id;
    // A removed id is logged as JSON null, so the log shows the removal too.
    append(QStringLiteral("userId"), {{QStringLiteral("id"), id ? QJsonValue(*id) : QJsonValue()}});
}

void AnalyticsRecorder::setUserProperty(const QString &name, const std::optional<QString> &value)
{
    check(name);
    if (value) m_properties.insert(name, *value);
    else m_properties.remove(name);
    append(QStringLiteral("userProperty"),
           {{QStringLiteral("name"), name}, {QStringLiteral("value"), value ? QJsonValue(*value) : QJsonValue()}});
}

void AnalyticsRecorder::setSessionTimeout(int minutes)
{
    check({});
    m_sessionTimeout = minutes;
    append(QStringLiteral("sessionTimeout"), {{QStringLiteral("minutes"), minutes}});
}

void AnalyticsRecorder::logScreenView(const QString &screenName)
{
    logEvent(QStringLiteral("screen_view"), {{QStringLiteral("screen_name"), screenName}});
}

// Also lifts a simulated failure. The log file on disk stays.
void AnalyticsRecorder::clear()
{
    m_initialized = false;
    m_failing = false;
    m_events.clear();
    m_defaults.clear();
    m_userId.reset();
    m_properties.clear();
    m_sessionTimeout.reset();
}

} // namespace platform
