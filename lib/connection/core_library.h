#pragma once

#include <QString>

#include <array>
#include <optional>

namespace zatra {

// Where the native core library must lie: the folder of the running
// executable's real path (the kernel's, not argv or the environment), then
// "../Frameworks/core.dylib". Empty when the executable cannot be resolved.
// Computed once; any thread.
QString coreLibraryPath();

// True when no file exists at coreLibraryPath(); tested once, kept for the process.
bool coreLibraryMissing();

// The app's two functions of the native core library. Each binding is set at
// most once and never released, so the library stays loaded for the process.
// UI thread only; the native calls run synchronously on it.
class CoreLibrary {
public:
    // app, device name, brand, model and system version, in that order.
    using InitTexts = std::array<QString, 5>;

    // Opens the library at path and binds TunnelInit, then TunnelProperty.
    // Gives the error text of the first failure (not in the Frameworks
    // folder, cannot be opened, a symbol missing, already bound); what was
    // bound before it stays bound. None when both are bound.
    std::optional<QString> bind(const QString &path);

    bool hasInit() const { return m_init != nullptr; }
    bool hasProperty() const { return m_property != nullptr; }

    // Calls TunnelInit with the texts as NUL-terminated UTF-8; false when it is not bound.
    bool init(const InitTexts &texts) const;
    // A copy of the text TunnelProperty gives for key; none when it is not
    // bound, gives no text, or gives one that is not valid UTF-8 within the cap.
    std::optional<QString> property(const QString &key) const;

private:
    using InitFunction = void (*)(const char *, const char *, const char *, const char *, const char *);
    using PropertyFunction = const char *(*)(const char *);

    InitFunction m_init = nullptr;
    PropertyFunction m_property = nullptr;
};

} // namespace zatra
