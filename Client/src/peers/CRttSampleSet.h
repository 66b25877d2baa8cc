#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/Endpoint.h"
#include "base/Time.h"

namespace velto {

/// What a probe counts for while it has no answer, in milliseconds.
inline constexpr std::uint16_t kLostProbeRtt = 65535;
/// Every probe carries this many filler bytes, so that it is timed like real traffic.
inline constexpr std::size_t kProbeFillerSize = 500;

/// One probe, sent when the sample is made.
struct RttSample {
    /// Takes the time of an answer. False when the clock was set back meanwhile; the round trip is 0 then.
    bool Acknowledge();

    ACE_Time_Value sendTime = platform::Now();
    ACE_Time_Value ackTime;
    std::uint16_t rtt = kLostProbeRtt;
    /// Where the probe went. Anyone can send an answer; only one from there can be the real one.
    ACE_INET_Addr destination = MakeEndpoint({}, 0);
};

/// The probes sent to one server, or on one path to a member.
struct CRttSampleSet {
    int RttSum() const;
    bool AnyAnswered() const { return RttSum() < kLostProbeRtt * static_cast<int>(samples.size()); }
    /// Turns the samples into their average.
    void Reduce();

    /// By message id.
    std::map<std::string, RttSample, std::less<>> samples;
    /// Of the server.
    std::uint16_t port = 0;
    /// Of the last cycle; 0 means no measurement.
    std::uint16_t averageRtt = 0;
};

}  // namespace velto
