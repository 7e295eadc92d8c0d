#include "app/display_connection.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QString>
#include <atomic>
#include <qpa/qplatformnativeinterface.h>

#include "platform/loaded_library.h"

struct wl_display;

namespace {

// The program itself links neither the X nor the Wayland client library: it
// asks whichever one the toolkit has loaded for the display in use.
template <class Fn>
Fn CachedFunction(std::atomic<Fn>& cache, const char* library, const char* name)
{
    Fn fn = cache.load();
    if (!fn) {
        fn = LoadedLibraryFunction<Fn>(library, name);
        cache.store(fn);
    }
    return fn;
}

using XcbHasError = int (*)(xcb_connection_t*);
using WaylandGetError = int (*)(wl_display*);
std::atomic<XcbHasError> g_xcbHasError{nullptr};
std::atomic<WaylandGetError> g_waylandGetError{nullptr};

}   // namespace

bool DisplayConnectionFailed()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return false;
    if (auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>()) {
        xcb_connection_t* connection = x11->connection();
        const XcbHasError hasError = CachedFunction(g_xcbHasError, "libxcb.so.1", "xcb_connection_has_error");
        return connection && hasError && hasError(connection) != 0;
    }
    // The Wayland plugins ("wayland", "wayland-egl", ...) hand out their
    // display only through the platform's native interface.
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return false;
    QPlatformNativeInterface* native = app->platformNativeInterface();
    auto* display = native ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
    const WaylandGetError getError = CachedFunction(g_waylandGetError, "libwayland-client.so.0",
                                                    "wl_display_get_error");
    return display && getError && getError(display) != 0;
}
