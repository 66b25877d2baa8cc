#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct Point {
    int x = 0;
    int y = 0;

    bool operator==(const Point&) const = default;
};

/// The right and the bottom edge lie just outside.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return Width() <= 0 || Height() <= 0; }
    bool Contains(Point point) const {
        return point.x >= left && point.x < right && point.y >= top && point.y < bottom;
    }
    bool operator==(const Rect&) const = default;
};

/// 0xRRGGBB.
using Color = std::uint32_t;

struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<Color> pixels;  ///< Row by row, from the top.
};

struct TextStyle {
    const char* face = "";  ///< The system puts another in the place of one that it lacks.
    int points = 0;
    Color color = 0;
};

/// Paints a window's client area. What was painted reaches the screen when the context is destroyed, which must be
/// before its window is. Texts are UTF-8, and their background stays as it is.
class PaintContext {
public:
    virtual ~PaintContext() = default;

    virtual void FillRect(const Rect& area, Color color) = 0;
    virtual void StretchBlt(const Rect& area, const Bitmap& image) = 0;
    virtual void TextOut(Point topLeft, const std::string& text, const TextStyle& style) = 0;
    /// Centred lines from the top of the area down. A line that is wider than the area is broken.
    virtual void DrawTextA(const Rect& area, const std::string& text, const TextStyle& style) = 0;
};

struct WindowMessage {
    enum Kind { None, Paint, MouseMove, KillFocus, DisplayLost };

    Kind kind = None;
    Point point{};  ///< Of MouseMove, in the client area.
};

/// A window without a frame, above all others. It starts hidden, at 0, 0 with size 0 x 0, and closes when it is
/// destroyed. Only the thread that made it may use it, and that thread must have SIGPIPE blocked. Once the display is
/// lost every operation does nothing.
class Window {
public:
    virtual ~Window() = default;

    /// The part of the screen that the desktop's panels leave free.
    virtual Rect GetWorkArea() = 0;
    virtual Rect GetClientRect() const = 0;

    /// Shows the window, as soon as it has a size, and gives it the focus.
    virtual void ShowWindow() = 0;
    virtual void MoveWindow(const Rect& place) = 0;
    /// Asks for a Paint message.
    virtual void InvalidateRect() = 0;
    virtual std::unique_ptr<PaintContext> BeginPaint() = 0;

    /// Waits at most that long. None may also come earlier.
    virtual WindowMessage GetMessage(std::chrono::milliseconds timeout) = 0;
};

/// Whether the process was told of a display. That one may still be out of reach.
bool HasDisplay();

/// Null when there is no display, or the window module or one of its libraries is not installed.
std::unique_ptr<Window> CreateWindowEx();

}  // namespace platform
