#include "tray_embed_watch.h"

#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>

namespace {

// A reply of the X library, freed when it goes.
template <typename T> struct Reply {
    T* p = nullptr;
    explicit Reply(T* reply) : p(reply) {}
    ~Reply() { std::free(p); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
};

} // namespace

TrayEmbedWatch::~TrayEmbedWatch() {
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool TrayEmbedWatch::Open(const std::string& display, std::string* error) {
    int screenNumber = 0;
    m_connection = xcb_connect(display.c_str(), &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        if (error)
            *error = "cannot connect to the X display " + display;
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0) {
        if (error)
            *error = "the X display has no screen";
        return false;
    }
    m_root = screens.data->root;

    const char* name = "_NET_WM_PID";
    Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        m_connection,
        xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    if (!atom.p) {
        if (error)
            *error = "the X server does not name _NET_WM_PID";
        return false;
    }
    m_pidAtom = atom.p->atom;

    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_generic_error_t* failure = xcb_request_check(
        m_connection,
        xcb_change_window_attributes_checked(m_connection, m_root, XCB_CW_EVENT_MASK, &mask));
    if (failure) {
        std::free(failure);
        if (error)
            *error = "cannot watch the root window";
        return false;
    }
    return true;
}

void TrayEmbedWatch::Drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
        std::free(event);
}

pid_t TrayEmbedWatch::WindowPid(unsigned window) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    if (!reply.p || reply.p->format != 32 || xcb_get_property_value_length(reply.p) < 4)
        return 0;
    return static_cast<pid_t>(*static_cast<std::uint32_t*>(xcb_get_property_value(reply.p)));
}

std::optional<TrayEmbedWatch::Clock::time_point>
TrayEmbedWatch::WaitEmbedded(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    const int fd = xcb_get_file_descriptor(m_connection);
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            const Clock::time_point seen = Clock::now();
            const bool reparent = (event->response_type & 0x7f) == XCB_REPARENT_NOTIFY;
            xcb_reparent_notify_event_t reparented{};
            if (reparent)
                reparented = *reinterpret_cast<xcb_reparent_notify_event_t*>(event);
            std::free(event);
            if (reparent && reparented.parent != m_root && WindowPid(reparented.window) == pid)
                return seen;
        }
        if (xcb_connection_has_error(m_connection))
            return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
            return std::nullopt;
    }
}
