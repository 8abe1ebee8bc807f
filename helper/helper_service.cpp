#include "helper_service.h"

#include "helper_constants.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace helper {
namespace {

// How many texts each message carries, the core library path included.
const QHash<QString, qsizetype> &arity()
{
    static const QHash<QString, qsizetype> table{
        {selector::exitHelper, 0}, {selector::getVersion, 0}, {selector::access, 1},   {selector::tunnelInit, 6},
        {selector::getTunnelVersion, 1}, {selector::on, 2},    {selector::off, 1},      {selector::setHive, 5},
        {selector::setToken, 6},       {selector::setForce, 2}, {selector::setRule, 2},
    };
    return table;
}

QByteArray utf8(const QString &text) { return text.toUtf8(); }

} // namespace

HelperService::HelperService(HelperSettings settings, std::function<void()> exit, LineWriter writeLine)
    : m_settings(std::move(settings)), m_exit(std::move(exit)), m_writeLine(std::move(writeLine))
{
}

QString HelperService::describe(const xpc::Request &request) const
{
    QStringList texts = request.arguments;
    // The token never reaches the log; its digest tells two tokens apart.
    if (request.selector == selector::setToken && texts.size() > 3)
        texts[3] = QStringLiteral("sha256:") + QString::fromLatin1(QCryptographicHash::hash(utf8(texts[3]), QCryptographicHash::Sha256).toHex().left(16));
    return QStringLiteral("message ") + request.selector + QLatin1Char(' ') +
           QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact));
}

const CoreLibrary::Functions *HelperService::core(const QString &path, QString *code, QString *name)
{
    // Only the installed bundle's own library is ever loaded, whatever path a caller names.
    const QString allowed = m_settings.coreLibraryPath();
    const QString given = QFileInfo(path).canonicalFilePath();
    if (allowed.isEmpty() || given != allowed) {
        *code = allowed.isEmpty() ? code::coreMissing : code::coreNotAllowed;
        *name = path;
        return nullptr;
    }
    QString missing, error;
    if (!m_core.open(allowed, &missing, &error)) {
        *code = missing.isEmpty() ? code::coreNotLoaded : code::coreSymbolMissing;
        *name = missing.isEmpty() ? path : missing;
        m_writeLine(QStringLiteral("cannot load the core library: ") + error);
        return nullptr;
    }
    return &m_core.functions();
}

void HelperService::start(const CoreLibrary::Functions &core, const QString &tlsMode)
{
    const int result = core.start(utf8(tlsMode).constData());
    if (result == TUNNEL_START_OK) m_writeLine(QStringLiteral("tunnel running"));
    else m_writeLine(QStringLiteral("tunnel not started (%1)").arg(result));
}

bool HelperService::handle(const xpc::Request &request, const xpc::Replier &reply)
{
    const auto expected = arity().constFind(request.selector);
    if (expected == arity().constEnd() || request.arguments.size() != *expected) return false;
    for (qsizetype i = 0; i < request.arguments.size(); ++i) {
        const bool rules = request.selector == selector::setRule && i == 1;
        if (!rules && request.arguments[i].size() > maxTextLength) return false;
    }
    m_writeLine(describe(request));

    const QString &s = request.selector;
    if (s == selector::exitHelper) {
        m_writeLine(QStringLiteral("exiting on request"));
        m_exit();
        return true;
    }
    if (s == selector::getVersion) {
        reply({QStringLiteral(ZATRA_HELPER_VERSION), QStringLiteral(ZATRA_HELPER_BUILD)});
        return true;
    }

    const QStringList &a = request.arguments;
    QString code, name;
    const CoreLibrary::Functions *c = core(a[0], &code, &name);
    if (s == selector::access) {
        reply(c ? QVariantList{true, QString(), QString()} : QVariantList{false, code, name});
        return true;
    }
    if (!c) {
        m_writeLine(QStringLiteral("ignored: ") + code);
        reply(s == selector::getTunnelVersion ? QVariantList{QVariant()} : QVariantList{});
        return true;
    }
    if (s == selector::tunnelInit) {
        c->init(utf8(a[1]).constData(), utf8(a[2]).constData(), utf8(a[3]).constData(), utf8(a[4]).constData(), utf8(a[5]).constData());
    } else if (s == selector::getTunnelVersion) {
        const char *version = c->version();
        reply({version ? QVariant(QString::fromUtf8(version)) : QVariant()});
        return true;
    } else if (s == selector::on) {
        start(*c, a[1]);
    } else if (s == selector::off) {
        c->stop();
        m_writeLine(QStringLiteral("tunnel stopped"));
    } else if (s == selector::setHive) {
        c->setHive(utf8(a[1]).constData(), utf8(a[2]).constData(), utf8(a[3]).constData(), utf8(a[4]).constData());
    } else if (s == selector::setToken) {
        c->setToken(utf8(a[1]).constData(), utf8(a[2]).constData(), utf8(a[3]).constData(), utf8(a[4]).constData(), utf8(a[5]).constData());
    } else if (s == selector::setForce) {
        c->setForce(utf8(a[1]).constData());
    } else if (s == selector::setRule) {
        c->setRules(utf8(a[1]).constData());
    }
    reply({});
    return true;
}

} // namespace helper
