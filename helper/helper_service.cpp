#include "helper_service.h"

#include "helper_constants.h"
#include "xpc/xpc_frame.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace helper {

static_assert(helper_protocol::maxMessageBytes <= xpc::maxFramePayload, "a message within the text limits must fit a frame");

namespace {

QByteArray utf8(const QString &text) { return text.toUtf8(); }

QString digest(const QString &text)
{
    return QStringLiteral("sha256:")
           + QString::fromLatin1(QCryptographicHash::hash(utf8(text), QCryptographicHash::Sha256).toHex().left(16));
}

// Texts that name a person or a machine are logged by digest, so two values can still be told apart:
// the account's name, token and device, the node's address and host, the device's name and model.
const QHash<QString, QList<qsizetype>> &personalTexts()
{
    static const QHash<QString, QList<qsizetype>> table{
        {selector::setToken, {2, 3, 4}}, {selector::setHive, {1, 3}}, {selector::tunnelInit, {2, 4}}};
    return table;
}

// What changes the tunnel; reads (version, access, tunnel version) stay open to every allowed caller.
bool changesTunnel(const QString &name)
{
    static const QSet<QString> names{selector::exitHelper, selector::tunnelInit, selector::on,       selector::off,
                                     selector::setHive,    selector::setToken,   selector::setForce, selector::setRule};
    return names.contains(name);
}

// Long texts (the rules) are cut in the log: their length and digest tell them apart.
constexpr qsizetype loggedTextLength = 256;

} // namespace

HelperService::HelperService(HelperSettings settings, TrustedOwners owners, std::function<void()> exit, LineWriter writeLine)
    : m_settings(std::move(settings)), m_owners(std::move(owners)), m_exit(std::move(exit)), m_writeLine(std::move(writeLine))
{}

const QHash<QString, HelperService::Handler> &HelperService::handlers()
{
    static const QHash<QString, Handler> table{
        {selector::exitHelper, &HelperService::exitHelper},
        {selector::getVersion, &HelperService::getVersion},
        {selector::access, &HelperService::access},
        {selector::tunnelInit, &HelperService::tunnelInit},
        {selector::getTunnelVersion, &HelperService::getTunnelVersion},
        {selector::on, &HelperService::on},
        {selector::off, &HelperService::off},
        {selector::setHive, &HelperService::setHive},
        {selector::setToken, &HelperService::setToken},
        {selector::setForce, &HelperService::setForce},
        {selector::setRule, &HelperService::setRule},
    };
    return table;
}

QString HelperService::describe(const xpc::Request &request) const
{
    QStringList texts = request.arguments;
    for (const qsizetype index : personalTexts().value(request.selector)) {
        if (index < texts.size()) texts[index] = digest(texts[index]);
    }
    for (QString &text : texts) {
        if (text.size() > loggedTextLength)
            text = text.left(loggedTextLength) + QStringLiteral("…(%1 characters, %2)").arg(text.size()).arg(digest(text));
    }
    return QStringLiteral("message ") + request.selector + QLatin1Char(' ')
           + QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact));
}

bool HelperService::handle(const xpc::PeerCredentials &peer, const xpc::Request &request, const xpc::Replier &reply)
{
    const auto shape = helper_protocol::messageShapes().constFind(request.selector);
    if (shape == helper_protocol::messageShapes().constEnd() || request.arguments.size() != shape->texts) return false;
    if (helper_protocol::firstBreach(*shape, request.arguments)) return false;
    m_writeLine(describe(request));
    if (changesTunnel(request.selector)) {
        const std::optional<uid_t> current = owner();
        if (current && peer.uid != *current && peer.uid != 0) {
            m_writeLine(
                QStringLiteral("refused %1 of uid %2: the tunnel belongs to uid %3").arg(request.selector).arg(peer.uid).arg(*current));
            reply({false, helper_protocol::code::tunnelOwned});
            return true;
        }
    }
    (this->*handlers().value(request.selector))(request.arguments, reply);
    updateOwner(peer.uid, request.selector);
    return true;
}

bool HelperService::tunnelRunning() const
{
    if (!m_core.isOpen()) return false;
    const char *state = m_core.functions().state();
    return state && qstrcmp(state, "running") == 0;
}

