/*
 * Carries out the messages local users send to the helper and drives the tunnel functions of one
 * loaded core library. handle() checks a message's shape, logs it, weighs the caller against the
 * tunnel's owner and runs the handler its table row names. The setters store texts per uid; on()
 * passes the caller's own to the core, starts it and makes the caller the owner. Ownership ends
 * with off(), on exit, or when owner() next finds the tunnel no longer running. A client therefore
 * sends its settings first and on() after them.
 */
#include "helper_service.h"

#include "helper_constants.h"
#include "xpc/xpc_frame.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace helper {

static_assert(helper_protocol::maxMessageBytes <= xpc::maxFramePayload, "a message within the text limits must fit a frame");

namespace {

QByteArray utf8(const QString &text) { return text.toUtf8(); }

// Gives the first 16 of 64 hex digits, so equal texts can be matched across log lines without
// being written out.
QString digest(const QString &text)
{
    return QStringLiteral("sha256:")
           + QString::fromLatin1(QCryptographicHash::hash(utf8(text), QCryptographicHash::Sha256).toHex().left(16));
}

// Long texts (the rules) are cut in the log: their length and digest tell them apart.
constexpr qsizetype loggedTextLength = 256;

} // namespace

// m_bundleDigest is built from the members m_settings and m_writeLine, as the parameters are moved
// from by then, so both must be declared before it in the class.
HelperService::HelperService(HelperSettings settings, TrustedOwners owners, std::function<void()> exit, LineWriter writeLine, Post post)
    : m_settings(std::move(settings)), m_owners(std::move(owners)), m_exit(std::move(exit)), m_writeLine(std::move(writeLine)),
      m_bundleDigest(m_settings.coreLibraryPath(), maxCoreBytes, std::move(post), m_writeLine, {})
{}

// A row holds the handler, who may send the message while a tunnel is owned, and the indexes of
// the texts logged as digests. Indexes count from 0 over the whole message, so {1, 3} for setHive
// means its second and fourth texts. A new message needs a row here as well as a shape, or
// handle() turns it down.
const QHash<QString, HelperService::MessageRow> &HelperService::messages()
{
    using H = HelperService;
    using W = WhileOwned;
    // Personal texts: the account's name, token and device, the node's
    // address and host, the device's name and model.
    static const QHash<QString, MessageRow> table{
        {selector::exitHelper, {&H::exitHelper, W::ownerOrRoot, {}}},
        {selector::getVersion, {&H::getVersion, W::anyone, {}}},
        {selector::access, {&H::access, W::anyone, {}}},
        {selector::tunnelInit, {&H::tunnelInit, W::owner, {2, 4}}},
        {selector::getTunnelVersion, {&H::getTunnelVersion, W::anyone, {}}},
        {selector::on, {&H::on, W::owner, {}}},
        {selector::off, {&H::off, W::ownerOrRoot, {}}},
        {selector::setHive, {&H::setHive, W::owner, {1, 3}}},
        {selector::setToken, {&H::setToken, W::owner, {2, 3, 4}}},
        {selector::setForce, {&H::setForce, W::owner, {}}},
        {selector::setRule, {&H::setRule, W::owner, {}}},
    };
    return table;
}

// Digests go in before the cut: a personal text is 23 characters long by then and never reaches
// it. Of a 1000-character text the first 256 remain, followed by its length and digest.
QString HelperService::describe(const xpc::Request &request) const
{
    QStringList texts = request.arguments;
    for (const qsizetype index : messages().value(request.selector).personalTexts) {
        if (index < texts.size()) texts[index] = digest(texts[index]);
    }
    for (QString &text : texts) {
        if (text.size() > loggedTextLength)
            text = text.left(loggedTextLength) + QStringLiteral("…(%1 characters, %2)").arg(text.size()).arg(digest(text));
    }
    return QStringLiteral("message ") + request.selector + QLatin1Char(' ')
           + QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact));
}

// False is returned before anything is logged or answered; true means the refusal was sent or a
// handler ran. Handlers index their texts unchecked, so the count has to match before one is
// called.
bool HelperService::handle(const xpc::PeerCredentials &peer, const xpc::Request &request, const xpc::Replier &reply)
{
    const auto shape = helper_protocol::messageShapes().constFind(request.selector);
    if (shape == helper_protocol::messageShapes().constEnd() || request.arguments.size() != shape->texts) return false;
    if (helper_protocol::firstBreach(*shape, request.arguments)) return false;
    const auto row = messages().constFind(request.selector);
    if (row == messages().constEnd()) return false;
    m_writeLine(describe(request));
    if (refused(peer.uid, request.selector, row->whileOwned)) {
        reply({false, helper_protocol::code::tunnelOwned});
        return true;
    }
    (this->*row->handler)(peer.uid, request.arguments, reply);
    return true;
}

