/*
 * Runs the notice in a real host process on a virtual X server and judges it from outside: by the
 * places its window took, its pixels, the focus, and the host's exit status and error output.
 * Files go into the folder first, then comes the Desktop and then the host, because the host takes
 * DISPLAY from the test's environment when it starts. The login answers while the notice goes on
 * by itself, so the checks wait for what they expect.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <thread>

#include "base/Time.h"
#include "support/BmpFile.h"
#include "support/Sandbox.h"
#include "window/Desktop.h"

namespace velto::test {
namespace {

namespace fs = std::filesystem;
using platform::Bitmap;
using platform::Color;
using platform::Rect;
using testing::AllOf;
using testing::ContainsRegex;
using testing::Ge;
using testing::HasSubstr;
using testing::Le;
using testing::Not;

// The notice at rest on the 800 x 600 screen: 181 x 116 pixels, at the right edge and one row
// above the bottom.
constexpr Rect kHeld{619, 483, 800, 599};
// Relative to the notice's own corner, as its pictures are.
constexpr Rect kTitleRows{0, 0, 181, 30};
constexpr Rect kTextRows{0, 30, 181, 116};
constexpr char kRefusalLine[] = "提示: 组名中不能包含空格！\n";

Color At(const Bitmap& picture, int x, int y) {
    return picture.pixels.at(y * picture.width + x);
}

/// The box round the pixels of the text's colour, dark blue, give or take the smoothing of its edges.
Rect InkIn(const Bitmap& picture, const Rect& area) {
    // Starts inside out, so an area without ink gives a negative width and fails the checks on it.
    Rect ink{area.right, area.bottom, area.left, area.top};
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            const Color color = At(picture, x, y);
            // Ink has little red and enough blue: the plain background 0xE8F0F8 drops out by its
            // red, black by its blue.
            if (color >> 16 > 0x70 || (color & 0xFF) < 0x70) continue;
            ink = {std::min(ink.left, x), std::min(ink.top, y), std::max(ink.right, x + 1),
                   std::max(ink.bottom, y + 1)};
        }
    }
    return ink;
}

void ExpectTitleAndCentredText(const Bitmap& picture) {
    const Rect title = InkIn(picture, kTitleRows);
    EXPECT_THAT(title.left, AllOf(Ge(30), Le(33)));
    EXPECT_THAT(title.top, AllOf(Ge(10), Le(16)));
    EXPECT_GE(title.Width(), 20);

    const Rect text = InkIn(picture, kTextRows);
    EXPECT_LE(text.top, 36);
    EXPECT_GE(text.Width(), 100);
    // The margins left and right of the text may differ by 10 pixels at most.
    EXPECT_NEAR(text.left, 181 - text.right, 10);
}

/// Whether the front end has a socket open besides its standard streams.
bool IsConnected(const Child& host) {
    std::error_code ignored;
    return std::ranges::any_of(fs::directory_iterator("/proc/" + std::to_string(host.Id()) + "/fd"),
                               [&](const auto& file) {
                                   // Descriptors 0 to 2 are the channel and the error file that
                                   // Child set up. One that closes between the listing and this
                                   // look gives an empty path instead of an exception.
                                   return std::stoi(file.path().filename()) > 2 &&
                                          fs::read_symlink(file, ignored).string().starts_with("socket:");
                               });
}

/// A front end in a folder of its own, where its skin and its language file go.
class Notice : public testing::Test {
protected:
    Notice() {
        // An earlier Desktop in this process leaves DISPLAY set, and a test without a desktop must
        // not find it.
        unsetenv("DISPLAY");
        fs::remove_all(folder_);
        fs::create_directory(folder_);
        fs::copy_file(NOTICE_HOST, folder_ / "host");
    }

    Child StartHost(const std::string& library = VELTO_LIBRARY) const { return Child({folder_ / "host", library}); }

    void SetTexts(const std::string& title, const std::string& text) const {
        WriteFile(folder_ / "Language.ini", "[OTHER]\r\nPrompt=" + title + "\r\nGroupInValidChar=" + text + "\r\n");
    }

    /// Four light colours, one in each corner.
    void SetSkin() const {
        // BMP rows run from the bottom up, so these first two pixels are the lower corners, yellow
        // and white.
        const std::string pixels =
            LittleEndian(0xFFFF00) + LittleEndian(0xFFFFFF) + LittleEndian(0xFFC0C0) + LittleEndian(0xC0FFC0);
        WriteFile(folder_ / "skins/MSG_WIN.skn",
                  BmpFile{.width = 2, .height = 2, .bits = 32, .pixels = pixels}.Bytes());
    }

    Bitmap PictureOfANotice(const std::string& name, int depth = 24) const {
        // Made before the host, which inherits its DISPLAY, and destroyed after it, so the server
        // outlives the notice.
        Desktop desktop(depth);
        Child host = StartHost();
        EXPECT_EQ(host.Ask("l"), "0");
        EXPECT_TRUE(desktop.AwaitWindowAt(kHeld)) << host.Errors();
        return desktop.Screenshot(kHeld, name);
    }

    const fs::path folder_ = fs::temp_directory_path() / "front end";
};

TEST_F(Notice, SlidesUpInTheCornerHoldsAndSlidesAway) {
    Desktop desktop;
    const xcb_window_t usersWindow = desktop.OpenWindow();
    // Gives the focus a holder, to which it must return when the notice is gone.
    desktop.Focus(usersWindow);
    Child host = StartHost();
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(host.Ask("l"), "0");

    const auto window = desktop.AwaitWindowAt(kHeld);
    ASSERT_TRUE(window) << host.Errors();
    EXPECT_EQ(desktop.Focused(), *window) << "the login has returned, and the notice is still there";
    ASSERT_TRUE(desktop.AwaitDestroyed(*window));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 5560ms);

    std::vector<Rect> expected;
    // Rising, the window has its full height and comes up from below the screen: offset 1 gives
    // {619, 599, 800, 715}, and offset 117 gives kHeld.
    for (int offset = 1; offset <= 117; ++offset) expected.push_back({619, 600 - offset, 800, 716 - offset});
    // Leaving, it shrinks instead, with its bottom fixed at 600, from 116 rows down to 1.
    for (int offset = 116; offset >= 1; --offset) expected.push_back({619, 600 - offset, 800, 600});
    // The whole history is compared, 233 places in order, so a skipped or repeated step fails too.
    EXPECT_EQ(desktop.Notices().at(*window).places, expected);
    EXPECT_EQ(desktop.Focused(), usersWindow);
    EXPECT_EQ(host.Finish(), 0);
    EXPECT_EQ(host.Errors(), "");
}

TEST_F(Notice, KeepsToTheWorkAreaOfTheCurrentDesktop) {
    Desktop desktop;
    // Four numbers for each desktop, and desktop 1 has the second four: x from 50 to 750, y from
    // 20 to 560. The notice keeps the same distances there: 750 - 181 = 569 and 560 - 117 = 443.
    desktop.SetRootProperty("_NET_WORKAREA", {0, 0, 800, 600, 50, 20, 700, 540});
    desktop.SetRootProperty("_NET_CURRENT_DESKTOP", {1});
    Child host = StartHost();
    ASSERT_EQ(host.Ask("l"), "0");
    EXPECT_TRUE(desktop.AwaitWindowAt({569, 443, 750, 559}));
}

TEST_F(Notice, PaintsTheBuiltInGbkTextsAsItDoesTheirUtf8) {
    // No language file exists yet, so these are the texts built into the library.
    const Bitmap builtIn = PictureOfANotice("chinese-plain");
    ExpectTitleAndCentredText(builtIn);
    EXPECT_NEAR(InkIn(builtIn, kTextRows).Width(), 115, 6) << "ten glyphs of 12 pixels; is a Chinese font installed?";
    EXPECT_EQ(At(builtIn, 0, 0), 0xE8F0F8U);
    EXPECT_EQ(At(builtIn, 180, 115), 0xE8F0F8U);

    SetTexts("提示", "组名中不能包含空格！");
    EXPECT_TRUE(PictureOfANotice("chinese-utf8").pixels == builtIn.pixels);
}

TEST_F(Notice, BreaksATextThatIsWiderThanItself) {
    SetTexts("Notice", "The group name must not contain spaces!");
    const Bitmap picture = PictureOfANotice("english-plain");
    ExpectTitleAndCentredText(picture);
    // A single line of this text has less ink than that from top to bottom, so the height shows
    // the break.
    EXPECT_GE(InkIn(picture, kTextRows).Height(), 20);
}

TEST_F(Notice, DoesNotFallBackOnADecorativeFont) {
    SetTexts("Notice", "No spaces, please!");
    const Bitmap usual = PictureOfANotice("english-usual-fonts");

    // On many desktops the first font of this class is one of dingbats; a serif one stands in for it here.
    WriteFile(folder_ / "fonts.conf", R"(<fontconfig>
        <alias><family>Impact</family><default><family>fantasy</family></default></alias>
        <alias><family>fantasy</family><prefer><family>DejaVu Serif</family></prefer></alias>
        <include>/etc/fonts/fonts.conf</include></fontconfig>)");
    // The host inherits this variable. It is unset below for the tests that follow, and the check
    // in between is an EXPECT, which does not leave the function when it fails.
    setenv("FONTCONFIG_FILE", (folder_ / "fonts.conf").c_str(), 1);
    EXPECT_TRUE(PictureOfANotice("english-other-fonts").pixels == usual.pixels);
    unsetenv("FONTCONFIG_FILE");
}

TEST_F(Notice, StretchesTheSkinUnderItsTexts) {
    SetSkin();
    const Bitmap chinese = PictureOfANotice("chinese-skin");
    ExpectTitleAndCentredText(chinese);
    // The 2 x 2 skin is stretched over the whole notice, and each corner still has the pure colour
    // of its pixel.
    EXPECT_EQ(At(chinese, 0, 0), 0xFFC0C0U);
    EXPECT_EQ(At(chinese, 180, 0), 0xC0FFC0U);
    EXPECT_EQ(At(chinese, 0, 115), 0xFFFF00U);
    EXPECT_EQ(At(chinese, 180, 115), 0xFFFFFFU);

    SetTexts("Notice", "The group name must not contain spaces!");
    const Bitmap english = PictureOfANotice("english-skin-16-bits", 16);
    ExpectTitleAndCentredText(english);
    // At 16 bits only these two corners can be compared exactly: 255 survives, but 0xC0, which is
    // 192, does not, as the nearest 5-bit steps read back as 189 and 197.
    EXPECT_EQ(At(english, 0, 115), 0xFFFF00U);
    EXPECT_EQ(At(english, 180, 115), 0xFFFFFFU);
}

TEST_F(Notice, StaysUnderTheMouseUntilItLosesTheFocus) {
    Desktop desktop;
    const xcb_window_t usersWindow = desktop.OpenWindow();
    Child host = StartHost();
    ASSERT_EQ(host.Ask("l"), "0");
    const auto window = desktop.AwaitWindowAt(kHeld);
    ASSERT_TRUE(window);
    // With the focus gone now, the notice can lose it later only after the click has given it
    // back.
    desktop.Focus(usersWindow);

    // The hold begins a tick after the last move, and only from then on does the mouse stop it.
    for (int step = 0; step < 30; ++step) {
        // x runs from 700 to 729 at y 550, inside kHeld throughout.
        desktop.MoveMouse({700 + step, 550});
        std::this_thread::sleep_for(50ms);
    }
    desktop.MoveMouse({50, 50});
    // For two seconds the notice must not move, although the mouse has left it.
    EXPECT_FALSE(Eventually([&] { return desktop.Notices().at(*window).places.back() != kHeld; }, 2s));

    // The click gives the notice the focus, and taking that away again is what closes it.
    desktop.Click(*window);
    ASSERT_TRUE(Eventually([&] { return desktop.Focused() == *window; }));
    desktop.Focus(usersWindow);
    EXPECT_TRUE(desktop.AwaitDestroyed(*window));
}

TEST_F(Notice, TwoAtOnceBothRunTheirCourseThoughTheLibraryIsUnloaded) {
    Desktop desktop;
    Child host = StartHost();
    // The unload has to report success right after the two logins, while the notices have hardly
    // begun.
    for (const char* command : {"l", "l", "u"}) ASSERT_EQ(host.Ask(command), "0");

    ASSERT_TRUE(Eventually([&] { return desktop.Notices().size() == 2; }));
    // AwaitDestroyed adds to this map during the loop, which a std::map allows. notice refers to
    // the live entry, so by the count below it holds the full course: 117 places up and 116 down.
    for (const auto& [window, notice] : desktop.Notices()) {
        EXPECT_TRUE(desktop.AwaitDestroyed(window));
        EXPECT_EQ(notice.places.size(), 233U);
    }
    EXPECT_EQ(host.Finish(), 0);
    EXPECT_EQ(host.Errors(), "");
}

TEST_F(Notice, TheHostMayEndAtAnyMomentOfIt) {
    Desktop desktop;
    // Meant to meet the loading of the module, the connection, the first font look-up and the slide.
    for (const auto delay : {0ms, 1ms, 2ms, 4ms, 8ms, 12ms, 16ms, 24ms, 32ms, 64ms, 128ms, 500ms}) {
        Child host = StartHost();
        ASSERT_EQ(host.Ask("l"), "0");
        std::this_thread::sleep_for(delay);
        // The end of its input makes the host's main return while the notice may be at any stage,
        // so a crash on the way out would show in the status.
        EXPECT_EQ(host.Finish(), 0) << "after " << delay.count() << " ms";
        EXPECT_EQ(host.Errors(), "");
    }
}

TEST_F(Notice, NeitherXErrorsNorALostDisplayEndTheHost) {
    Desktop desktop;
    Child host = StartHost();
    ASSERT_EQ(host.Ask("l"), "0");
    // The tenth place of the slide, so the window is destroyed while it is still rising.
    const auto first = desktop.AwaitWindowAt({619, 590, 800, 706});
    ASSERT_TRUE(first);
    desktop.Destroy(*first);  // every further request of that notice is an error

    ASSERT_EQ(host.Ask("l"), "0");
    // A second notice reaches its place in spite of the first one's errors.
    ASSERT_TRUE(desktop.AwaitWindowAt(kHeld));
    ASSERT_TRUE(IsConnected(host));
    desktop.Crash();
    // The host must close its side when the server dies. The next login still succeeds, and its
    // notice goes to standard error.
    EXPECT_TRUE(Eventually([&] { return !IsConnected(host); }));

    ASSERT_EQ(host.Ask("l"), "0");
    EXPECT_TRUE(Eventually([&] { return host.Errors() == kRefusalLine; })) << host.Errors();
    EXPECT_EQ(host.Finish(), 0);
}

TEST_F(Notice, WithoutADisplayGoesToStandardErrorAndLoadsNoWindowLibrary) {
    Child host = StartHost();
    ASSERT_EQ(host.Ask("l"), "0");
    EXPECT_TRUE(Eventually([&] { return host.Errors() == kRefusalLine; })) << host.Errors();
    // Read after the text has appeared, when the notice has already chosen its way out. Finding
    // libvelto.so shows that the list is the host's, and none of the window libraries may be in
    // it.
    EXPECT_THAT(
        ReadFile("/proc/" + std::to_string(host.Id()) + "/maps"),
        AllOf(HasSubstr("libvelto.so"), Not(ContainsRegex("lib(velto_window|xcb|X11|cairo|pango|fontconfig)"))));
    EXPECT_EQ(host.Finish(), 0);
}

TEST_F(Notice, TakesTheModuleFromBesideTheLibraryAndNowhereElse) {
    const fs::path module = fs::path(VELTO_WINDOW_MODULE).filename();
    fs::create_directory(folder_ / "lib");
    fs::copy_file(VELTO_LIBRARY, folder_ / "lib/libvelto.so");
    fs::copy_file(VELTO_WINDOW_MODULE, folder_ / module);
    // env changes the folder and then becomes the host. The library is named by a relative path,
    // and the module first lies beside the host, in the current folder and on LD_LIBRARY_PATH, but
    // not beside the library.
    const std::vector<std::string> command{"env", "-C", folder_, "LD_LIBRARY_PATH=.", "./host", "lib/libvelto.so"};
    Desktop desktop;

    Child without(command);
    ASSERT_EQ(without.Ask("l"), "0");
    EXPECT_TRUE(Eventually([&] { return without.Errors() == kRefusalLine; })) << without.Errors();
    EXPECT_EQ(without.Finish(), 0);

    fs::rename(folder_ / module, folder_ / "lib" / module);
    Child with(command);
    // The change to the root folder comes first, so the relative path by which the library was
    // loaded no longer leads to it when the module is looked for.
    for (const char* step : {"c", "l"}) ASSERT_EQ(with.Ask(step), "0");
    EXPECT_TRUE(desktop.AwaitWindowAt(kHeld)) << with.Errors();
}

}  // namespace
}  // namespace velto::test