std::optional<uid_t> HelperService::owner()
{
    if (m_owner && !tunnelRunning()) releaseOwner(QStringLiteral("the tunnel stopped"));
    return m_owner;
}

void HelperService::releaseOwner(const QString &why)
{
    if (!m_owner) return;
    m_writeLine(QStringLiteral("the tunnel no longer belongs to uid %1: %2").arg(*m_owner).arg(why));
    m_owner.reset();
}

void HelperService::updateOwner(uid_t caller, const QString &name)
{
    if (name == selector::on && !m_owner && tunnelRunning()) {
        m_owner = caller;
        m_writeLine(QStringLiteral("the tunnel belongs to uid %1").arg(caller));
    } else if (name == selector::off || name == selector::exitHelper) {
        releaseOwner(name == selector::off ? QStringLiteral("off") : QStringLiteral("exit"));
    } else {
        owner();
    }
}

void HelperService::connectionClosed(const xpc::PeerCredentials &peer, size_t openOfThatUser)
{
    if (m_owner && *m_owner == peer.uid && openOfThatUser == 0) releaseOwner(QStringLiteral("its last connection closed"));
}

QString HelperService::checkCore(FileHandle *file)
{
    const QString bundleCore = m_settings.coreLibraryPath();
    if (m_settings.coreCopy().isEmpty()) {
        if (!file) return {};
        OpenedFile opened = openTrusted(bundleCore, m_owners);
        if (!opened.file.isOpen()) {
            m_writeLine(QStringLiteral("will not load the core library: ") + opened.error);
            return code::coreNotTrusted;
        }
        *file = std::move(opened.file);
        return {};
    }
    // A bundle its user owns: the copy placed at install time is loaded while the bundle's file still matches it.
    const OpenedFile bundle = openRegular(bundleCore);
    bool hashed = false;
    const auto bundleDigest = bundle.file.isOpen() ? m_bundleDigest.sha256Hex(bundle.file.fd(), maxCoreBytes, &hashed) : std::nullopt;
    if (hashed) m_writeLine(QStringLiteral("hashed the bundle's core library"));
    if (!bundleDigest) {
        m_writeLine(QStringLiteral("cannot read the bundle's core library: ") + bundle.error);
        return code::coreNotTrusted;
    }
    if (*bundleDigest != m_settings.coreSha256()) return code::coreOutdated;
    if (!file) return {};
    OpenedFile copy = openTrusted(m_settings.coreCopy(), m_owners);
    const auto copyDigest = copy.file.isOpen() ? sha256Hex(copy.file.fd(), maxCoreBytes) : std::nullopt;
    if (!copyDigest || *copyDigest != m_settings.coreSha256()) {
        m_writeLine(QStringLiteral("will not load the installed core library: ")
                    + (copy.error.isEmpty() ? QStringLiteral("it changed") : copy.error));
        return code::coreNotTrusted;
    }
    *file = std::move(copy.file);
    return {};
}

const CoreLibrary::Functions *HelperService::load(const QString &path, QString *code, QString *name)
{
    // Only the installed bundle's own library is ever loaded, whatever path a caller names.
    *name = path;
    const QString allowed = QFileInfo(m_settings.coreLibraryPath()).canonicalFilePath();
    if (allowed.isEmpty()) {
        *code = code::coreMissing;
        return nullptr;
    }
    if (QFileInfo(path).canonicalFilePath() != allowed) {
        *code = code::coreNotAllowed;
        return nullptr;
    }
    if (m_core.isOpen()) {
        // Once loaded, only a recorded copy still needs the bundle's file compared: the app may have been updated.
        if (!m_settings.coreCopy().isEmpty()) *code = checkCore(nullptr);
        return code->isEmpty() ? &m_core.functions() : nullptr;
    }
    FileHandle file;
    *code = checkCore(&file);
    if (!code->isEmpty()) return nullptr;
    QString missing, error;
    if (!m_core.open(file.fd(), m_settings.coreLibraryPath(), &missing, &error)) {
        *code = missing.isEmpty() ? code::coreNotLoaded : code::coreSymbolMissing;
        if (!missing.isEmpty()) *name = missing;
        m_writeLine(QStringLiteral("cannot load the core library: ") + error);
        return nullptr;
    }
    return &m_core.functions();
}