// Without an owner nobody is refused. With uid 501 as owner, root may send off but not setForce,
// and uid 502 may send neither.
bool HelperService::refused(uid_t caller, const QString &selector, WhileOwned whileOwned)
{
    if (whileOwned == WhileOwned::anyone) return false;
    const std::optional<uid_t> current = owner();
    if (!current || caller == *current) return false;
    // Ending the helper ends the tunnel too.
    if (caller == 0 && whileOwned == WhileOwned::ownerOrRoot) return false;
    m_writeLine(QStringLiteral("refused %1 of uid %2: the tunnel belongs to uid %3").arg(selector).arg(caller).arg(*current));
    return true;
}

// Asks the core each time, so a tunnel that ended by itself is noticed; a null state counts as not
// running. The function pointers are null until a core is open, hence the first check.
bool HelperService::tunnelRunning() const
{
    if (!m_core.isOpen()) return false;
    const char *state = m_core.functions().state();
    return state && qstrcmp(state, "running") == 0;
}

// Not a plain getter: it ends the ownership of a tunnel that has stopped. Ask here rather than
// read m_owner, which may still name that tunnel's user.
std::optional<uid_t> HelperService::owner()
{
    if (m_owner && !tunnelRunning()) releaseOwner(QStringLiteral("the tunnel stopped"));
    return m_owner;
}

void HelperService::releaseOwner(const QString &why)
{
    if (!m_owner) return;
    m_writeLine(QStringLiteral("the tunnel no longer belongs to uid %1: %2").arg(*m_owner).arg(why));
    // The entry itself stays, so a user who is still connected keeps whatever clearCredentials()
    // leaves.
    const auto settings = m_settingsOf.find(*m_owner);
    if (settings != m_settingsOf.end()) settings->clearCredentials();
    m_owner.reset();
}

void HelperService::connectionClosed(const xpc::PeerCredentials &peer, size_t openOfThatUser)
{
    if (openOfThatUser != 0) return;
    if (owner() == peer.uid) {
        m_writeLine(QStringLiteral("uid %1: its last connection closed, the tunnel stays its own").arg(peer.uid));
        return;
    }
    // Reached when the uid owns no running tunnel; after connecting again it must send its
    // settings anew before on() can use them.
    m_settingsOf.remove(peer.uid);
}

// Gives an error code, or an empty string when the core passes. With file set, the descriptor to
// load comes back in it; null asks just whether the bundle still matches, which passes at once
// when no copy is recorded.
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
    QString why = bundle.error;
    const auto bundleDigest = bundle.file.isOpen() ? m_bundleDigest.digest(bundle.file.fd(), &why) : std::nullopt;
    if (!bundleDigest) {
        m_writeLine(QStringLiteral("cannot read the bundle's core library: ") + why);
        return code::coreNotTrusted;
    }
    // After the bundle's file changes, digest() may still give the previous hash until the new one
    // is done, so coreOutdated can appear some calls late.
    if (*bundleDigest != m_settings.coreSha256()) return code::coreOutdated;
    if (!file) return {};
    // The copy is hashed through the same descriptor that is handed on for loading, so a file put
    // under that path in between is not the one loaded.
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

