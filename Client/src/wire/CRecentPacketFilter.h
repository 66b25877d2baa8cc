#pragma once

#include <deque>
#include <mutex>
#include <set>

#include "base/Endpoint.h"
#include "base/Time.h"

namespace velto {

/// What tells one acknowledged frame from every other.
struct FrameIdentity {
    int sequence = 0;
    Ipv4 senderIp;
    std::uint16_t senderPort = 0;
    /// A server may give two clients of one process the same number.
    std::uint16_t receiverPort = 0;

    auto operator<=>(const FrameIdentity&) const = default;
};

/// Remembers the acknowledged frames of the last ten seconds, so that a resent one is not handled twice.
/// All sockets of the process share one, from any thread.
class CRecentPacketFilter {
public:
    /// Whether the frame was seen before.
    bool CheckAndRecord(const FrameIdentity& frame);
    void Purge();

private:
    struct Arrival {
        ACE_Time_Value time;
        FrameIdentity frame;
    };

    void ForgetOldest();

    std::mutex mutex_;
    std::deque<Arrival> arrivals_;
    std::set<FrameIdentity> seen_;
};

}  // namespace velto
