#pragma once

#include "platform/Window.h"
#include "platform/linux/window/X11Display.h"

namespace platform {

/// The window manager has no say in this window, or it would frame it and keep it from sliding over the screen's edge.
/// So the window takes the focus itself, when it appears and when it is clicked, and gives it back.
class X11Window final : public Window {
public:
    explicit X11Window(std::unique_ptr<X11Display> display);
    ~X11Window() override;

    Rect GetWorkArea() override { return display_->WorkArea(); }
    Rect GetClientRect() const override { return {0, 0, place_.Width(), place_.Height()}; }
    void ShowWindow() override;
    void MoveWindow(const Rect& place) override;
    void InvalidateRect() override { needsPaint_ = true; }
    std::unique_ptr<PaintContext> BeginPaint() override;
    WindowMessage GetMessage(std::chrono::milliseconds timeout) override;

private:
    void MapOrUnmap();
    void TakeFocus();
    void GiveFocusBack();
    WindowMessage Translate(const xcb_generic_event_t& event);

    std::unique_ptr<X11Display> display_;
    xcb_connection_t* connection_;
    xcb_window_t id_;
    xcb_gcontext_t graphics_;
    xcb_window_t focusedBefore_ = XCB_NONE;
    Rect place_;
    bool shown_ = false;
    bool mapped_ = false;
    bool needsPaint_ = false;
};

}  // namespace platform
