// A routing table from the index server, through the routing-table thread into the kernel's table, and through the
// choice of gateways. Afterwards the kernel's table must be as it was.

#include "Fuzzer.h"
#include "hostnet/GatewayChoice.h"
#include "platform/Adapters.h"
#include "support/Sandbox.h"
#include "support/VirtualClock.h"
#include "support/WebServer.h"

namespace velto::test {
namespace {

constexpr char kOwnAddress[] = "10.77.0.1";
constexpr int kPingRuns = 8;

struct Owner final : IRouteOwner {
    void InjectIpPacket(CBiDirectionString* /*packet*/, Ipv4 /*gateway*/) override {}
    std::string CopyVirtualIP() override { return kOwnAddress; }
    bool ChoosesGateways() const override { return false; }
    void ForEachMember(const std::function<void(const MemberAddresses&)>& visit) override {
        visit({*Ipv4::Parse("203.0.113.9"), *Ipv4::Parse("203.0.113.6")});
    }
};

std::string Routes() {
    return ReadFile("/proc/self/net/route");
}

std::string SetUpHost() {
    Shell(std::string("for n in eth0 tap0; do ip link add name $n up type veth peer name $n-far && ") +
          "ip link set $n-far up; done; ip address add 192.168.1.2/24 dev eth0 && " +
          "ip address add 10.77.0.1/24 dev tap0 && ip route add default via 192.168.1.1 metric 100 && " +
          "ip link set tap0 alias '" + platform::kVirtualAdapterName + "'");
    SetAdapterNameText("VELTO");
    return Routes();
}

void ApplyTable(const std::string& table) {
    const WebServer index("127.0.0.1", Ok(table));
    Owner owner;
    CRouteManager manager;
    manager.EnableRoutingTables(&owner, {"203.0.113.5", "127.0.0.1:8080", "127.0.0.1:8080", "club", "mia", "secret"});
    manager.JoinThread();
    manager.ApplyAll();
    manager.Clear();
}

/// An address that ends in 0 never answers, one that ends in 1 stops to, and a gateway is always the faster way.
void ChooseGateways(const std::string& table) {
    CRouteManager manager;
    std::atomic<bool> running = true;
    int runs = 0;
    GatewayChoice choice(manager, running, [&](PingTargetTable& targets, int /*echoes*/) {
        running = ++runs < kPingRuns;
        for (auto& [name, target] : targets) {
            const bool silent = name.ends_with('0') || (name.ends_with('1') && runs > kPingRuns / 2);
            target.accumulatedRtt = silent ? kUnansweredRtt : name.back() + (target.gateway.empty() ? 100 : 0);
        }
        return true;
    });
    for (const RouteRecord& record : ParseRoutingTable(table)) {
        if (record.IsHostRoute() && !record.ForbidsGatewayChoice()) choice.AddDestination(record, kOwnAddress);
    }
    if (choice.HasDestinations()) choice.Run();
    manager.Clear();
}

}  // namespace

void Fuzz(std::string_view input) {
    static VirtualClock clock;
    clock.StopYielding();
    static const std::string routesBefore = SetUpHost();
    ApplyTable(std::string(input));
    EXPECT_EQ(Routes(), routesBefore);
    ChooseGateways(std::string(input));
    EXPECT_EQ(Routes(), routesBefore);
}

}  // namespace velto::test
