#include "platform/linux/window/X11Window.h"

#include <poll.h>

#include <array>

#include "platform/linux/window/CairoPaintContext.h"

namespace platform {
namespace {

constexpr std::uint32_t kEvents =
    XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE;
constexpr std::uint8_t kSentByClientFlag = 0x80;

/// A grab only borrows the keyboard, and the pointer's own comings and goings are no change of the focus.
bool IsFocusLoss(const xcb_focus_out_event_t& event) {
    return event.mode != XCB_NOTIFY_MODE_GRAB && event.mode != XCB_NOTIFY_MODE_UNGRAB &&
           event.detail != XCB_NOTIFY_DETAIL_POINTER;
}

}  // namespace

X11Window::X11Window(std::unique_ptr<X11Display> display)
    : display_(std::move(display)),
      connection_(display_->Connection()),
      id_(xcb_generate_id(connection_)),
      graphics_(xcb_generate_id(connection_)) {
    const std::array<std::uint32_t, 2> attributes{1, kEvents};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id_, display_->Root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                      attributes.data());
    xcb_create_gc(connection_, graphics_, id_, 0, nullptr);
}

// The server destroys the window with the connection.
X11Window::~X11Window() {
    GiveFocusBack();
}

void X11Window::ShowWindow() {
    shown_ = true;
    MapOrUnmap();
}

void X11Window::MoveWindow(const Rect& place) {
    place_ = place;
    if (!place.IsEmpty()) {
        const std::array<std::int32_t, 4> values{place.left, place.top, place.Width(), place.Height()};
        xcb_configure_window(
            connection_, id_,
            XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
            values.data());
    }
    MapOrUnmap();
}

// X has no windows without a size, so such a window is taken off the screen.
void X11Window::MapOrUnmap() {
    const bool visible = shown_ && !place_.IsEmpty();
    if (visible == mapped_) return;
    mapped_ = visible;
    if (visible) {
        xcb_map_window(connection_, id_);
        TakeFocus();
    } else {
        GiveFocusBack();
        xcb_unmap_window(connection_, id_);
    }
}

void X11Window::TakeFocus() {
    const xcb_window_t focused = display_->FocusedWindow();
    if (focused == id_) return;
    focusedBefore_ = focused;
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, id_, XCB_CURRENT_TIME);
}

void X11Window::GiveFocusBack() {
    if (display_->FocusedWindow() != id_) return;
    // Waited for, as the connection may be closed next. It fails when that window has gone meanwhile.
    const auto request =
        xcb_set_input_focus_checked(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, focusedBefore_, XCB_CURRENT_TIME);
    const XcbReply<xcb_generic_error_t> ignored(xcb_request_check(connection_, request));
}

std::unique_ptr<PaintContext> X11Window::BeginPaint() {
    needsPaint_ = false;
    return std::make_unique<CairoPaintContext>(
        GetClientRect(), [this](const Bitmap& image) { display_->PutImage(id_, graphics_, image); });
}

WindowMessage X11Window::GetMessage(std::chrono::milliseconds timeout) {
    xcb_flush(connection_);
    while (const XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
        const WindowMessage message = Translate(*event);
        if (message.kind != WindowMessage::None) return message;
    }
    if (xcb_connection_has_error(connection_) != 0) return {WindowMessage::DisplayLost};
    if (needsPaint_ && mapped_) return {WindowMessage::Paint};

    pollfd server{xcb_get_file_descriptor(connection_), POLLIN, 0};
    poll(&server, 1, static_cast<int>(timeout.count()));
    return {};
}

WindowMessage X11Window::Translate(const xcb_generic_event_t& event) {
    switch (event.response_type & ~kSentByClientFlag) {
        case XCB_EXPOSE:
            needsPaint_ = true;
            return {};
        case XCB_BUTTON_PRESS:
            TakeFocus();
            xcb_flush(connection_);
            return {};
        case XCB_MOTION_NOTIFY: {
            const auto& motion = reinterpret_cast<const xcb_motion_notify_event_t&>(event);
            return {WindowMessage::MouseMove, {motion.event_x, motion.event_y}};
        }
        case XCB_FOCUS_OUT:
            if (!IsFocusLoss(reinterpret_cast<const xcb_focus_out_event_t&>(event))) return {};
            return {WindowMessage::KillFocus};
        default:
            return {};  // Errors too: none of them is worth more than a frame that was not drawn.
    }
}

}  // namespace platform
