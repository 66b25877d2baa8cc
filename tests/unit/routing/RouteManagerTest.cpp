#include "RoutedHost.h"
#include "hostnet/CRouteManager.h"

namespace velto::test {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr char kRouter[] = "192.168.1.1";
constexpr char kMember[] = "10.77.0.2";
constexpr char kServer[] = "203.0.113.5";
constexpr char kAnywhere[] = "198.51.100.77";

class RouteManager : public RoutedHost {
protected:
    void Redirect(const char* gateway = kMember) { manager.AddRouteCommand("0.0.0.0", "0.0.0.0", gateway); }

    CRouteManager manager;
};

TEST_F(RouteManager, EveryKindOfDefaultRouteComesBackExactly) {
    Shell("ip address add 192.168.1.3/24 dev eth0; ip nexthop add id 7 via 192.168.1.1 dev eth0");
    const struct {
        const char* rows;
        const char* physicalWay;
    } cases[] = {
        {"via 192.168.1.1", "via 192.168.1.1 dev eth0 src 192.168.1.2"},
        {"via 192.168.1.1 proto dhcp src 192.168.1.3 metric 600 mtu 1400 initcwnd 20 realm 3",
         "via 192.168.1.1 dev eth0 src 192.168.1.3"},
        {"via 172.31.1.1 dev eth0 onlink", "via 172.31.1.1 dev eth0"},
        {"dev eth0", "5 dev eth0"},
        {"nexthop via 192.168.1.1 nexthop via 192.168.1.9 weight 3", "via 192.168.1.1 dev eth0"},
        {"nhid 7 metric 5", "via 192.168.1.1 dev eth0"},
        {"via 192.168.1.1; ip route append default via 192.168.1.8; ip route add default via 192.168.1.9 metric 9",
         "via 192.168.1.1 dev eth0"},
    };
    for (const auto& [rows, physicalWay] : cases) {
        SCOPED_TRACE(rows);
        Shell(std::string("ip route flush exact 0/0; ip route add default ") + rows);
        const std::string before = Routes();

        Redirect();
        manager.UpdateServerRoutes(kServer, "");
        EXPECT_THAT(Shell("ip route get 198.51.100.77"), HasSubstr("via 10.77.0.2 dev tap0 src 10.77.0.1"));
        EXPECT_THAT(Shell("ip route get 203.0.113.5"), HasSubstr(physicalWay));

        manager.DeleteRouteCommand("0.0.0.0");
        EXPECT_EQ(Routes(), before);
    }
}

TEST_F(RouteManager, NewRowWinsBesideTheHostsOwnAndLeavesNoTrace) {
    Shell("ip route add 172.16.0.0/16 via 192.168.1.9");
    const std::string before = Routes();

    manager.AddRouteCommand("172.16.0.0", "255.255.0.0", kMember);
    manager.AddRouteCommand("172.16.0.0", "255.255.0.0", "10.77.0.3");
    manager.AddRouteCommand("172.17.0.9", "255.255.255.255", "10.77.0.3");
    EXPECT_EQ(Via("172.16.3.4"), kMember);
    EXPECT_EQ(Via("172.17.0.9"), "10.77.0.3");
    EXPECT_EQ(Via("172.17.0.10"), kRouter);

    manager.Clear();
    EXPECT_EQ(Routes(), before);
}

TEST_F(RouteManager, RowsThatNoCommandWroteAreNeverDeleted) {
    Shell("ip route add 172.16.0.0/16 via 192.168.1.9; ip route add 172.18.0.0/16 via 10.77.0.2 proto static");
    Shell("ip route add 203.0.113.5 via 192.168.1.1 proto static src 192.168.1.2");
    const std::string before = Routes();

    // The rows are there already.
    manager.AddRouteCommand("172.18.0.0", "255.255.0.0", kMember);
    Redirect();
    manager.UpdateServerRoutes(kServer, "");
    manager.DeleteAll();
    EXPECT_EQ(Routes(), before);

    // Ours has gone, and the kernel would take the one that differs only in its metric for it.
    manager.AddRouteCommand("172.19.0.0", "255.255.0.0", kMember);
    Shell("ip route delete 172.19.0.0/16; ip route add 172.19.0.0/16 via 10.77.0.2 proto static metric 7");
    manager.DeleteAll();
    EXPECT_EQ(Via("172.19.0.1"), kMember);

    // The commands could never be applied.
    Shell("ip address flush dev tap0");
    const std::string unaddressed = Routes();
    manager.AddRouteCommand("172.16.0.0", "255.255.0.0", kMember);
    Redirect();
    manager.UpdateServerRoutes(kServer, "");
    manager.DeleteAll();
    EXPECT_EQ(Routes(), unaddressed);
}

TEST_F(RouteManager, RefusedRedirectLeavesTheDefaultRouteInPlace) {
    const std::string before = Routes();
    Redirect("10.99.0.2");
    const std::string log = ReadLog();
    EXPECT_THAT(log, HasSubstr("CreateIpForwardEntry failed with error Invalid parameter.\n"));
    const auto deleting = log.find("Deleting default gateway\n");
    ASSERT_NE(deleting, std::string::npos);
    EXPECT_LT(log.find("Save the old default route entry successfully.\n"), deleting);
    EXPECT_EQ(Routes(), before);
    manager.DeleteAll();
    EXPECT_EQ(Routes(), before);
}

TEST_F(RouteManager, WithoutTheRightItLogsAndTriesAgainAtTheRefresh) {
    const std::string before = Routes();
    {
        const WithoutRight unprivileged(CAP_NET_ADMIN);
        Redirect();
        manager.AddRouteCommand("172.16.0.0", "255.255.0.0", "10.77.0.3");
    }
    EXPECT_THAT(ReadLog(), HasSubstr("Could not delete old gateway\n"));
    EXPECT_THAT(ReadLog(), HasSubstr("CreateIpForwardEntry failed with Error: 5\n"));
    EXPECT_EQ(Routes(), before);

    manager.ApplyAll();
    EXPECT_EQ(Via(kAnywhere), kMember);
    EXPECT_EQ(Via("172.16.0.1"), "10.77.0.3");
    EXPECT_THAT(Shell("ip route"), Not(HasSubstr(kHostsDefault)));
}

TEST_F(RouteManager, RefreshRepairsWhateverWasDeletedOrOvertaken) {
    const std::string before = Routes();
    Redirect();
    manager.UpdateServerRoutes(kServer, "");
    manager.AddRouteCommand("172.16.0.0", "255.255.0.0", "10.77.0.3");
    const std::string applied = Routes();

    for (const char* damage : {"true", "ip route delete 172.16.0.0/16", "ip route delete default",
                               "ip route delete 203.0.113.5", "ip route flush proto static"}) {
        Shell(damage);
        manager.ApplyAll();
        EXPECT_EQ(Routes(), applied) << damage;
    }

    Shell("ip route prepend default via 192.168.1.9");
    manager.ApplyAll();
    EXPECT_EQ(Via(kAnywhere), kMember);
    EXPECT_EQ(Via(kServer), "192.168.1.9");
    manager.DeleteAll();
    Shell("ip route delete default via 192.168.1.9");
    EXPECT_EQ(Routes(), before);
}

TEST_F(RouteManager, HostGetsItsDefaultRouteBackWhileTheAdapterCannotCarryOurs) {
    Redirect();
    for (const char* loss : {"ip address flush dev tap0", "ip link set tap0 down",
                             "ip address flush dev tap0; ip address add 10.88.0.1/24 dev tap0"}) {
        SCOPED_TRACE(loss);
        Shell(loss);
        manager.ApplyAll();
        EXPECT_EQ(Via(kAnywhere), kRouter);

        Shell("ip link set tap0 up; ip address flush dev tap0; ip address add 10.77.0.1/24 dev tap0");
        manager.ApplyAll();
        EXPECT_EQ(Via(kAnywhere), kMember);
    }
    Shell("ip link delete tap0");
    manager.DeleteAll();
    EXPECT_THAT(Shell("ip route"), HasSubstr(kHostsDefault));
    EXPECT_THAT(ReadLog(), Not(HasSubstr("Could not delete")));
}

TEST_F(RouteManager, KeptAddressesAreCountedAndRoutedOnceTheRedirectHappens) {
    manager.UpdateServerRoutes("203.0.113.9", "");
    Shell("ip address flush dev tap0");
    Redirect();
    EXPECT_TRUE(manager.HasRoute("0.0.0.0"));
    for (const char* address : {kServer, kServer, "192.168.1.50", "127.0.0.1", "0.0.0.0", "server.example"}) {
        manager.UpdateServerRoutes(address, "");
    }
    EXPECT_EQ(Shell("ip route show proto static"), "");

    Shell("ip address add 10.77.0.1/24 dev tap0");
    manager.ApplyAll();
    EXPECT_EQ(Shell("ip route show proto static"),
              "default via 10.77.0.2 dev tap0 \n203.0.113.5 via 192.168.1.1 dev eth0 src 192.168.1.2 \n");

    manager.UpdateServerRoutes("203.0.113.6", kServer);
    EXPECT_EQ(Via(kServer), kRouter);
    manager.UpdateServerRoutes("", kServer);
    EXPECT_EQ(Via(kServer), kMember);
    EXPECT_EQ(Via("203.0.113.6"), kRouter);
}

TEST_F(RouteManager, NameServersBehindALocalResolverStayOnThePhysicalRoute) {
    SetResolverFile("# nameserver 198.51.100.1\nnameserver 127.0.0.53\nnameserver ::1\nnameserver\t198.51.100.53\n");
    WriteFile("/run/systemd/resolve/resolv.conf", "nameserver 198.51.100.54\nnameserver 192.168.1.53\n");
    Redirect();
    EXPECT_EQ(Via("198.51.100.53"), kRouter);
    EXPECT_EQ(Via("198.51.100.54"), kRouter);
    EXPECT_EQ(Via("198.51.100.1"), kMember);
    EXPECT_EQ(Via("192.168.1.53"), "direct");
    EXPECT_EQ(Via("127.0.0.53"), "direct");
}

TEST_F(RouteManager, RedirectOfTheLowerHalfLeavesTheRestItsDefaultRoute) {
    const std::string before = Routes();
    manager.AddRouteCommand("0.0.0.0", "128.0.0.0", kMember);
    manager.UpdateServerRoutes("100.64.0.5", "");
    EXPECT_EQ(Via("100.64.0.6"), kMember);
    EXPECT_EQ(Via("100.64.0.5"), kRouter);
    EXPECT_EQ(Via(kAnywhere), kRouter);
    manager.DeleteAll();
    EXPECT_EQ(Routes(), before);
}

}  // namespace
}  // namespace velto::test
