#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/Window.h"

namespace velto {

/// A notice that slides up in the lower right corner of the work area, holds, and slides away. Once the mouse has moved
/// over it, it holds until it loses the focus. Only the thread that made it may use it.
class CMsgWin {
public:
    /// Loads the skin. The texts are UTF-8 or GBK.
    CMsgWin(const std::string& title, const std::string& text);

    /// Takes a new window, if there is one, and starts the slide-in.
    void CreatePopup(std::unique_ptr<platform::Window> window = platform::CreateWindowEx());
    bool HasWindow() const { return window_ != nullptr; }

    /// Shows the window and handles its messages and timers, until it has slid away or the display is lost.
    void ShowUntilClosed();

private:
    enum TimerId { kSlideInTimer = 10, kSlideOutTimer = 11, kHoldTimer = 12 };

    struct Timer {
        std::chrono::milliseconds period;
        ACE_Time_Value started;

        std::chrono::milliseconds TimeLeft() const;
    };

    void SetTimer(TimerId id, std::chrono::milliseconds period);
    void KillTimer(TimerId id);
    std::chrono::milliseconds TimeToNextTimer() const;
    void RunDueTimers();
    void DispatchMessage(const platform::WindowMessage& message);

    int OnCreate() const;
    void OnTimer(TimerId id);
    void OnPaint();
    void OnMouseMove(platform::Point point);
    void OnKillFocus();

    void SlideIn();
    void SlideOut();
    void MoveToOffset(int height);

    std::optional<platform::Bitmap> skin_;
    bool hovered_ = false;
    bool closed_ = false;
    std::string text_;
    std::string title_;
    int offset_ = 0;  ///< How many pixels of the window are above the work area's bottom.
    std::map<TimerId, Timer> timers_;
    std::unique_ptr<platform::Window> window_;
};

}  // namespace velto
