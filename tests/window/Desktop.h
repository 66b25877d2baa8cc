#pragma once

#include <xcb/xcb.h>

#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/Window.h"
#include "window/Child.h"

namespace velto::test {

/// An X server of 800 x 600 pixels that $DISPLAY names, and a user in front of it.
class Desktop {
public:
    /// What the server told of one window.
    struct Notice {
        std::vector<platform::Rect> places;
        bool destroyed = false;
    };

    explicit Desktop(int depth = 24);
    ~Desktop() { xcb_disconnect(connection_); }

    /// Every window that another program has made so far.
    const std::map<xcb_window_t, Notice>& Notices();
    /// Waits until a window has been at that place.
    std::optional<xcb_window_t> AwaitWindowAt(const platform::Rect& place);
    bool AwaitDestroyed(xcb_window_t window);
    /// With $VELTO_SCREENSHOTS naming a folder, the picture is also kept there as NAME.ppm.
    platform::Bitmap Screenshot(const platform::Rect& area, const std::string& name);

    /// A window of the user's own, in the top left corner.
    xcb_window_t OpenWindow();
    xcb_window_t Focused();
    void Focus(xcb_window_t window);
    void MoveMouse(platform::Point to);
    void Click(xcb_window_t window);
    void Destroy(xcb_window_t window);
    void SetRootProperty(std::string_view name, const std::vector<std::uint32_t>& numbers);
    void Crash() { server_->Kill(); }

private:
    void Await(xcb_void_cookie_t request);
    void Record(const xcb_generic_event_t& event);

    int depth_;
    std::optional<Child> server_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    std::map<xcb_window_t, Notice> notices_;
};

}  // namespace velto::test
