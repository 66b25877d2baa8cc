#pragma once

#include <pango/pangocairo.h>

#include <functional>

#include "platform/Window.h"
#include "platform/linux/window/Owned.h"

namespace platform {

/// Paints in memory and hands over the finished picture, so that nothing flickers and Cairo never meets a broken
/// connection.
class CairoPaintContext final : public PaintContext {
public:
    CairoPaintContext(const Rect& client, std::function<void(const Bitmap&)> present);
    ~CairoPaintContext() override;

    void FillRect(const Rect& area, Color color) override;
    void StretchBlt(const Rect& area, const Bitmap& image) override;
    void TextOut(Point topLeft, const std::string& text, const TextStyle& style) override;
    void DrawTextA(const Rect& area, const std::string& text, const TextStyle& style) override;

private:
    using Layout = Owned<PangoLayout, g_object_unref>;

    void SetColor(Color color);
    Layout LayOut(const std::string& text, const TextStyle& style);
    void Show(const Layout& layout, Point topLeft, Color color);

    std::function<void(const Bitmap&)> present_;
    Bitmap picture_;
    Owned<cairo_t, cairo_destroy> cairo_;
};

}  // namespace platform
