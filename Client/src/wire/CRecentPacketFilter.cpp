#include "wire/CRecentPacketFilter.h"

namespace velto {
namespace {

constexpr auto kMemorySpan = 10s;
/// A flood shortens the span instead of growing the filter.
constexpr std::size_t kMaxFrames = 50'000;

}  // namespace

bool CRecentPacketFilter::CheckAndRecord(const FrameIdentity& frame) {
    const std::lock_guard lock(mutex_);
    if (!seen_.insert(frame).second) return true;
    arrivals_.push_back({platform::Now(), frame});
    if (arrivals_.size() > kMaxFrames) ForgetOldest();
    return false;
}

void CRecentPacketFilter::Purge() {
    const std::lock_guard lock(mutex_);
    const ACE_Time_Value now = platform::Now();
    while (!arrivals_.empty() && Between(arrivals_.front().time, now) > kMemorySpan) ForgetOldest();
}

void CRecentPacketFilter::ForgetOldest() {
    seen_.erase(arrivals_.front().frame);
    arrivals_.pop_front();
}

}  // namespace velto
