#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/Endpoint.h"
#include "base/Time.h"
#include "wire/StunFrame.h"

namespace velto {

/// A frame that is kept for sending again.
struct CBacklogMessage {
    CBacklogMessage(int number, std::string_view bytes, int sendLimit, FrameType messageType)
        : sequence(number), frame(bytes), maxSends(sendLimit), type(messageType) {}

    int sequence;
    std::string frame;
    int sends = 0;
    int maxSends;
    ACE_Time_Value firstSend;
    /// Starts in the past, so that a frame that waited unsent is due as soon as it is the oldest.
    ACE_Time_Value lastSend = After(platform::Now(), -1s);
    /// For a slice, the type of the whole message.
    FrameType type;
};

/// A data frame that is repeated without waiting for an acknowledgement.
struct CDataBacklogMessage : CBacklogMessage {
    CDataBacklogMessage(std::string_view bytes, int sendLimit, const ACE_INET_Addr& to)
        : CBacklogMessage(0, bytes, sendLimit, FrameType::Data), destination(to) {
        firstSend = lastSend = platform::Now();
    }

    ACE_INET_Addr destination;
};

/// The frames that one destination has not acknowledged yet.
struct CReliableDest {
    static constexpr auto kFirstInterval = 500ms;

    explicit CReliableDest(const ACE_INET_Addr& destination) : address(destination) {}

    ACE_INET_Addr address;
    /// Oldest first.
    std::map<int, CBacklogMessage, SeqLess> pending;
    std::chrono::milliseconds resendInterval = kFirstInterval;
    ACE_Time_Value lastActivity = platform::Now();
};

}  // namespace velto
