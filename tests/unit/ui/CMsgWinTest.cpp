#include <gmock/gmock.h>

#include <deque>

#include "base/Text.h"
#include "base/Time.h"
#include "support/BmpFile.h"
#include "support/Sandbox.h"
#include "support/VirtualClock.h"
#include "ui/CMsgWin.h"

namespace velto {
namespace {

using platform::Rect;
using platform::WindowMessage;
using std::chrono::milliseconds;

struct Input {
    milliseconds at;
    WindowMessage message;
};

struct Move {
    milliseconds at;
    Rect place;

    bool operator==(const Move&) const = default;
};

/// What the user does, and what he sees.
struct Desktop {
    Rect workArea{0, 0, 800, 600};
    std::deque<Input> inputs{};
    std::vector<Move> moves{};
    std::vector<std::vector<std::string>> frames{};
    milliseconds closedAt{};
};

class RecordingContext : public platform::PaintContext {
public:
    explicit RecordingContext(std::vector<std::string>& frame) : frame_(frame) {}

    void FillRect(const Rect& area, platform::Color) override { frame_.push_back("plain " + Describe(area)); }
    void StretchBlt(const Rect& area, const platform::Bitmap& image) override {
        frame_.push_back(Format("skin %06X ", image.pixels.at(0)) + Describe(area));
    }
    void TextOut(platform::Point at, const std::string& text, const platform::TextStyle& style) override {
        frame_.push_back(text + Format(" at %d,%d ", at.x, at.y) + Describe(style));
    }
    void DrawTextA(const Rect& area, const std::string& text, const platform::TextStyle& style) override {
        frame_.push_back(text + " in " + Describe(area) + " " + Describe(style));
    }

private:
    static std::string Describe(const Rect& r) { return Format("%d,%d-%d,%d", r.left, r.top, r.right, r.bottom); }
    static std::string Describe(const platform::TextStyle& s) {
        return Format("%s %d %06X", s.face, s.points, s.color);
    }

    std::vector<std::string>& frame_;
};

/// Waiting for its messages is what moves the virtual clock.
class FakeWindow : public platform::Window {
public:
    explicit FakeWindow(Desktop& desktop) : desktop_(desktop) {}
    ~FakeWindow() override { desktop_.closedAt = now_; }

    Rect GetWorkArea() override { return desktop_.workArea; }
    Rect GetClientRect() const override { return {0, 0, place_.Width(), place_.Height()}; }
    void ShowWindow() override { shown_ = true; }
    void MoveWindow(const Rect& place) override {
        place_ = place;
        desktop_.moves.push_back({now_, place});
    }
    void InvalidateRect() override { needsPaint_ = true; }
    std::unique_ptr<platform::PaintContext> BeginPaint() override {
        needsPaint_ = false;
        return std::make_unique<RecordingContext>(desktop_.frames.emplace_back());
    }

    WindowMessage GetMessage(milliseconds timeout) override {
        if (shown_ && needsPaint_) return {WindowMessage::Paint};
        if (now_ > 24h) return {WindowMessage::DisplayLost};  // a notice that never goes fails its test at once
        auto& inputs = desktop_.inputs;
        const bool hasInput = !inputs.empty() && inputs.front().at <= now_ + timeout;
        const milliseconds wait = hasInput ? inputs.front().at - now_ : timeout;
        platform::Sleep(wait);
        now_ += wait;
        if (!hasInput) return {};
        const WindowMessage message = inputs.front().message;
        inputs.pop_front();
        return message;
    }

private:
    Desktop& desktop_;
    milliseconds now_{};
    Rect place_;
    bool shown_ = false;
    bool needsPaint_ = false;
};

Desktop ShowOn(Desktop desktop) {
    const test::VirtualClock clock;
    CMsgWin notice("\xCC\xE1\xCA\xBE", "text");
    notice.CreatePopup(std::make_unique<FakeWindow>(desktop));
    notice.ShowUntilClosed();
    return desktop;
}

TEST(CMsgWin, SlidesInHoldsAndSinksAway) {
    const Desktop seen = ShowOn({});

    std::vector<Move> expected;
    for (int tick = 1; tick <= 117; ++tick) expected.push_back({tick * 10ms, {619, 600 - tick, 800, 716 - tick}});
    for (int tick = 1; tick <= 118; ++tick) expected.push_back({3180ms + tick * 20ms, {619, 483 + tick, 800, 600}});
    EXPECT_EQ(seen.moves, expected);
    EXPECT_EQ(seen.closedAt, 5560ms);
}

TEST(CMsgWin, KeepsToTheCornerWithPanelsAtTheLeftAndTheTop) {
    EXPECT_EQ(ShowOn({.workArea = {64, 32, 800, 600}}).moves.at(116).place, (Rect{619, 483, 800, 599}));
}

TEST(CMsgWin, HoverHoldsItUntilTheFocusIsLost) {
    constexpr WindowMessage kHover{WindowMessage::MouseMove, {180, 0}};
    constexpr WindowMessage kBeside{WindowMessage::MouseMove, {181, 0}};
    constexpr WindowMessage kFocusLoss{WindowMessage::KillFocus};
    constexpr auto kSlideOut = 2380ms;
    const struct {
        const char* name;
        std::deque<Input> inputs;
        milliseconds closedAt;
    } cases[] = {
        {"hover, then focus loss", {{2s, kHover}, {2h, kFocusLoss}}, 2h + 500ms + kSlideOut},
        {"hover again in the short hold",
         {{2s, kHover}, {9s, kFocusLoss}, {9400ms, kHover}, {20s, kFocusLoss}},
         20500ms + kSlideOut},
        {"focus loss alone", {{2s, kFocusLoss}}, 5560ms},
        {"mouse beside it", {{1500ms, kBeside}, {2s, kFocusLoss}}, 5560ms},
        {"hover while it rises", {{500ms, kHover}}, 5560ms},
        {"hover while it rises is remembered", {{500ms, kHover}, {2s, kFocusLoss}}, 2500ms + kSlideOut},
        {"hover while it sinks", {{4s, kHover}}, 5560ms},
        {"display lost while it is held", {{2s, kHover}, {9s, {WindowMessage::DisplayLost}}}, 9s},
    };
    for (const auto& each : cases) EXPECT_EQ(ShowOn({.inputs = each.inputs}).closedAt, each.closedAt) << each.name;
}

TEST(CMsgWin, PaintsTheSkinOrAPlainBackgroundUnderItsTexts) {
    const auto file = test::ProgramFolder() / "skins/MSG_WIN.skn";
    const std::string skin = test::BmpFile{.width = 1, .height = 1, .pixels = test::LittleEndian(0x123456)}.Bytes();
    EXPECT_EQ(ShowOn({}).frames.at(0).at(0), "plain 0,0-181,116");

    test::WriteFile(file, skin.substr(0, skin.size() - 2));
    EXPECT_EQ(ShowOn({}).frames.at(0).at(0), "plain 0,0-181,116");

    test::WriteFile(file, skin);
    const Desktop seen = ShowOn({});
    EXPECT_THAT(seen.frames.at(0), testing::ElementsAre("skin 123456 0,0-181,116", "提示 at 30,10 Impact 9 004080",
                                                        "text in 0,30-181,116 Impact 9 004080"));
    EXPECT_EQ(seen.frames.at(117 + 66).at(0), "skin 123456 0,0-181,50");
}

}  // namespace
}  // namespace velto
