/*
 * Runs a virtual X server as a child process and acts on it through a connection of its own. The
 * constructor leaves DISPLAY set, so programs started afterwards find this server. Moves and
 * destructions of top-level windows arrive as events, which pile up until Notices reads them into
 * a history for each window; the waiting methods call it over and over. Requests that change
 * something end in Await, so their effect is in place when the method returns.
 */
#include "window/Desktop.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/Text.h"
#include "platform/linux/window/Owned.h"
#include "support/Sandbox.h"

namespace velto::test {
namespace {

// xcb hands out replies, errors and events in malloc'd memory that the caller must free.
template <class T>
using Reply = platform::Owned<T, std::free>;

// Gives 0xRRGGBB. At 16 bits, red and blue have 5 bits and green 6, each stretched to 0..255, so
// 0xF800 becomes 0xFF0000. Otherwise a pixel takes four bytes, and the fourth, which is padding,
// is not copied.
platform::Color ColorOf(const std::uint8_t* pixel, int depth) {
    std::uint32_t value = 0;
    std::memcpy(&value, pixel, depth == 16 ? 2 : 3);
    if (depth != 16) return value;
    return (value >> 11) * 255 / 31 << 16 | (value >> 5 & 63) * 255 / 63 << 8 | (value & 31) * 255 / 31;
}

void Keep(const platform::Bitmap& picture, const std::filesystem::path& file) {
    std::string bytes = Format("P6 %d %d 255\n", picture.width, picture.height);
    for (const platform::Color color : picture.pixels) {
        for (const int shift : {16, 8, 0}) bytes += static_cast<char>(color >> shift);
    }
    WriteFile(file, bytes);
}

}  // namespace

Desktop::Desktop(int depth) : depth_(depth) {
    // Servers of other tests have the same number. So this one makes no lock or socket file, listens only in this
    // network namespace, and compiles its key map in a folder of this mount namespace.
    mount("tmpfs", "/var/lib/xkb", "tmpfs", 0, nullptr);
    server_.emplace(std::vector<std::string>{"Xvfb", ":77", "-nolock", "-nolisten", "unix", "-displayfd", "1",
                                             "-screen", "0", Format("800x600x%d", depth)});
    // The server writes its display number once it is ready, so this line is the signal that
    // connecting can succeed.
    server_->ReadLine();
    setenv("DISPLAY", ":77", 1);
    connection_ = xcb_connect(nullptr, nullptr);
    // xcb_connect gives an object even when it fails, so the error has to be asked for.
    if (xcb_connection_has_error(connection_) != 0) throw std::runtime_error("no X server: " + server_->Errors());

    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Confirmed before a test can start another program, so no window's first moves are missed.
    Await(xcb_change_window_attributes_checked(connection_, root_, XCB_CW_EVENT_MASK, &events));
}

void Desktop::Await(xcb_void_cookie_t request) {
    // A round trip: null when the server has carried out the request, otherwise an error, which
    // fails the test without stopping it.
    EXPECT_FALSE(Reply<xcb_generic_error_t>(xcb_request_check(connection_, request)));
}

void Desktop::Record(const xcb_generic_event_t& event) {
    // An entry appears with the first move or the destruction, so a window that was merely created
    // is not in the map. Events sent by a program carry an extra bit in response_type and match
    // neither case.
    if (event.response_type == XCB_CONFIGURE_NOTIFY) {
        const auto& moved = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        Notice& notice = notices_[moved.window];
        notice.places.push_back({moved.x, moved.y, moved.x + moved.width, moved.y + moved.height});
    } else if (event.response_type == XCB_DESTROY_NOTIFY) {
        notices_[reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window].destroyed = true;
    }
}

const std::map<xcb_window_t, Desktop::Notice>& Desktop::Notices() {
    while (const Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) Record(*event);
    // This is the live map: references into it stay valid, and later calls add to what they show.
    return notices_;
}

// Searches the whole history, so a window that has since moved on is still found. Empty when the
// wait runs out.
std::optional<xcb_window_t> Desktop::AwaitWindowAt(const platform::Rect& place) {
    std::optional<xcb_window_t> found;
    Eventually([&] {
        for (const auto& [window, notice] : Notices()) {
            if (std::ranges::count(notice.places, place) > 0) found = window;
        }
        return found.has_value();
    });
    return found;
}

bool Desktop::AwaitDestroyed(xcb_window_t window) {
    // Throws for a window that has no entry yet.
    return Eventually([&] { return Notices().at(window).destroyed; });
}

platform::Bitmap Desktop::Screenshot(const platform::Rect& area, const std::string& name) {
    const auto request = xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, area.left, area.top, area.Width(),
                                       area.Height(), ~0U);
    const Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(connection_, request, nullptr));
    if (!reply) throw std::runtime_error("no screenshot");

    platform::Bitmap picture{area.Width(), area.Height(), {}};
    // Rows may be padded: 181 pixels of 2 bytes are 362, but take 364 when rows end on 32 bits.
    const int stride = xcb_get_image_data_length(reply.get()) / picture.height;
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = xcb_get_image_data(reply.get()) + y * stride;
        for (int x = 0; x < picture.width; ++x)
            picture.pixels.push_back(ColorOf(row + x * (depth_ == 16 ? 2 : 4), depth_));
    }
    if (const char* folder = std::getenv("VELTO_SCREENSHOTS"))
        Keep(picture, std::filesystem::path(folder) / (name + ".ppm"));
    return picture;
}

xcb_window_t Desktop::OpenWindow() {
    const xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    // Only a window that is mapped can take the focus, so Focus may follow this at once.
    Await(xcb_map_window_checked(connection_, window));
    return window;
}

xcb_window_t Desktop::Focused() {
    const Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return reply ? reply->focus : xcb_window_t{XCB_NONE};
}

void Desktop::Focus(xcb_window_t window) {
    Await(xcb_set_input_focus_checked(connection_, XCB_INPUT_FOCUS_NONE, window, XCB_CURRENT_TIME));
}

void Desktop::MoveMouse(platform::Point to) {
    Await(xcb_warp_pointer_checked(connection_, XCB_NONE, root_, 0, 0, 0, 0, to.x, to.y));
}

void Desktop::Click(xcb_window_t window) {
    // Only the event is sent; the pointer stays where it is.
    xcb_button_press_event_t press{};
    press.response_type = XCB_BUTTON_PRESS;
    press.event = window;
    Await(xcb_send_event_checked(connection_, 0, window, XCB_EVENT_MASK_BUTTON_PRESS, reinterpret_cast<char*>(&press)));
}

void Desktop::Destroy(xcb_window_t window) {
    Await(xcb_destroy_window_checked(connection_, window));
}

void Desktop::SetRootProperty(std::string_view name, const std::vector<std::uint32_t>& numbers) {
    // The 0 has the server make the atom if it does not exist yet.
    const Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, name.size(), name.data()), nullptr));
    Await(xcb_change_property_checked(connection_, XCB_PROP_MODE_REPLACE, root_, atom->atom, XCB_ATOM_CARDINAL, 32,
                                      numbers.size(), numbers.data()));
}

}  // namespace velto::test
