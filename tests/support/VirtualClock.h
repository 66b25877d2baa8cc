#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Clock.h"

namespace velto::test {

/// Stands in for the wall clock while it lives. Time moves only by Advance and by the sleeps of the code under test.
class VirtualClock : public platform::Clock {
public:
    VirtualClock() { platform::SetClock(this); }
    ~VirtualClock() override { platform::SetClock(nullptr); }

    ACE_Time_Value Now() override {
        const auto now = microseconds_.load();
        return ACE_Time_Value(now / 1'000'000, now % 1'000'000);
    }

    void Sleep(std::chrono::milliseconds duration) override {
        Advance(duration);
        if (yields_) std::this_thread::yield();
    }

    void Advance(std::chrono::microseconds duration) { microseconds_ += duration.count(); }
    void Set(std::chrono::microseconds sinceEpoch) { microseconds_ = sinceEpoch.count(); }
    /// For code in which no thread sleeps to wait for another. On a busy machine each yield costs milliseconds.
    void StopYielding() { yields_ = false; }

private:
    std::atomic<bool> yields_ = true;
    std::atomic<std::int64_t> microseconds_{1'700'000'000'000'000};
};

}  // namespace velto::test
