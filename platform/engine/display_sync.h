#pragma once

#include <QGuiApplication>
#include <xcb/xcb.h>

#include <cstdlib>

#include <dlfcn.h>

namespace engine {

// For start-up measurements only: an X server request whose answer comes once
// the server has carried out every request the application sent before it,
// so a frame flushed earlier is then on the screen, where the user sees it.
// Empty without an X11 connection. libxcb is the platform plugin's, looked up
// rather than linked. The answer may be awaited on another thread, never
// after the application object is gone.
class DisplayProbe {
public:
    static DisplayProbe send()
    {
        DisplayProbe probe;
        auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        probe.m_connection = x11 ? x11->connection() : nullptr;
        if (!probe.m_connection || !functions().ask || !functions().answer) {
            probe.m_connection = nullptr;
            return probe;
        }
        probe.m_cookie = functions().ask(probe.m_connection);
        xcb_flush_fn flush = functions().flush;
        if (flush) flush(probe.m_connection);
        return probe;
    }

    void await() const
    {
        if (m_connection) std::free(functions().answer(m_connection, m_cookie, nullptr));
    }

private:
    using xcb_flush_fn = decltype(&xcb_flush);
    struct Functions {
        decltype(&xcb_get_input_focus) ask = nullptr;
        decltype(&xcb_get_input_focus_reply) answer = nullptr;
        xcb_flush_fn flush = nullptr;
    };
    static const Functions &functions()
    {
        static const Functions found = [] {
            Functions f;
            if (void *xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_NOLOAD)) {
                f.ask = reinterpret_cast<decltype(f.ask)>(dlsym(xcb, "xcb_get_input_focus"));
                f.answer = reinterpret_cast<decltype(f.answer)>(dlsym(xcb, "xcb_get_input_focus_reply"));
                f.flush = reinterpret_cast<xcb_flush_fn>(dlsym(xcb, "xcb_flush"));
            }
            return f;
        }();
        return found;
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_get_input_focus_cookie_t m_cookie{};
};

} // namespace engine
