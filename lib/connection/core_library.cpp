#include "connection/core_library.h"

#include "protocol/helper_protocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cstring>
#include <dlfcn.h>

namespace zatra {
namespace {

// A property is a short text; one without its NUL within this is refused, not read on.
constexpr std::size_t maxPropertyBytes = 64 * 1024;

QString executableRealPath()
{
    // The link the kernel keeps for this process; argv[0] and the environment
    // could name any folder.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString dlErrorText()
{
    const char *error = ::dlerror();
    return error ? QString::fromLocal8Bit(error) : QStringLiteral("unknown error");
}

// The file itself, not a link leading out of the bundle.
std::optional<QString> frameworksFileError(const QString &path)
{
    const QFileInfo file(path);
    const QString frameworks = QDir(file.absolutePath()).canonicalPath();
    const QFileInfo real(file.canonicalFilePath());
    if (!real.exists() || !real.isFile()) return QStringLiteral("no library file");
    if (frameworks.isEmpty() || real.absolutePath() != frameworks)
        return QStringLiteral("the library lies outside the bundle's Frameworks folder");
    return std::nullopt;
}

} // namespace

QString coreLibraryPath()
{
    static const QString path = [] {
        const QString executable = executableRealPath();
        if (executable.isEmpty()) return QString();
        return QFileInfo(executable).absolutePath() + QStringLiteral("/../") + helper_protocol::coreLibraryInContents;
    }();
    return path;
}

bool coreLibraryMissing()
{
    static const bool missing = coreLibraryPath().isEmpty() || !QFileInfo::exists(coreLibraryPath());
    return missing;
}

std::optional<QString> CoreLibrary::bind(const QString &path)
{
    if (m_init || m_property) return QStringLiteral("the core library is already bound");
    if (auto error = frameworksFileError(path)) return error;
    const QByteArray file = QFile::encodeName(QFileInfo(path).canonicalFilePath());
    // Never closed: the bound functions live as long as the process.
    void *handle = ::dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return dlErrorText();
    ::dlerror();
    auto init = reinterpret_cast<InitFunction>(::dlsym(handle, "TunnelInit"));
    if (!init) return dlErrorText();
    m_init = init;
    auto property = reinterpret_cast<PropertyFunction>(::dlsym(handle, "TunnelProperty"));
    if (!property) return dlErrorText();
    m_property = property;
    return std::nullopt;
}

bool CoreLibrary::init(const InitTexts &texts) const
{
    if (!m_init) return false;
    // Kept alive across the call: each pointer is the NUL-terminated UTF-8 of one text.
    std::array<QByteArray, 5> utf8;
    for (std::size_t i = 0; i < texts.size(); ++i) utf8[i] = texts[i].toUtf8();
    m_init(utf8[0].constData(), utf8[1].constData(), utf8[2].constData(), utf8[3].constData(), utf8[4].constData());
    return true;
}

std::optional<QString> CoreLibrary::property(const QString &key) const
{
    if (!m_property) return std::nullopt;
    const QByteArray name = key.toUtf8();
    const char *answer = m_property(name.constData());
    if (!answer) return std::nullopt;
    const std::size_t length = ::strnlen(answer, maxPropertyBytes);
    if (length == maxPropertyBytes) return std::nullopt;
    // The library keeps its text; ours is a copy.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(answer, qsizetype(length)));
    if (decoder.hasError()) return std::nullopt;
    return text;
}

} // namespace zatra
