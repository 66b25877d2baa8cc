#pragma once

#include <functional>
#include <list>

#include "base/Time.h"

namespace velto {

enum class TimerKind { Periodic, OneShot };

struct CTimerEntry {
    /// Fires when more than the interval has passed since the last firing. Missed periods are not made up for.
    bool CheckAndFire();

    int id = 0;
    std::chrono::milliseconds interval{};
    /// Owns whatever it has captured, so that goes with the timer, fired or not.
    std::function<void()> callback;
    ACE_Time_Value lastFire;
    TimerKind kind = TimerKind::Periodic;
    bool deleted = false;
};

/// The client's timers; every call needs the client's lock. A callback may add and delete timers, its own included.
class CTimerQueue {
public:
    /// The new timer's id, or -1 for an interval of 0 or no callback.
    int AddTimer(std::chrono::milliseconds interval, std::function<void()> callback, TimerKind kind);
    void DeleteTimer(int id);
    /// Fires the due timers; 1 when the stage's budget ran out before all were looked at, else 0.
    int RunOnce();
    void Clear();

private:
    bool FireDueTimers();
    void FreeDeleted();

    std::list<CTimerEntry> entries_;
    unsigned idCounter_ = 0;
    bool running_ = false;
};

}  // namespace velto
