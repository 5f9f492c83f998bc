#pragma once

#include <xcb/xcb.h>

#include <cstdlib>

namespace kelo {
namespace test {

// Another client of the display that owns the compositor selection while it lives, as a
// compositing manager does: the program's windows take the display for a composited one.
class CompositorStandIn {
public:
    CompositorStandIn() {
        m_c = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        const xcb_window_t window = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const char name[] = "_NET_WM_CM_S0";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, sizeof(name) - 1, name), nullptr);
        xcb_set_selection_owner(m_c, window, atom->atom, XCB_CURRENT_TIME);
        std::free(atom);
        xcb_flush(m_c);
    }
    ~CompositorStandIn() { xcb_disconnect(m_c); }
    CompositorStandIn(const CompositorStandIn&) = delete;
    CompositorStandIn& operator=(const CompositorStandIn&) = delete;

private:
    xcb_connection_t* m_c = nullptr;
};

} // namespace test
} // namespace kelo
