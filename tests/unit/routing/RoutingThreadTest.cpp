#include <thread>

#include "RoutedHost.h"
#include "base/Text.h"
#include "support/VirtualClock.h"
#include "support/WebServer.h"

namespace velto::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr char kRouter[] = "192.168.1.1";
constexpr char kMember[] = "10.77.0.2";
constexpr char kDefaultRecord[] = "0.0.0.0,0.0.0.0,10.77.0.2;";

class RoutingThread : public RoutedHost {
protected:
    int Start(const std::string& table) {
        {
            const std::lock_guard guard(tableLock_);
            table_ = table;
        }
        return manager.EnableRoutingTables(
            &client, {"203.0.113.5", "127.0.0.1:8080", "127.0.0.2:8080", "r&d", "al ice", "\x01s3cret=#"});
    }
    /// For a table with nothing to choose, after which the thread ends by itself.
    void Apply(const std::string& table) {
        EXPECT_EQ(Start(table), 0);
        manager.JoinThread();
    }
    static bool Logs(const char* text) {
        return Eventually([&] { return ReadLog().find(text) != std::string::npos; }, std::chrono::seconds(60));
    }

    std::mutex tableLock_;
    std::string table_;
    WebServer firstIndex{"127.0.0.1", "HTTP/1.1 500 Sorry\r\nContent-Length: 0\r\n\r\n"};
    WebServer secondIndex{"127.0.0.2", [this](int connection) {
                              const std::lock_guard guard(tableLock_);
                              Send(connection, Ok(table_));
                          }};
    FakeClient client;
    CRouteManager manager;
};

TEST_F(RoutingThread, AsksBothIndexHostsWithEscapedValuesAndLogsNoPassword) {
    Apply("172.16.0.0,255.255.0.0,10.77.0.2");
    const auto query =
        StartsWith("GET /group/get_routing_tables.php?group_name=r%26d&user_name=al%20ice&passwd=%01s3cret%3D%23 ");
    EXPECT_THAT(firstIndex.Requests(), ElementsAre(query));
    EXPECT_THAT(secondIndex.Requests(), ElementsAre(query));
    EXPECT_EQ(Via("172.16.0.1"), kMember);
    EXPECT_THAT(ReadLog(), Not(HasSubstr("s3cret")));

    Apply("");
    EXPECT_EQ(Via("172.16.0.1"), kRouter);
    EXPECT_EQ(manager.EnableRoutingTables(nullptr, {}), -1);
}

TEST_F(RoutingThread, ModesAndMemberListsDecideWhoAppliesARecord) {
    client.choosesGateways = true;
    const std::pair<const char*, bool> cases[] = {
        {"255.255.255.0,10.77.0.2", true},
        {"255.255.255.0,10.77.0.1", false},
        {"255.255.255.0,10.77.0.2,9,10.77.0.9:10.77.0.1", false},
        {"255.255.255.0,10.77.0.2,0,10.77.0.11", true},
        {"255.255.255.0,10.77.0.2,words,10.77.0.1", false},
        {"255.255.255.0,10.77.0.2,,10.77.0.1", true},
        {"255.255.255.0,10.77.0.2,10,10.77.0.9:10.77.0.1", true},
        {"255.255.255.0,10.77.0.2,10,10.77.0.11", false},
        {"255.255.255.0,10.77.0.2,10", false},
        {"255.255.255.255,10.77.0.2,12,10.77.0.1", true},
        {"255.255.255.255,10.77.0.2,2,10.77.0.1", false},
        {"255.255.255.255,10.77.0.2,2,10.77.0.9", true},
        {"255.255.255.255,10.77.0.1,2", false},
    };
    std::string table = "10.77.0.1,255.255.255.255,10.77.0.2,2;";
    for (std::size_t i = 0; i < std::size(cases); ++i) table += Format("172.16.%zu.0,%s;\n", i, cases[i].first);
    Apply(table);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(Via(Format("172.16.%zu.0", i)), cases[i].second ? kMember : kRouter) << cases[i].first;
    }
    EXPECT_FALSE(manager.HasRoute("10.77.0.1"));
}

TEST_F(RoutingThread, HostRouteSetAtOnceTakesOnlyItsFirstGateway) {
    Apply("172.18.0.1,255.255.255.255,10.77.0.2,,,%s%n;0.0.0.0,255.255.255.255,10.77.0.3");
    EXPECT_EQ(Via("172.18.0.1"), kMember);
    EXPECT_EQ(Via("198.51.100.1"), kRouter);
    EXPECT_EQ(Via("203.0.113.5"), kRouter);
    EXPECT_THAT(Shell("ip route show 203.0.113.5"), Not(HasSubstr("203.0.113.5")));
}

