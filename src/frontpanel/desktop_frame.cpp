/*
 * Asks the X server, through libxcb functions looked up at run time, whether the window manager
 * supports _NET_FRAME_EXTENTS, and recognises the property notifications that carry a new frame.
 * Xcb() resolves the functions once, and Connection() yields Qt's X connection only when all of
 * them were found, so the X calls here run only with a complete table. Atoms() interns the two
 * atom names on its first call and keeps them. DesktopAnnouncesFrames reads the root window's list
 * of supported atoms, and IsFrameAnnouncement compares an incoming event with the frame-extents
 * atom.
 */
#include "frontpanel/desktop_frame.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

#include "platform/loaded_library.h"

namespace {

// The functions of the X client library that the toolkit has loaded; the
// program does not link the library itself. All null where it is not
// loaded (another platform).
struct TXcb {
    decltype(&::xcb_intern_atom) internAtom = nullptr;
    decltype(&::xcb_intern_atom_reply) internAtomReply = nullptr;
    decltype(&::xcb_get_geometry) getGeometry = nullptr;
    decltype(&::xcb_get_geometry_reply) getGeometryReply = nullptr;
    decltype(&::xcb_get_property) getProperty = nullptr;
    decltype(&::xcb_get_property_reply) getPropertyReply = nullptr;
    decltype(&::xcb_get_property_value) propertyValue = nullptr;
    decltype(&::xcb_get_property_value_length) propertyValueLength = nullptr;

    // Connection() requires all eight functions; a table missing any one is treated as having no X
    // at all.
    bool Complete() const
    {
        return internAtom && internAtomReply && getGeometry && getGeometryReply && getProperty && getPropertyReply &&
               propertyValue && propertyValueLength;
    }
};

template <class Fn>
void Find(Fn& fn, const char* name)
{
    fn = LoadedLibraryFunction<Fn>("libxcb.so.1", name);
}

const TXcb& Xcb()
{
    // The lookup runs on first use, and the table is kept for the program's life.
    static const TXcb xcb = [] {
        TXcb f;
        Find(f.internAtom, "xcb_intern_atom");
        Find(f.internAtomReply, "xcb_intern_atom_reply");
        Find(f.getGeometry, "xcb_get_geometry");
        Find(f.getGeometryReply, "xcb_get_geometry_reply");
        Find(f.getProperty, "xcb_get_property");
        Find(f.getPropertyReply, "xcb_get_property_reply");
        Find(f.propertyValue, "xcb_get_property_value");
        Find(f.propertyValueLength, "xcb_get_property_value_length");
        return f;
    }();
    return xcb;
}

// The program's connection to the X server; null on another platform.
xcb_connection_t* Connection()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 && Xcb().Complete() ? x11->connection() : nullptr;
}

// libxcb allocates each reply for the caller to release with free, which this owner does when it
// goes out of scope.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

struct TAtoms {
    xcb_atom_t frameExtents = XCB_ATOM_NONE;
    xcb_atom_t supported = XCB_ATOM_NONE;
};

// The toolkit keeps its one connection for the program's life, and the
// server keeps an atom for as long as it runs.
const TAtoms& Atoms()
{
    static const TAtoms atoms = [] {
        TAtoms a;
        xcb_connection_t* c = Connection();
        // With no connection at the first call, both atoms stay XCB_ATOM_NONE for good, because
        // the result is static.
        if (!c)
            return a;
        const TXcb& x = Xcb();
        const auto intern = [&](const char* name) {
            return x.internAtom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
        };
        // Both requests go out before either reply is awaited, so the two lookups share one wait.
        // Because only_if_exists is 0, the server creates an atom it does not yet know.
        const xcb_intern_atom_cookie_t extents = intern("_NET_FRAME_EXTENTS");
        const xcb_intern_atom_cookie_t supported = intern("_NET_SUPPORTED");
        Reply<xcb_intern_atom_reply_t> r(x.internAtomReply(c, extents, nullptr), &std::free);
        if (r)
            a.frameExtents = r->atom;
        r.reset(x.internAtomReply(c, supported, nullptr));
        if (r)
            a.supported = r->atom;
        return a;
    }();
    return atoms;
}

}   // namespace

bool DesktopAnnouncesFrames(const QWidget* window)
{
    xcb_connection_t* c = Connection();
    // A widget that has no native window yet has id 0 and gets false.
    const WId id = window->internalWinId();
    if (!c || id == 0 || Atoms().frameExtents == XCB_ATOM_NONE || Atoms().supported == XCB_ATOM_NONE)
        return false;
    const TXcb& x = Xcb();
    const auto w = static_cast<xcb_window_t>(id);
    // The geometry is asked for only to learn the window's root.
    Reply<xcb_get_geometry_reply_t> geometry(x.getGeometryReply(c, x.getGeometry(c, w), nullptr), &std::free);
    if (!geometry)
        return false;
    // The window manager lists what it supports on the root window.
    Reply<xcb_get_property_reply_t> list(
        x.getPropertyReply(c, x.getProperty(c, 0, geometry->root, Atoms().supported, XCB_ATOM_ATOM, 0, 4096), nullptr),
        &std::free);
    // At most 4096 32-bit units are read, that is 4096 atoms. A list in any other format is not
    // read as atoms.
    if (!list || list->format != 32)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(x.propertyValue(list.get()));
    // The value length is in bytes, so dividing by 4 gives the atom count: 12 bytes are 3 atoms.
    const auto* end = atoms + x.propertyValueLength(list.get()) / 4;
    return std::find(atoms, end, Atoms().frameExtents) != end;
}

bool IsFrameAnnouncement(const QByteArray& eventType, const void* message, WId window)
{
    if (window == 0 || eventType != "xcb_generic_event_t")
        return false;
    const auto* e = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client; masking it lets a sent PropertyNotify
    // count too.
    if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* p = static_cast<const xcb_property_notify_event_t*>(message);
    // A deleted property or a change on another window does not count. The NONE check stops an
    // event from matching when interning left frameExtents as XCB_ATOM_NONE.
    return p->window == window && p->state == XCB_PROPERTY_NEW_VALUE && p->atom != XCB_ATOM_NONE &&
           p->atom == Atoms().frameExtents;
}