// code must come in empty: with the core open and no recorded copy nothing sets it, and an empty
// code is what counts as success. On failure name holds the path or, when a function is absent,
// its symbol.
const CoreLibrary::Functions *HelperService::load(const QString &path, QString *code, QString *name)
{
    // Only the installed bundle's own library is ever loaded, whatever path a caller names.
    *name = path;
    const QString allowed = QFileInfo(m_settings.coreLibraryPath()).canonicalFilePath();
    if (allowed.isEmpty()) {
        *code = code::coreMissing;
        return nullptr;
    }
    // Both sides are resolved, so a symlink to the bundle's library passes. A path that does not
    // exist resolves to an empty string and gives coreNotAllowed.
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

// Once a core is open the path is not compared, unlike in load(), so its version can still be
// asked for after the bundle has moved.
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

void HelperService::exitHelper(uid_t, const QStringList &, const xpc::Replier &)
{
    // The tunnel of a loaded core ends with the helper, wherever the bundle is now.
    stopIfRunning();
    releaseOwner(QStringLiteral("exit"));
    m_writeLine(QStringLiteral("exiting on request"));
    // Comes last, when the tunnel is stopped and the log lines are written; the caller gets no
    // reply.
    m_exit();
}

void HelperService::getVersion(uid_t, const QStringList &, const xpc::Replier &reply)
{
    reply({QStringLiteral(ZATRA_HELPER_VERSION), QStringLiteral(ZATRA_HELPER_BUILD)});
}

// Loads the core if none is open yet, so a true answer means its functions are bound.
void HelperService::access(uid_t, const QStringList &a, const xpc::Replier &reply)
{
    QString code, name;
    const bool loaded = load(a[0], &code, &name) != nullptr;
    reply(loaded ? QVariantList{true, QString(), QString()} : QVariantList{false, code, name});
}

void HelperService::getTunnelVersion(uid_t, const QStringList &a, const xpc::Replier &reply)
{
    const auto *c = loadedOrLoad(a[0]);
    const char *version = c ? c->version() : nullptr;
    // An invalid QVariant stands for no version, whether no core could be loaded or it gave null.
    reply({version ? QVariant(QString::fromUtf8(version)) : QVariant()});
}

void HelperService::on(uid_t caller, const QStringList &a, const xpc::Replier &reply)
{
    // Starting needs the bundle's path: the core must still be the one the host means.
    QString code, name;
    const CoreLibrary::Functions *c = load(a[0], &code, &name);
    // value() gives a copy, and default settings for a uid that sent none, without adding an entry
    // for it.
    const TunnelSettings settings = m_settingsOf.value(caller);
    if (!c) {
        m_writeLine(QStringLiteral("ignored: ") + code);
    } else if (const QString missing = settings.missingForStart(); !missing.isEmpty()) {
        m_writeLine(QStringLiteral("tunnel not started: uid %1 sent no %2").arg(caller).arg(missing));
    } else {
        // Only the caller's own settings: nothing another uid queued may ride along.
        settings.applyTo(*c);
        // keep() dropped text 0, so value(2) is text 3 of setHive, which describe() logged with
        // the same digest: the two lines can be matched. missingForStart() has to report an absent
        // hive, as it is dereferenced here.
        m_writeLine(QStringLiteral("starting the tunnel of uid %1 through %2").arg(caller).arg(digest(settings.hive->value(2))));
        const int result = c->start(utf8(a[1]).constData());
        if (result == TUNNEL_START_OK) {
            m_writeLine(QStringLiteral("tunnel running"));
            // refused() has let this caller through, so m_owner is empty or already the caller;
            // the line marks a new owner, not a restart.
            if (m_owner != caller) m_writeLine(QStringLiteral("the tunnel belongs to uid %1").arg(caller));
            m_owner = caller;
        } else {
            m_writeLine(QStringLiteral("tunnel not started (%1)").arg(result));
        }
    }
    // The reply is empty whether or not the tunnel started; the reason goes to the log.
    reply({});
}

void HelperService::off(uid_t, const QStringList &, const xpc::Replier &reply)
{
    // A loaded core is stopped whatever the path says now: the app may have moved while connected.
    if (m_core.isOpen()) {
        // Unlike stopIfRunning(), this does not ask for the state first. releaseOwner() then does
        // nothing if the tunnel had no owner.
        m_core.functions().stop();
        m_writeLine(QStringLiteral("tunnel stopped"));
        releaseOwner(QStringLiteral("off"));
    } else {
        m_writeLine(QStringLiteral("ignored: ") + code::coreMissing);
    }
    reply({});
}

// Puts the texts after the first into the field setting points to, replacing what this uid sent
// before. They wait there until on(), unless the caller's tunnel is running.
void HelperService::keep(uid_t caller, std::optional<QStringList> TunnelSettings::*setting, const QStringList &texts,
                         const xpc::Replier &reply)
{
    TunnelSettings &settings = m_settingsOf[caller];
    settings.*setting = texts.mid(1);
    // An owner implies a running tunnel and so an open core, whose functions are bound. refused()
    // has asked owner() before, so a tunnel stopped by then lost its credentials before the new
    // texts were stored, not after.
    if (owner() == caller) settings.applyTo(m_core.functions());
    reply({});
}

// This and the setters below differ just in the field they fill; the permission and the logged
// digests come from their rows in messages().
void HelperService::tunnelInit(uid_t caller, const QStringList &a, const xpc::Replier &reply)
{
    keep(caller, &TunnelSettings::init, a, reply);
}

void HelperService::setHive(uid_t caller, const QStringList &a, const xpc::Replier &reply)
{
    keep(caller, &TunnelSettings::hive, a, reply);
}

void HelperService::setToken(uid_t caller, const QStringList &a, const xpc::Replier &reply)
{
    keep(caller, &TunnelSettings::token, a, reply);
}

void HelperService::setForce(uid_t caller, const QStringList &a, const xpc::Replier &reply)
{
    keep(caller, &TunnelSettings::force, a, reply);
}

void HelperService::setRule(uid_t caller, const QStringList &a, const xpc::Replier &reply)
{
    keep(caller, &TunnelSettings::rules, a, reply);
}

} // namespace helper
