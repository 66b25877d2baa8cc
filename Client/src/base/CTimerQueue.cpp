#include "base/CTimerQueue.h"

#include <algorithm>

namespace velto {
namespace {

constexpr unsigned kIdModulus = 0x0FFFFFFF;

}  // namespace

bool CTimerEntry::CheckAndFire() {
    if (interval == 0ms || !callback) return false;
    const ACE_Time_Value now = platform::Now();
    if (Elapsed(lastFire, now).count() <= static_cast<std::uint32_t>(interval.count())) return false;
    callback();
    lastFire = now;
    return true;
}

int CTimerQueue::AddTimer(std::chrono::milliseconds interval, std::function<void()> callback, TimerKind kind) {
    if (interval == 0ms || !callback) return -1;
    const int id = static_cast<int>(++idCounter_ % kIdModulus);
    entries_.push_back({id, interval, std::move(callback), platform::Now(), kind});
    return id;
}

void CTimerQueue::DeleteTimer(int id) {
    const auto found = std::ranges::find_if(entries_, [&](auto& entry) { return entry.id == id && !entry.deleted; });
    if (found == entries_.end()) return;
    found->deleted = true;
    FreeDeleted();
}

int CTimerQueue::RunOnce() {
    running_ = true;
    const bool finished = FireDueTimers();
    running_ = false;
    FreeDeleted();
    return finished ? 0 : 1;
}

void CTimerQueue::Clear() {
    for (CTimerEntry& entry : entries_) entry.deleted = true;
    FreeDeleted();
}

bool CTimerQueue::FireDueTimers() {
    const ACE_Time_Value start = platform::Now();
    for (CTimerEntry& entry : entries_) {
        if (entry.deleted) continue;
        if (Elapsed(start) >= kStageBudget) return false;
        if (entry.CheckAndFire() && entry.kind == TimerKind::OneShot) entry.deleted = true;
    }
    return true;
}

void CTimerQueue::FreeDeleted() {
    if (!running_) entries_.remove_if([](const CTimerEntry& entry) { return entry.deleted; });
}

}  // namespace velto
