#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "hostnet/CRouteManager.h"
#include "hostnet/PingTargetTable.h"
#include "hostnet/RouteRecord.h"

namespace velto {

/// Routes hosts through the member that answers fastest, where that beats the way they have, and watches those routes.
class GatewayChoice {
public:
    /// Pings the targets so many times and leaves their averages in them. False when it could not measure.
    using Pinger = std::function<bool(PingTargetTable& targets, int echoes)>;

    GatewayChoice(CRouteManager& manager, const std::atomic<bool>& runFlag, Pinger ping);

    /// Takes in a host route with those of its gateways that are not this host.
    void AddDestination(const RouteRecord& record, const std::string& ownAddress);
    bool HasDestinations() const { return !routeTargets_.IsEmpty(); }

    /// Chooses and watches until the run flag is cleared.
    void Run();

private:
    void ContactGateways();
    void RouteUnroutedDestinations();
    PingTargetTable ListSurveyTargets(PingTargetTable& unrouted);
    PingTargetTable ChooseGateways(PingTargetTable& unrouted, PingTargetTable& survey);
    void DecideRoute(const PingTarget& trial);

    PingTargetTable ListRoutedDestinations();
    void WatchRoutes(PingTargetTable& watchList);
    bool DropSilentRoutes(PingTargetTable& watchList);
    void Pause();

    CRouteManager& manager_;
    const std::atomic<bool>& runFlag_;
    Pinger ping_;
    /// Each holds its candidates, and as its time that of the way it has without a member.
    PingTargetTable routeTargets_;
};

}  // namespace velto
