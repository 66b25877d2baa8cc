#pragma once

#include <ace/Time_Value.h>

#include <chrono>
#include <cstdint>

#include "platform/Clock.h"

namespace velto {

using namespace std::chrono_literals;

/// How long each stage of the event step that works through a queue may keep the loop.
inline constexpr auto kStageBudget = 20ms;

inline std::chrono::microseconds Between(const ACE_Time_Value& from, const ACE_Time_Value& to) {
    return std::chrono::seconds(to.sec() - from.sec()) + std::chrono::microseconds(to.usec() - from.usec());
}

/// Whole milliseconds, taken as unsigned: after the clock was set back, every wait counts as over.
inline std::chrono::milliseconds Elapsed(const ACE_Time_Value& since, const ACE_Time_Value& now = platform::Now()) {
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(Between(since, now));
    return std::chrono::milliseconds(static_cast<std::uint32_t>(whole.count()));
}

inline bool IsOlderThan(const ACE_Time_Value& time, std::chrono::microseconds age) {
    return Between(time, platform::Now()) > age;
}

inline ACE_Time_Value After(const ACE_Time_Value& time, std::chrono::milliseconds delay) {
    return time + ACE_Time_Value(delay.count() / 1000, delay.count() % 1000 * 1000);
}

}  // namespace velto
