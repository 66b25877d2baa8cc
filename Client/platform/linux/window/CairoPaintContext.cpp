#include "platform/linux/window/CairoPaintContext.h"

namespace platform {
namespace {

/// Lends Cairo the pixels. It writes to them only when they are its target.
Owned<cairo_surface_t, cairo_surface_destroy> SurfaceOver(const Bitmap& image) {
    auto* bytes = reinterpret_cast<unsigned char*>(const_cast<Color*>(image.pixels.data()));
    return Owned<cairo_surface_t, cairo_surface_destroy>(cairo_image_surface_create_for_data(
        bytes, CAIRO_FORMAT_RGB24, image.width, image.height, image.width * static_cast<int>(sizeof(Color))));
}

Bitmap BlankPicture(const Rect& area) {
    if (area.IsEmpty()) return {};
    return {area.Width(), area.Height(), std::vector<Color>(area.Width() * area.Height())};
}

}  // namespace

CairoPaintContext::CairoPaintContext(const Rect& client, std::function<void(const Bitmap&)> present)
    : present_(std::move(present)), picture_(BlankPicture(client)), cairo_(cairo_create(SurfaceOver(picture_).get())) {}

CairoPaintContext::~CairoPaintContext() {
    cairo_surface_flush(cairo_get_target(cairo_.get()));
    present_(picture_);
}

void CairoPaintContext::SetColor(Color color) {
    const auto part = [color](int shift) { return (color >> shift & 0xFF) / 255.0; };
    cairo_set_source_rgb(cairo_.get(), part(16), part(8), part(0));
}

void CairoPaintContext::FillRect(const Rect& area, Color color) {
    SetColor(color);
    cairo_rectangle(cairo_.get(), area.left, area.top, area.Width(), area.Height());
    cairo_fill(cairo_.get());
}

void CairoPaintContext::StretchBlt(const Rect& area, const Bitmap& image) {
    if (area.IsEmpty() || image.pixels.empty()) return;
    cairo_t* cairo = cairo_.get();
    cairo_save(cairo);
    cairo_translate(cairo, area.left, area.top);
    cairo_scale(cairo, static_cast<double>(area.Width()) / image.width,
                static_cast<double>(area.Height()) / image.height);
    cairo_set_source_surface(cairo, SurfaceOver(image).get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cairo), CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(cairo_get_source(cairo), CAIRO_EXTEND_PAD);
    cairo_rectangle(cairo, 0, 0, image.width, image.height);
    cairo_fill(cairo);
    cairo_restore(cairo);
}

CairoPaintContext::Layout CairoPaintContext::LayOut(const std::string& text, const TextStyle& style) {
    const Owned<PangoFontDescription, pango_font_description_free> font(pango_font_description_new());
    // Left to itself, Fontconfig replaces a missing display face with any "fantasy" font, which may be all dingbats.
    pango_font_description_set_family(font.get(), (std::string(style.face) + ",sans-serif").c_str());
    pango_font_description_set_size(font.get(), style.points * PANGO_SCALE);

    Layout layout(pango_cairo_create_layout(cairo_.get()));
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), text.c_str(), -1);
    return layout;
}

void CairoPaintContext::Show(const Layout& layout, Point topLeft, Color color) {
    SetColor(color);
    cairo_move_to(cairo_.get(), topLeft.x, topLeft.y);
    pango_cairo_show_layout(cairo_.get(), layout.get());
}

void CairoPaintContext::TextOut(Point topLeft, const std::string& text, const TextStyle& style) {
    const Layout layout = LayOut(text, style);
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    Show(layout, topLeft, style.color);
}

void CairoPaintContext::DrawTextA(const Rect& area, const std::string& text, const TextStyle& style) {
    if (area.IsEmpty()) return;
    const Layout layout = LayOut(text, style);
    pango_layout_set_width(layout.get(), area.Width() * PANGO_SCALE);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
    Show(layout, {area.left, area.top}, style.color);
}

}  // namespace platform
