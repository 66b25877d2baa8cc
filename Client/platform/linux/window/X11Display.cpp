#include "platform/linux/window/X11Display.h"

#include <bit>
#include <mutex>

namespace platform {
namespace {

constexpr std::uint32_t kMaxPropertyNumbers = 1024;

/// Spreads 8 bits of one colour over the bits that a pixel has for it.
std::uint32_t ScaleToMask(Color color, int shift, std::uint32_t mask) {
    const int lowest = std::countr_zero(mask);
    return (color >> shift & 0xFF) * (mask >> lowest) / 0xFF << lowest;
}

/// One at a time: the library that reads the user's X authority file keeps its name in a static buffer.
xcb_connection_t* ConnectToServer(int& screenNumber) {
    static std::mutex lock;
    const std::lock_guard guard(lock);
    return xcb_connect(nullptr, &screenNumber);
}

}  // namespace

std::unique_ptr<X11Display> X11Display::Open() {
    std::unique_ptr<X11Display> display(new X11Display);
    if (!display->Connect() || !display->FindPixelFormat()) return nullptr;
    display->workAreas_ = display->Atom("_NET_WORKAREA");
    display->currentDesktop_ = display->Atom("_NET_CURRENT_DESKTOP");
    return display;
}

bool X11Display::Connect() {
    int screenNumber = 0;
    connection_.reset(ConnectToServer(screenNumber));
    if (xcb_connection_has_error(Connection()) != 0) return false;

    setup_ = xcb_get_setup(Connection());
    for (auto screen = xcb_setup_roots_iterator(setup_); screen.rem > 0; xcb_screen_next(&screen)) {
        if (screenNumber-- == 0) screen_ = screen.data;
    }
    return screen_ != nullptr;
}

bool X11Display::FindPixelFormat() {
    for (auto depth = xcb_screen_allowed_depths_iterator(screen_); depth.rem > 0; xcb_depth_next(&depth)) {
        for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem > 0; xcb_visualtype_next(&visual)) {
            if (visual.data->visual_id == screen_->root_visual) visual_ = visual.data;
        }
    }
    for (auto format = xcb_setup_pixmap_formats_iterator(setup_); format.rem > 0; xcb_format_next(&format)) {
        if (format.data->depth == screen_->root_depth) format_ = format.data;
    }
    return visual_ != nullptr && visual_->_class == XCB_VISUAL_CLASS_TRUE_COLOR && format_ != nullptr &&
           format_->bits_per_pixel % 8 == 0;
}

xcb_atom_t X11Display::Atom(std::string_view name) const {
    const XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(Connection(), xcb_intern_atom(Connection(), 0, name.size(), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_NONE};
}

std::vector<std::uint32_t> X11Display::RootNumbers(xcb_atom_t property) const {
    const auto request = xcb_get_property(Connection(), 0, Root(), property, XCB_ATOM_CARDINAL, 0, kMaxPropertyNumbers);
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(Connection(), request, nullptr));
    if (!reply || reply->format != 32) return {};
    const auto* numbers = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return {numbers, numbers + reply->value_len};
}

Rect X11Display::WorkArea() const {
    const Rect screen{0, 0, screen_->width_in_pixels, screen_->height_in_pixels};

    // A window manager lists x, y, width and height for each of its desktops.
    const auto areas = RootNumbers(workAreas_);
    const auto desktop = RootNumbers(currentDesktop_);
    const std::size_t first = !desktop.empty() && desktop.front() < areas.size() / 4 ? desktop.front() * 4 : 0;
    if (areas.size() < first + 4) return screen;

    const auto number = [&](std::size_t index) { return static_cast<std::int16_t>(areas[first + index]); };
    const Rect area{number(0), number(1), number(0) + number(2), number(1) + number(3)};
    return area.IsEmpty() ? screen : area;
}

xcb_window_t X11Display::FocusedWindow() const {
    const XcbReply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(Connection(), xcb_get_input_focus(Connection()), nullptr));
    return reply ? reply->focus : xcb_window_t{XCB_NONE};
}

void X11Display::EncodeRow(std::span<const Color> row, std::uint8_t* out) const {
    const int bits = format_->bits_per_pixel;
    const bool lowByteFirst = setup_->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    for (const Color color : row) {
        const std::uint32_t pixel = ScaleToMask(color, 16, visual_->red_mask) |
                                    ScaleToMask(color, 8, visual_->green_mask) |
                                    ScaleToMask(color, 0, visual_->blue_mask);
        for (int shift = 0; shift < bits; shift += 8) *out++ = pixel >> (lowByteFirst ? shift : bits - 8 - shift);
    }
}

void X11Display::PutImage(xcb_window_t window, xcb_gcontext_t context, const Bitmap& image) const {
    const int pad = format_->scanline_pad;
    const std::size_t stride = (image.width * format_->bits_per_pixel + pad - 1) / pad * pad / 8;
    std::vector<std::uint8_t> bytes(stride * image.height);
    for (int y = 0; y < image.height; ++y) {
        EncodeRow(std::span(image.pixels).subspan(y * image.width, image.width), &bytes[y * stride]);
    }
    xcb_put_image(Connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, window, context, image.width, image.height, 0, 0, 0,
                  screen_->root_depth, bytes.size(), bytes.data());
}

}  // namespace platform
