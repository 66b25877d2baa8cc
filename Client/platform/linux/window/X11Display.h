#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <span>
#include <string_view>

#include "platform/Window.h"
#include "platform/linux/window/Owned.h"

namespace platform {

template <class T>
using XcbReply = Owned<T, std::free>;

/// A connection of our own to the X server. It is XCB's rather than Xlib's, whose error handlers belong to the whole
/// process and end it by default: here an error is an event, and a broken connection only fails every later call.
class X11Display {
public:
    /// Null when the server cannot be reached or its screen is not true colour.
    static std::unique_ptr<X11Display> Open();

    xcb_connection_t* Connection() const { return connection_.get(); }
    xcb_window_t Root() const { return screen_->root; }

    Rect WorkArea() const;
    /// XCB_NONE when the server does not answer.
    xcb_window_t FocusedWindow() const;
    /// Puts the image at the window's top left corner.
    void PutImage(xcb_window_t window, xcb_gcontext_t context, const Bitmap& image) const;

private:
    X11Display() = default;

    bool Connect();
    bool FindPixelFormat();
    xcb_atom_t Atom(std::string_view name) const;
    std::vector<std::uint32_t> RootNumbers(xcb_atom_t property) const;
    void EncodeRow(std::span<const Color> row, std::uint8_t* out) const;

    Owned<xcb_connection_t, xcb_disconnect> connection_;
    // These point into the connection's set-up.
    const xcb_setup_t* setup_ = nullptr;
    const xcb_screen_t* screen_ = nullptr;
    const xcb_visualtype_t* visual_ = nullptr;
    const xcb_format_t* format_ = nullptr;
    xcb_atom_t workAreas_ = XCB_NONE;
    xcb_atom_t currentDesktop_ = XCB_NONE;
};

}  // namespace platform
