#include "hostnet/RoutingTableThread.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/Log.h"
#include "base/Text.h"
#include "base/Time.h"
#include "hostnet/AdapterQueries.h"
#include "hostnet/CPing.h"
#include "hostnet/GatewayChoice.h"
#include "hostnet/RouteRecord.h"
#include "platform/Routes.h"
#include "wire/Http.h"

namespace velto {
namespace {

constexpr auto kQueryTimeout = 8000ms;
constexpr auto kAdapterPoll = 2000ms;

/// Empty when neither index host answers.
std::string FetchRoutingTable(const RoutingQuery& query, const std::atomic<bool>& runFlag) {
    for (const std::string& host : {query.indexHost1, query.indexHost2}) {
        if (!runFlag) break;
        // The URL holds the password: it is never logged.
        const std::string url = Format("http://%s/group/get_routing_tables.php?group_name=%s&user_name=%s&passwd=%s",
                                       host.c_str(), PercentEncode(query.group).c_str(),
                                       PercentEncode(query.user).c_str(), PercentEncode(query.password).c_str());
        std::string answer = HttpGetWithTimeout(url, kQueryTimeout);
        if (!answer.empty()) return answer;
    }
    return {};
}

/// False when the thread was stopped first.
bool AwaitVirtualAddress(const std::atomic<bool>& runFlag) {
    while (runFlag && IsVirtualNicAddressed() == 0) platform::Sleep(kAdapterPoll);
    return runFlag;
}

/// The servers and the members get their host routes first. Otherwise the tunnel's own datagrams would enter the
/// tunnel for a moment, and the members would learn the gateway's public address for ours.
void RedirectDefaultRoute(CRouteManager& manager, IRouteOwner& owner, const RouteRecord& record, const std::string& TS,
                          const std::atomic<bool>& runFlag) {
    manager.PrepareDefaultRoute(runFlag, record.mask, record.gateway);
    owner.ForEachMember([&](const MemberAddresses& member) {
        manager.UpdateServerRoutes(member.external.Text(), "");
        if (!member.server.IsZero()) manager.UpdateServerRoutes(member.server.Text(), "");
    });
    // After the walk: a member who leaves before it releases his server without having been counted.
    manager.UpdateServerRoutes(TS, "");
    manager.ApplyDefaultRoute();
}

/// The reply to an echo through a member comes in on the virtual adapter while the table still leads elsewhere,
/// and a host that filters by the reverse path would drop it.
void AcceptRepliesThroughMembers() {
    if (const auto error = platform::AcceptAsymmetricPaths(DecimalValue(GetVirtualNicIndex()))) {
        LogDebug("PING Replies through a gateway may be filtered, error: %d\n", error);
    }
}

bool Ping(IRouteOwner& owner, const std::atomic<bool>& runFlag, PingTargetTable& targets, int echoes) {
    const auto hasGateway = [](const auto& entry) { return !entry.second.gateway.empty(); };
    if (std::any_of(targets.begin(), targets.end(), hasGateway)) AcceptRepliesThroughMembers();

    CPing engine(owner, runFlag, echoes);
    std::swap(engine.Targets(), targets);
    engine.Run();
    std::swap(engine.Targets(), targets);
    return engine.IsComplete();
}

}  // namespace

int Routing_Table_Thread_Proc(CRouteManager& manager, IRouteOwner& owner, const RoutingQuery& query,
                              const std::atomic<bool>& runFlag) {
    LogDebug("Now begin to connect index server to get member info\n");
    manager.DeleteAll();
    const std::string answer = FetchRoutingTable(query, runFlag);
    if (answer.empty() || !AwaitVirtualAddress(runFlag)) return 0;
    LogDebug("RouteTables: %s \n", answer.c_str());

    const std::string ownAddress = owner.CopyVirtualIP();
    GatewayChoice choice(manager, runFlag,
                         [&](PingTargetTable& targets, int echoes) { return Ping(owner, runFlag, targets, echoes); });
    for (const RouteRecord& record : ParseRoutingTable(answer)) {
        if (!runFlag || !record.AppliesTo(ownAddress)) continue;
        if (record.IsHostRoute() && owner.ChoosesGateways() && !record.ForbidsGatewayChoice()) {
            choice.AddDestination(record, ownAddress);
        } else if (record.gateway == ownAddress) {
            continue;
        } else if (record.destination == kDefaultDestination && !record.IsHostRoute()) {
            RedirectDefaultRoute(manager, owner, record, query.TS, runFlag);
        } else {
            manager.AddWhileRunning(runFlag, record.destination, record.mask, record.gateway);
        }
    }
    if (!choice.HasDestinations()) return 0;

    choice.Run();
    manager.DeleteAll();
    return 0;
}

}  // namespace velto