const CoreLibrary::Functions *HelperService::loadedOrLoad(const QString &path)
{
    if (m_core.isOpen()) return &m_core.functions();
    QString code, name;
    const CoreLibrary::Functions *core = load(path, &code, &name);
    if (!core) m_writeLine(QStringLiteral("ignored: ") + code);
    return core;
}

void HelperService::stopIfRunning()
{
    if (tunnelRunning()) {
        m_core.functions().stop();
        m_writeLine(QStringLiteral("tunnel stopped"));
    }
}

void HelperService::exitHelper(const QStringList &, const xpc::Replier &)
{
    // The tunnel of a loaded core ends with the helper, wherever the bundle is now.
    stopIfRunning();
    m_writeLine(QStringLiteral("exiting on request"));
    m_exit();
}

void HelperService::getVersion(const QStringList &, const xpc::Replier &reply)
{
    reply({QStringLiteral(ZATRA_HELPER_VERSION), QStringLiteral(ZATRA_HELPER_BUILD)});
}

void HelperService::access(const QStringList &a, const xpc::Replier &reply)
{
    QString code, name;
    const bool loaded = load(a[0], &code, &name) != nullptr;
    reply(loaded ? QVariantList{true, QString(), QString()} : QVariantList{false, code, name});
}

void HelperService::tunnelInit(const QStringList &a, const xpc::Replier &reply)
{
    if (const auto *c = loadedOrLoad(a[0]))
        c->init(utf8(a[1]).constData(), utf8(a[2]).constData(), utf8(a[3]).constData(), utf8(a[4]).constData(), utf8(a[5]).constData());
    reply({});
}

void HelperService::getTunnelVersion(const QStringList &a, const xpc::Replier &reply)
{
    const auto *c = loadedOrLoad(a[0]);
    const char *version = c ? c->version() : nullptr;
    reply({version ? QVariant(QString::fromUtf8(version)) : QVariant()});
}

void HelperService::on(const QStringList &a, const xpc::Replier &reply)
{
    // Starting needs the bundle's path: the core must still be the one the host means.
    QString code, name;
    const CoreLibrary::Functions *c = load(a[0], &code, &name);
    if (!c) {
        m_writeLine(QStringLiteral("ignored: ") + code);
    } else {
        const int result = c->start(utf8(a[1]).constData());
        if (result == TUNNEL_START_OK) m_writeLine(QStringLiteral("tunnel running"));
        else m_writeLine(QStringLiteral("tunnel not started (%1)").arg(result));
    }
    reply({});
}

void HelperService::off(const QStringList &, const xpc::Replier &reply)
{
    // A loaded core is stopped whatever the path says now: the app may have moved while connected.
    if (m_core.isOpen()) {
        m_core.functions().stop();
        m_writeLine(QStringLiteral("tunnel stopped"));
    } else {
        m_writeLine(QStringLiteral("ignored: ") + code::coreMissing);
    }
    reply({});
}

void HelperService::setHive(const QStringList &a, const xpc::Replier &reply)
{
    if (const auto *c = loadedOrLoad(a[0]))
        c->setHive(utf8(a[1]).constData(), utf8(a[2]).constData(), utf8(a[3]).constData(), utf8(a[4]).constData());
    reply({});
}

void HelperService::setToken(const QStringList &a, const xpc::Replier &reply)
{
    if (const auto *c = loadedOrLoad(a[0]))
        c->setToken(utf8(a[1]).constData(), utf8(a[2]).constData(), utf8(a[3]).constData(), utf8(a[4]).constData(), utf8(a[5]).constData());
    reply({});
}

void HelperService::setForce(const QStringList &a, const xpc::Replier &reply)
{
    if (const auto *c = loadedOrLoad(a[0])) c->setForce(utf8(a[1]).constData());
    reply({});
}

void HelperService::setRule(const QStringList &a, const xpc::Replier &reply)
{
    if (const auto *c = loadedOrLoad(a[0])) c->setRules(utf8(a[1]).constData());
    reply({});
}

} // namespace helper
