// lan 192.168.7.2/24 --- 192.168.7.1 (02:00:00:00:07:01) in the namespace "router"

#include "platform/Adapters.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>

#include "base/Ipv4.h"
#include "support/Sandbox.h"

namespace velto {
namespace {

using testing::ElementsAre;

class Adapters : public testing::Test {
protected:
    void SetUp() override {
        test::Shell(
            "set -e; ip netns add router;"
            "ip link add name lan index 20 type veth peer name inside address 02:00:00:00:07:01 netns router;"
            "ip -n router addr add 192.168.7.1/24 dev inside; ip -n router link set inside up;"
            "ip addr add 192.168.7.2/24 dev lan; ip link set lan up");
        // The kernel notices the carrier late, for each end apart, and an end sends nothing until then.
        for (const char* show : {"ip link show lan", "ip -n router link show inside"}) {
            ASSERT_TRUE(test::Eventually([&] { return test::Shell(show).find("state UP") != std::string::npos; }));
        }
    }
    void TearDown() override { test::Shell("ip link del lan; ip netns del router"); }
};

std::vector<std::string> DescribeAdapters() {
    std::vector<std::string> lines;
    for (const auto& adapter : platform::GetAdaptersInfo().value) {
        std::string line = std::to_string(adapter.index) + " " + adapter.name + " '" + adapter.description + "'";
        for (const auto& [address, mask] : adapter.addresses)
            line += " " + Ipv4(address).Text() + "/" + Ipv4(mask).Text();
        for (const auto gateway : adapter.gateways) line += " via " + Ipv4(gateway).Text();
        lines.push_back(line);
    }
    return lines;
}

TEST_F(Adapters, ListHoldsTheRealAddressesAndGatewaysWithoutLoopback) {
    test::Shell(
        "set -e; ip link add name veltouplink index 11 type veth peer name spare index 12 netns router;"
        "ip addr add 10.1.0.9/12 dev lan;"
        "ip route add default via 10.1.0.1 metric 50; ip route add default via 192.168.7.1 metric 5;"
        "ip route add default metric 70 nexthop via 10.1.0.2 nexthop via 10.1.0.3;"
        "ip route add default via 10.1.0.4 table 7; ip route add 172.16.0.0/12 via 10.1.0.5");

    EXPECT_THAT(DescribeAdapters(),
                ElementsAre("11 veltouplink 'Network Adapter'",
                            "20 lan 'Network Adapter' 192.168.7.2/255.255.255.0 10.1.0.9/255.240.0.0"
                            " via 192.168.7.1 via 10.1.0.1 via 10.1.0.2 via 10.1.0.3"));
    test::Shell("ip link del veltouplink");
}

TEST_F(Adapters, SendArpAsksTheNetworkAndTellsItsFailuresApart) {
    test::Shell("ip route add default via 192.168.7.1");

    const auto mac = platform::SendARP(inet_addr("192.168.7.1"));
    EXPECT_EQ(mac.error, 0U);
    EXPECT_THAT(mac.value, ElementsAre(2, 0, 0, 0, 7, 1));

    EXPECT_EQ(platform::SendARP(inet_addr("192.168.7.77")).error, 67U);
    EXPECT_EQ(platform::SendARP(inet_addr("203.0.113.1")).error, 1168U);
    EXPECT_EQ(platform::SendARP(INADDR_NONE).error, 87U);
}

}  // namespace
}  // namespace velto
