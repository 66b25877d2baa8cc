#include "platform/Clock.h"

#include <atomic>
#include <ctime>
#include <thread>

namespace platform {
namespace {

std::atomic<Clock*> replacement{nullptr};

}  // namespace

void SetClock(Clock* clock) {
    replacement = clock;
}

bool IsClockReplaced() {
    return replacement != nullptr;
}

ACE_Time_Value Now() {
    if (Clock* clock = replacement) return clock->Now();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return ACE_Time_Value(now.tv_sec, now.tv_nsec / 1000);
}

void Sleep(std::chrono::milliseconds duration) {
    if (Clock* clock = replacement) return clock->Sleep(duration);
    std::this_thread::sleep_for(duration);
}

}  // namespace platform
