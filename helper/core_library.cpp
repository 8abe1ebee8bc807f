/*
 * Loads a shared library from an open descriptor and fills a table of function pointers from its
 * symbols. open() gathers everything in locals and stores it in its last steps. The object thus
 * holds a whole table and a handle or neither, and a failed open() can be tried again.
 */
#include "core_library.h"

#include <QFile>

#include <dlfcn.h>

namespace helper {
namespace {

template<typename F>
void bind(void *handle, const char *name, F &target, QString *missing)
{
    // Just the first absent name is kept: with TunnelStart and TunnelStop both gone, missing says
    // TunnelStart.
    target = reinterpret_cast<F>(::dlsym(handle, name));
    if (!target && missing->isEmpty()) *missing = QString::fromLatin1(name);
}

} // namespace

// The library stays loaded: a tunnel it runs may still hold its code.
CoreLibrary::~CoreLibrary() = default;

bool CoreLibrary::open(int fd, const QString &path, QString *missingSymbol, QString *error)
{
    // A second call loads nothing: it succeeds for the same path and fails for another, leaving
    // both texts as they were.
    if (m_handle) return path == m_path;
    const QByteArray byDescriptor = "/proc/self/fd/" + QByteArray::number(fd);
    // RTLD_NOW resolves the library's undefined functions here, so one that lacks any fails now
    // rather than in the middle of a tunnel.
    void *handle = ::dlopen(byDescriptor.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (const char *why = ::dlerror()) *error = QString::fromLocal8Bit(why);
        return false;
    }
    Functions f;
    QString missing;
    bind(handle, "TunnelInit", f.init, &missing);
    bind(handle, "TunnelVersion", f.version, &missing);
    bind(handle, "TunnelSetToken", f.setToken, &missing);
    bind(handle, "TunnelSetHive", f.setHive, &missing);
    bind(handle, "TunnelSetForce", f.setForce, &missing);
    bind(handle, "TunnelSetRules", f.setRules, &missing);
    bind(handle, "TunnelStart", f.start, &missing);
    bind(handle, "TunnelStop", f.stop, &missing);
    bind(handle, "TunnelState", f.state, &missing);
    if (!missing.isEmpty()) {
        *missingSymbol = missing;
        *error = QStringLiteral("no symbol ") + missing;
        ::dlclose(handle);
        return false;
    }
    m_functions = f;
    m_handle = handle;
    m_path = path;
    return true;
}

} // namespace helper