TEST_F(RoutingThread, MalformedRecordsChangeNothingAndStopNothing) {
    client.choosesGateways = true;
    const std::string before = Routes();
    Apply(
        ";,,;172.16.0.0;172.16.0.0,255.255.0.0;0,0,10.77.0.2;0.0.0.0,none,10.77.0.2;0.0.0.0,0.0.0.0,bob;"
        "172.16,255.255.0.0,10.77.0.2;172.16.0.256,255.255.255.255,10.77.0.2;172.17.0.0,255.0.255.0,10.77.0.2;"
        "172.18.0.1,255.255.255.255,10.77.0.1,,,%s%n;172.16.0.0,255.255.0.0,10.77.0.3");
    Shell("ip route delete 172.16.0.0/16 via 10.77.0.3");
    EXPECT_EQ(Routes(), before);
}

TEST_F(RoutingThread, TunnelsOwnAddressesAreRoutedBeforeTheDefaultRouteMoves) {
    client.members = {{Ip("203.0.113.20"), {}}, {Ip("203.0.113.30"), Ip("203.0.113.6")}};
    client.beforeWalk = [] { EXPECT_EQ(Via("203.0.113.20"), kRouter); };
    Apply(kDefaultRecord);
    EXPECT_EQ(Via("198.51.100.1"), kMember);
    for (const char* kept : {"203.0.113.5", "203.0.113.6", "203.0.113.20", "203.0.113.30"}) {
        EXPECT_EQ(Via(kept), kRouter) << kept;
    }
}

TEST_F(RoutingThread, ThreadThatIsStoppedMidwayCannotRedirectAfterTheRestore) {
    const std::string before = Routes();
    client.beforeWalk = [&] {
        manager.ClearRunFlag();
        manager.DeleteRouteCommand("0.0.0.0");
    };
    Apply(std::string(kDefaultRecord) + kDefaultRecord + "172.16.0.0,255.255.0.0,10.77.0.2");
    EXPECT_EQ(Routes(), before);
}

TEST_F(RoutingThread, WaitsForTheAdaptersAddressUntilItIsStopped) {
    VirtualClock clock;
    const auto awaitPolls = [&] {
        return Eventually([&, start = clock.Now()] { return (clock.Now() - start).sec() >= 6; });
    };
    Shell("ip address flush dev tap0");
    Start(kDefaultRecord);
    ASSERT_TRUE(awaitPolls());
    manager.ClearRunFlag();
    manager.JoinThread();
    EXPECT_FALSE(manager.HasRoute("0.0.0.0"));

    Start(kDefaultRecord);
    ASSERT_TRUE(awaitPolls());
    Shell("ip address add 10.77.0.1/24 dev tap0");
    manager.JoinThread();
    EXPECT_EQ(Via("198.51.100.1"), kMember);
}

TEST_F(RoutingThread, RestartUnderTheClientsLockNeitherWaitsForNorRevivesTheOldThread) {
    client.choosesGateways = true;
    // The kernel answers for the gateway, so that the thread gets as far as pinging through it.
    Shell("ip address add 10.77.0.2/32 dev lo; echo 1 > /proc/sys/net/ipv4/conf/all/rp_filter");
    Start("198.51.100.1,255.255.255.255,10.77.0.2;172.16.0.0,255.255.0.0,10.77.0.3");
    ASSERT_TRUE(Logs("Select 10.77.0.2 as the Gateway"));
    {
        const std::lock_guard guard(client.lock);
        ASSERT_TRUE(Eventually([&, asked = client.lockRequests.load()] { return client.lockRequests > asked; }));
        EXPECT_EQ(Start("172.17.0.0,255.255.0.0,10.77.0.3"), 0);
        EXPECT_EQ(Start("172.18.0.0,255.255.0.0,10.77.0.3"), 0);
    }
    manager.JoinThread();
    EXPECT_EQ(Shell("ip route show proto static"), "172.18.0.0/16 via 10.77.0.3 dev tap0 \n");
    EXPECT_EQ(Shell("cd /proc/sys/net/ipv4/conf; cat tap0/rp_filter all/rp_filter"), "2\n1\n");
}

}  // namespace
}  // namespace velto::test
