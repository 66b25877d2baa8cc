#pragma once

#include <string_view>

#include "peers/CRttSampleSet.h"
#include "peers/StunNode.h"

namespace velto {

/// The measurement of the paths to one member: thirty probe ticks, an evaluation, and a long rest.
class CPathTestState {
public:
    /// The path through the member's server is measured only when that is another server than ours.
    explicit CPathTestState(bool withPeerServer);

    /// Null when the path is not measured.
    CRttSampleSet* FindSample(std::string_view pathId);

    bool IsDue(const ACE_Time_Value& now) const;
    bool IsProbing() const;
    /// The path whose turn it is.
    std::string_view PathToProbe() const;

    /// Ends the cycle, and gives the path that the member's frames should take, or nothing when nothing was measured.
    std::optional<std::string> Evaluate(const StunNode& member, const ACE_Time_Value& now);

    ACE_Time_Value lastProbe;
    /// The probe ticks of this cycle.
    std::uint8_t PathTestCounter = 0;

private:
    std::string StartPath(const StunNode& member) const;
    std::string FasterPath(const std::string& start) const;
    /// 0 for a path without a measurement.
    unsigned Average(std::string_view pathId) const;

    std::map<std::string, CRttSampleSet, std::less<>> sampleSets_;
    ACE_Time_Value nextCycle_ = platform::Now();
};

}  // namespace velto
