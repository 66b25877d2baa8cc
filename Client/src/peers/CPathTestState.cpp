/*
 * Times the paths to one member in cycles and picks the one that its frames should take. While
 * IsProbing holds, PathToProbe names the path for each tick; after that, Evaluate reduces the
 * samples, compares the averages and starts a rest of 60 hours. The caller must advance
 * PathTestCounter and lastProbe, as IsDue and IsProbing only read them.
 */
#include "peers/CPathTestState.h"

#include <algorithm>
#include <climits>

#include "base/Log.h"

namespace velto {
namespace {

constexpr int kProbeTicks = 30;
constexpr auto kProbeInterval = 1s;
/// Leaves the last probes time to be answered.
constexpr auto kEvaluationDelay = 3s;
constexpr auto kRestBetweenCycles = 216000s;
/// Another path must be faster by more than this many milliseconds.
constexpr unsigned kSwitchMargin = 10;
constexpr std::string_view kProbeOrder[] = {kPathOwnServer, kPathPeerServer, kPathDirect};

}  // namespace

CPathTestState::CPathTestState(bool withPeerServer) {
    for (const std::string_view path : kProbeOrder) {
        // Only here are sets created; later lookups never add one, so the measured paths stay
        // fixed.
        if (withPeerServer || path != kPathPeerServer) sampleSets_[std::string(path)];
    }
}

CRttSampleSet* CPathTestState::FindSample(std::string_view pathId) {
    const auto entry = sampleSets_.find(pathId);
    return entry != sampleSets_.end() ? &entry->second : nullptr;
}

bool CPathTestState::IsDue(const ACE_Time_Value& now) const {
    return now > nextCycle_ && Between(lastProbe, now) >= (IsProbing() ? kProbeInterval : kEvaluationDelay);
}

bool CPathTestState::IsProbing() const {
    return PathTestCounter < kProbeTicks;
}

std::string_view CPathTestState::PathToProbe() const {
    // Thirty ticks give each path ten turns. A path that is not measured keeps its turn, and
    // FindSample gives null for it.
    return kProbeOrder[PathTestCounter % std::size(kProbeOrder)];
}

std::optional<std::string> CPathTestState::Evaluate(const StunNode& member, const ACE_Time_Value& now) {
    for (auto& [path, set] : sampleSets_) set.Reduce();
    LogDebug("RTT test result for Usr(%s) pathid(0): %u pathid(1): %u pathid(2): %u\n", member.UserName.c_str(),
             Average(kPathDirect), Average(kPathOwnServer),
             sampleSets_.contains(kPathPeerServer) ? Average(kPathPeerServer) : UINT_MAX);
    PathTestCounter = 0;
    nextCycle_ = After(now, kRestBetweenCycles);

    // An average of 0 means no measurement. The rest has begun even when there is no result.
    if (std::ranges::all_of(sampleSets_, [](const auto& entry) { return entry.second.averageRtt == 0; })) return {};
    return FasterPath(StartPath(member));
}

std::string CPathTestState::StartPath(const StunNode& member) const {
    if (!member.CurrPathID.empty()) return member.CurrPathID;
    if (member.IsDirect()) return std::string(kPathDirect);
    return std::string(sampleSets_.contains(kPathPeerServer) ? kPathPeerServer : kPathOwnServer);
}

std::string CPathTestState::FasterPath(const std::string& start) const {
    std::string best = start;
    unsigned bestRtt = kLostProbeRtt;
    for (const auto& [path, set] : sampleSets_) {
        if (set.averageRtt == 0 || set.averageRtt >= bestRtt) continue;
        best = path;
        bestRtt = set.averageRtt;
    }
    // With the start at 50 ms, a path at 39 wins and one at 40 does not. A start path whose
    // average is 0 is kept.
    return bestRtt + kSwitchMargin < Average(start) ? best : start;
}

unsigned CPathTestState::Average(std::string_view pathId) const {
    const auto entry = sampleSets_.find(pathId);
    return entry != sampleSets_.end() ? entry->second.averageRtt : 0;
}

}  // namespace velto
