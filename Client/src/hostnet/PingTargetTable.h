#pragma once

#include <ace/Time_Value.h>

#include <map>
#include <string>
#include <vector>

#include "base/Ipv4.h"

namespace velto {

/// What an echo without a reply counts as, in milliseconds.
inline constexpr double kUnansweredRtt = 50000.0;

/// An address to ping. Times are in milliseconds.
struct PingTarget {
    ACE_Time_Value sendTime;
    double lastRtt = 0.0;
    /// During a run the sum, and after it the average: kUnansweredRtt when no echo was answered.
    double accumulatedRtt = 0.0;
    Ipv4 address;
    Ipv4 localAddress;
    std::string name;
    /// The member that the echoes go through; empty for the host's own routing.
    std::string gateway;
    /// The gateways that a destination may be given, in their order of arrival.
    std::vector<std::string> candidates;
    std::string mask;
};

/// Targets in the order of their names.
class PingTargetTable {
public:
    /// A target that is there already stays as it is.
    PingTarget& GetOrCreate(const std::string& name, const std::string& gateway = {}, const std::string& mask = {});
    /// Null when there is none.
    PingTarget* Find(const std::string& name);
    void Remove(const std::string& name) { targets_.erase(name); }
    void Clear() { targets_.clear(); }

    bool IsEmpty() const { return targets_.empty(); }
    std::size_t Size() const { return targets_.size(); }
    auto begin() { return targets_.begin(); }
    auto end() { return targets_.end(); }

private:
    std::map<std::string, PingTarget> targets_;
};

}  // namespace velto
