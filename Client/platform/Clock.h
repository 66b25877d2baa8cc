#pragma once

#include <ace/Time_Value.h>

#include <chrono>

namespace platform {

/// The one seam through which the core reads the time and sleeps.
class Clock {
public:
    virtual ~Clock() = default;
    virtual ACE_Time_Value Now() = 0;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

/// Puts another clock in the place of the system's; null brings the system's back.
void SetClock(Clock* clock);
bool IsClockReplaced();

/// The wall clock.
ACE_Time_Value Now();
void Sleep(std::chrono::milliseconds duration);

}  // namespace platform
