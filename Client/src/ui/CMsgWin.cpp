#include "ui/CMsgWin.h"

#include <algorithm>

#include "base/Time.h"
#include "ui/NoticeText.h"
#include "ui/Skin.h"

namespace velto {
namespace {

constexpr int kWidth = 181;
constexpr int kHeight = 116;

constexpr auto kSlideInStep = 10ms;
constexpr auto kSlideOutStep = 20ms;
constexpr auto kHold = 2000ms;
constexpr auto kHoldAfterFocusLoss = 500ms;
constexpr std::chrono::milliseconds kWaitWithoutTimer = 1h;

constexpr platform::Color kPlainBackground = 0xE8F0F8;
constexpr platform::TextStyle kTextStyle{.face = "Impact", .points = 9, .color = 0x004080};
constexpr platform::Point kTitlePlace{30, 10};
constexpr int kTextTop = 30;

}  // namespace

CMsgWin::CMsgWin(const std::string& title, const std::string& text)
    : skin_(LoadSkin(GetSkinsDir() + "MSG_WIN.skn")), text_(ToUtf8(text)), title_(ToUtf8(title)) {}

void CMsgWin::CreatePopup(std::unique_ptr<platform::Window> window) {
    window_ = std::move(window);
    if (OnCreate() == 0) SetTimer(kSlideInTimer, kSlideInStep);
}

void CMsgWin::ShowUntilClosed() {
    window_->ShowWindow();
    while (!closed_) {
        DispatchMessage(window_->GetMessage(TimeToNextTimer()));
        RunDueTimers();
    }
    window_.reset();
}

void CMsgWin::DispatchMessage(const platform::WindowMessage& message) {
    switch (message.kind) {
        case platform::WindowMessage::Paint:
            return OnPaint();
        case platform::WindowMessage::MouseMove:
            return OnMouseMove(message.point);
        case platform::WindowMessage::KillFocus:
            return OnKillFocus();
        case platform::WindowMessage::DisplayLost:
            closed_ = true;
            return;
        case platform::WindowMessage::None:
            return;
    }
}

std::chrono::milliseconds CMsgWin::Timer::TimeLeft() const {
    return std::max(period - Elapsed(started), 0ms);
}

void CMsgWin::SetTimer(TimerId id, std::chrono::milliseconds period) {
    timers_.insert_or_assign(id, Timer{period, platform::Now()});
}

void CMsgWin::KillTimer(TimerId id) {
    timers_.erase(id);
}

std::chrono::milliseconds CMsgWin::TimeToNextTimer() const {
    auto shortest = kWaitWithoutTimer;
    for (const auto& [id, timer] : timers_) shortest = std::min(shortest, timer.TimeLeft());
    return shortest;
}

// Ticks that were missed are not made up for: on a busy machine the notice slides slower rather than jumps.
void CMsgWin::RunDueTimers() {
    for (const TimerId id : {kSlideInTimer, kSlideOutTimer, kHoldTimer}) {
        const auto timer = timers_.find(id);
        if (timer == timers_.end() || timer->second.TimeLeft() > 0ms) continue;
        timer->second.started = platform::Now();
        OnTimer(id);
    }
}

int CMsgWin::OnCreate() const {
    return HasWindow() ? 0 : -1;
}

void CMsgWin::OnTimer(TimerId id) {
    switch (id) {
        case kSlideInTimer:
            return SlideIn();
        case kSlideOutTimer:
            return SlideOut();
        case kHoldTimer:
            KillTimer(kHoldTimer);
            return SetTimer(kSlideOutTimer, kSlideOutStep);
    }
}

void CMsgWin::SlideIn() {
    if (offset_ > kHeight) {
        KillTimer(kSlideInTimer);
        SetTimer(kHoldTimer, kHold);
        return;
    }
    ++offset_;
    MoveToOffset(kHeight);
}

void CMsgWin::SlideOut() {
    if (offset_ < 0) {
        KillTimer(kSlideOutTimer);
        closed_ = true;
        return;
    }
    --offset_;
    MoveToOffset(offset_);
}

void CMsgWin::MoveToOffset(int height) {
    const platform::Rect area = window_->GetWorkArea();
    const int top = area.bottom - offset_;
    window_->MoveWindow({area.right - kWidth, top, area.right, top + height});
    window_->InvalidateRect();
}

void CMsgWin::OnPaint() {
    const auto context = window_->BeginPaint();
    platform::Rect client = window_->GetClientRect();
    if (skin_) {
        context->StretchBlt(client, *skin_);
    } else {
        context->FillRect(client, kPlainBackground);
    }
    context->TextOut(kTitlePlace, title_, kTextStyle);
    client.top = kTextTop;
    context->DrawTextA(client, text_, kTextStyle);
}

void CMsgWin::OnMouseMove(platform::Point point) {
    if (!window_->GetClientRect().Contains(point)) return;
    hovered_ = true;
    KillTimer(kHoldTimer);
}

void CMsgWin::OnKillFocus() {
    if (hovered_) SetTimer(kHoldTimer, kHoldAfterFocusLoss);
}

}  // namespace velto
