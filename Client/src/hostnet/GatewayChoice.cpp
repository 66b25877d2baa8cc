#include "hostnet/GatewayChoice.h"

#include <utility>

#include "base/Log.h"
#include "base/Time.h"

namespace velto {
namespace {

constexpr int kChoiceEchoes = 5;
constexpr int kWatchEchoes = 3;
constexpr int kWatchPasses = 8;
constexpr auto kTrialDelay = 1000ms;
constexpr auto kPauseTick = 1000ms;
constexpr int kPauseTicks = 20;

/// A gateway that missed one echo of five is not below this.
constexpr double kGatewayRttLimitMs = 10000.0;
/// A route that missed two echoes of three is above this.
constexpr double kRouteRttLimitMs = 20000.0;
constexpr double kLeastGainMs = 15.0;

/// Of equals, the earlier.
const PingTarget* FastestCandidate(const PingTarget& destination, PingTargetTable& survey) {
    const PingTarget* fastest = nullptr;
    for (const std::string& name : destination.candidates) {
        const PingTarget* candidate = survey.Find(name);
        if (candidate == nullptr) continue;
        if (fastest == nullptr || candidate->accumulatedRtt < fastest->accumulatedRtt) fastest = candidate;
    }
    return fastest;
}

}  // namespace

GatewayChoice::GatewayChoice(CRouteManager& manager, const std::atomic<bool>& runFlag, Pinger ping)
    : manager_(manager), runFlag_(runFlag), ping_(std::move(ping)) {}

void GatewayChoice::AddDestination(const RouteRecord& record, const std::string& ownAddress) {
    auto& candidates = routeTargets_.GetOrCreate(record.destination, record.gateway, record.mask).candidates;
    LogDebug("DestAddr: %s DestMask: %s GatewayAddress: %s\n", record.destination.c_str(), record.mask.c_str(),
             record.gateway.c_str());
    candidates.push_back(record.gateway);
    candidates.insert(candidates.end(), record.furtherGateways.begin(), record.furtherGateways.end());
    std::erase(candidates, ownAddress);
    if (candidates.empty()) routeTargets_.Remove(record.destination);
}

void GatewayChoice::Run() {
    ContactGateways();
    while (runFlag_) {
        LogDebug("Big circal \n");
        RouteUnroutedDestinations();
        PingTargetTable watchList = ListRoutedDestinations();
        if (watchList.IsEmpty()) {
            Pause();
        } else {
            WatchRoutes(watchList);
        }
    }
}

/// The first frames to a member go through a server, until the two have been introduced: not the way to measure.
void GatewayChoice::ContactGateways() {
    PingTargetTable gateways;
    for (const auto& [name, destination] : routeTargets_) {
        for (const std::string& candidate : destination.candidates) gateways.GetOrCreate(candidate);
    }
    ping_(gateways, kChoiceEchoes);
    LogDebug("To establish the direct link\n");
}

void GatewayChoice::RouteUnroutedDestinations() {
    PingTargetTable unrouted;
    for (const auto& [name, destination] : routeTargets_) {
        if (!manager_.HasRoute(name.c_str())) unrouted.GetOrCreate(name) = destination;
    }
    PingTargetTable survey = ListSurveyTargets(unrouted);
    if (!ping_(survey, kChoiceEchoes)) return;

    PingTargetTable trials = ChooseGateways(unrouted, survey);
    platform::Sleep(kTrialDelay);
    if (trials.IsEmpty() || !ping_(trials, kChoiceEchoes)) return;
    for (const auto& [name, trial] : trials) DecideRoute(trial);
}

/// Each destination over the way that it has, and each of its candidates.
PingTargetTable GatewayChoice::ListSurveyTargets(PingTargetTable& unrouted) {
    PingTargetTable survey;
    for (const auto& [name, destination] : unrouted) {
        survey.GetOrCreate(name);
        LogDebug("Adding Gatewat for: %s \n", name.c_str());
        for (const std::string& candidate : destination.candidates) {
            survey.GetOrCreate(candidate);
            LogDebug("Gateway: %s \n", candidate.c_str());
        }
    }
    return survey;
}

/// Gives the destinations that have a gateway worth trying, each with that gateway.
PingTargetTable GatewayChoice::ChooseGateways(PingTargetTable& unrouted, PingTargetTable& survey) {
    PingTargetTable trials;
    for (const auto& [name, destination] : unrouted) {
        routeTargets_.Find(name)->accumulatedRtt = survey.Find(name)->accumulatedRtt;
        LogDebug("Here is to select the best gateway(munuse rtt)\n");
        const PingTarget* gateway = FastestCandidate(destination, survey);
        if (gateway == nullptr) continue;
        if (gateway->accumulatedRtt < kGatewayRttLimitMs) {
            trials.GetOrCreate(name, gateway->name);
            LogDebug("Select %s as the Gateway to %s After ping1\n", gateway->name.c_str(), name.c_str());
        } else {
            LogDebug("The selected gateway is not suitable(RTT: %f) for %s\n", gateway->accumulatedRtt,
                     gateway->name.c_str());
        }
    }
    return trials;
}

void GatewayChoice::DecideRoute(const PingTarget& trial) {
    const PingTarget& destination = *routeTargets_.Find(trial.name);
    const double existingRtt = destination.accumulatedRtt;
    LogDebug("PING now decide whether or not to add route \nRTT for %s Origi: %f Route: %f\n", trial.name.c_str(),
             existingRtt, trial.accumulatedRtt);
    // A host that answers neither way may just ignore echoes. It gets the route, and there is no use in watching it.
    const bool isSilent = existingRtt == kUnansweredRtt && trial.accumulatedRtt == kUnansweredRtt;
    if (isSilent || trial.accumulatedRtt + kLeastGainMs < existingRtt) {
        manager_.AddWhileRunning(runFlag_, trial.name, destination.mask, trial.gateway);
    }
    if (isSilent) routeTargets_.Remove(trial.name);
}

PingTargetTable GatewayChoice::ListRoutedDestinations() {
    PingTargetTable commands;
    manager_.FillPingTargets(commands);
    PingTargetTable routed;
    for (const auto& [name, command] : commands) {
        if (routeTargets_.Find(name) != nullptr) routed.GetOrCreate(name);
    }
    return routed;
}

void GatewayChoice::WatchRoutes(PingTargetTable& watchList) {
    for (int pass = 0; pass < kWatchPasses && runFlag_ && !watchList.IsEmpty(); ++pass) {
        if (DropSilentRoutes(watchList)) return;
        Pause();
    }
}

/// True when a destination lost its route and has another gateway to try.
bool GatewayChoice::DropSilentRoutes(PingTargetTable& watchList) {
    LogDebug("Small circal ping.....\n");
    PingTargetTable watched;
    for (const auto& [name, entry] : watchList) {
        LogDebug("Add Dest: %s", name.c_str());
        watched.GetOrCreate(name);
    }
    if (!ping_(watched, kWatchEchoes)) return false;

    bool canChooseAgain = false;
    for (const auto& [name, result] : watched) {
        const PingTarget& destination = *routeTargets_.Find(name);
        LogDebug("RTT for %s Origi: %f Route: %f\n", name.c_str(), destination.accumulatedRtt, result.accumulatedRtt);
        if (result.accumulatedRtt <= kRouteRttLimitMs) continue;
        watchList.Remove(name);
        manager_.DeleteRouteCommand(name);
        canChooseAgain = canChooseAgain || destination.candidates.size() > 1;
        LogDebug("PING Del route to: %s\n", name.c_str());
    }
    return canChooseAgain;
}

void GatewayChoice::Pause() {
    LogDebug("PING Sleep for a while\n");
    for (int tick = 0; tick < kPauseTicks && runFlag_; ++tick) platform::Sleep(kPauseTick);
    LogDebug("PING wake up\n");
}

}  // namespace velto
