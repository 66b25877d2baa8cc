#include "hostnet/PortMapping.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>

#include <chrono>
#include <cstring>
#include <future>

#include "ScriptedGateway.h"
#include "base/Log.h"
#include "support/Sandbox.h"

namespace velto::test {
namespace {

using namespace std::chrono_literals;
using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;

class PortMapping : public testing::Test {
protected:
    PortMapping() {
        ResetUpnpState();
        std::filesystem::remove(ProgramFolder() / "STUN.LOG");
        SwitchDebugLog(true);
    }

    static bool Logs(const std::string& line) {
        return Eventually([&] { return ReadLog().find(line) != std::string::npos; });
    }

    /// How long a command that succeeds holds up its caller, in milliseconds.
    static long Duration(const std::function<bool()>& command) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(command());
        return (std::chrono::steady_clock::now() - start) / 1ms;
    }

    static auto About(long milliseconds) { return AllOf(testing::Ge(milliseconds), testing::Lt(milliseconds + 950)); }

    /// The actions that the gateway was asked for, each with its port, as "AddPortMapping 40000".
    static std::vector<std::string> Actions(const ScriptedGateway& gateway) {
        std::vector<std::string> seen;
        for (const std::string& request : gateway.Requests()) {
            if (request.starts_with("GET")) continue;
            const auto action = request.find('#') + 1;
            const auto port = request.find("<NewExternalPort>") + std::strlen("<NewExternalPort>");
            seen.push_back(request.substr(action, request.find('"', action) - action) + " " +
                           request.substr(port, request.find('<', port) - port));
        }
        return seen;
    }

    /// What the router holds for the client once its commands have ended: they alone touch it until then.
    static std::uint16_t MappedPort(const std::shared_ptr<ClientMapping>& client) {
        const ClientMapping::Ticket turn(client);
        return turn.WaitForTurn().externalPort;
    }

    static bool AwaitActions(const ScriptedGateway& gateway, std::size_t count) {
        return Eventually([&] { return Actions(gateway).size() >= count; });
    }
};

TEST_F(PortMapping, AddsAndDeletesAtTheDefaultGatewayOnly) {
    const ScriptedGateway gateway({.searchAnswers = {{"192.168.1.66", SearchAnswer("http://192.168.1.1:5431/other")},
                                                     {"192.168.1.1", SearchAnswer()}}});
    ASSERT_TRUE(AddUPnPPortMapping("game", "192.168.1.7", 40000, 19800, "UDP", inet_addr("192.168.1.1")));
    ASSERT_TRUE(Logs("Now add port mapping1(localIP: 192.168.1.7, extport:40000, localport:19800)!\n") &&
                Logs("Now add port mapping(localIP: 192.168.1.7, extport:40000, localport:19800)!\nAdd port mapping "
                     "success!\n"));
    EXPECT_LT(Duration([] { return DeleteUPnPPortMapping(40000, "UDP"); }), 2000);

    EXPECT_THAT(gateway.Requests(),
                ElementsAre(HasSubstr("GET /dyndev/uuid "),
                            AllOf(HasSubstr("#AddPortMapping"), HasSubstr("<NewExternalPort>40000<"),
                                  HasSubstr("<NewInternalPort>19800<"), HasSubstr("<NewInternalClient>192.168.1.7<")),
                            HasSubstr("GET /dyndev/uuid "),
                            AllOf(HasSubstr("#DeletePortMapping"), HasSubstr("<NewExternalPort>40000<"))));
}

TEST_F(PortMapping, ClientHoldsOneMappingAtMostAndNeverDeletesOneThatWasRefused) {
    // The first port is another host's, so the router refuses it.
    const ScriptedGateway gateway({.action = [](int n) { return Reply{n == 0 ? kRefused : kAccepted}; }});
    const auto client = std::make_shared<ClientMapping>();
    std::size_t count = 0;
    for (const auto& [port, added] : {std::pair{40000, 1}, {40001, 1}, {40001, 1}, {40002, 2}}) {
        ASSERT_TRUE(AddUPnPPortMapping("game", "192.168.1.7", port, 19800, "UDP", 0, client));
        ASSERT_TRUE(AwaitActions(gateway, count += added)) << port;
    }
    // The port that the client was known by last was never mapped: only the mapping goes.
    EXPECT_TRUE(DeleteUPnPPortMapping(40003, "UDP", client));
    ASSERT_TRUE(AwaitActions(gateway, count + 1));
    EXPECT_THAT(Actions(gateway),
                ElementsAre("AddPortMapping 40000", "AddPortMapping 40001", "AddPortMapping 40001",
                            "DeletePortMapping 40001", "AddPortMapping 40002", "DeletePortMapping 40002"));
    EXPECT_EQ(MappedPort(client), 0);
}

TEST_F(PortMapping, AClientsCommandsReachTheRouterInTheOrderInWhichTheyWereAsked) {
    // The first command is held up, so that all the others are asked while it runs.
    std::promise<void> release;
    const ScriptedGateway gateway({.action = [released = release.get_future().share()](int n) {
        if (n == 0) released.wait();
        return Reply{kAccepted};
    }});
    const auto client = std::make_shared<ClientMapping>();
    constexpr int kAdditions = 64;
    std::vector<std::string> expected;
    for (int port = 40000; port < 40000 + kAdditions; ++port) {
        ASSERT_TRUE(AddUPnPPortMapping("game", "192.168.1.7", port, 19800, "UDP", 0, client));
        if (port != 40000) expected.push_back("DeletePortMapping " + std::to_string(port - 1));
        expected.push_back("AddPortMapping " + std::to_string(port));
    }
    EXPECT_TRUE(DeleteUPnPPortMapping(40000 + kAdditions - 1, "UDP", client));
    expected.push_back("DeletePortMapping " + std::to_string(40000 + kAdditions - 1));

    release.set_value();
    AwaitActions(gateway, expected.size());
    EXPECT_EQ(Actions(gateway), expected);
    EXPECT_EQ(MappedPort(client), 0);
}

TEST_F(PortMapping, LogsWhyNothingWasAdded) {
    const std::pair<GatewayScript, const char*> cases[] = {
        {{.searchAnswers = {{"192.168.1.1", SearchAnswer("http://x")}}},
         "nat.get_description failed (Fail to parseURl: http://x\n)!\n"},
        {{.description = {"<root/>"}}, "nat.parser_description failed (Fail to find device "},
        {{.action = [](int) { return Reply{kRefused}; }},
         "Add port mapping failed(Fail to add port mapping (game/UDP)\n)!\n"},
    };
    for (const auto& [script, line] : cases) {
        const ScriptedGateway gateway(script);
        EXPECT_TRUE(AddUPnPPortMapping("game", "192.168.1.7", 40000, 19800, "UDP", 0));
        EXPECT_TRUE(Logs(line)) << line;
    }
}

TEST_F(PortMapping, WithoutARouterEachCallerWaitsOnlyItsOwnTime) {
    const ScriptedGateway deaf({.searchAnswers = {}});
    EXPECT_THAT(Duration([] { return AddUPnPPortMapping("game", "192.168.1.7", 1, 2, "UDP", 0); }), About(0));
    EXPECT_THAT(Duration([] { return DeleteUPnPPortMapping(1, "UDP"); }), About(2000));

    UPNPMappingResult result;
    EXPECT_TRUE(QueryUPnPPortMappings(&result, "udp"));
    EXPECT_EQ(result.status, 8);
    EXPECT_EQ(result.lastError, "Fail to find an UPNP NAT.\n");
    EXPECT_TRUE(Logs("nat.discovery failed (Fail to find an UPNP NAT.\n)!\n"));
}

TEST_F(PortMapping, ListsEveryEntryIntoTheCallersRecord) {
    const std::string answers[] = {Entry(1), Entry(2, ""), Entry(3, "R&amp;D %s"), kRefused};
    const ScriptedGateway gateway({.action = [&](int n) { return Reply{answers[n]}; }});
    UPNPMappingResult result{1, "old", {"old"}, "old"};
    ASSERT_TRUE(QueryUPnPPortMappings(&result, "udp"));
    EXPECT_EQ(result.status, 8);
    EXPECT_EQ(result.description, kDescription);
    EXPECT_THAT(result.lines, ElementsAre("1/UDP[game]-->192.168.1.7:19800\r\n", "2/UDP[]-->192.168.1.7:19800\r\n",
                                          "3/UDP[R&D %s]-->192.168.1.7:19800\r\n"));
    EXPECT_EQ(result.lastError, "Totally 3 mapping entries.\n");
    EXPECT_THAT(gateway.Requests().back(), HasSubstr("<NewPortMappingIndex>3<"));
}

TEST_F(PortMapping, QueriesGetThePreviousListWhileOneSlowListingRuns) {
    std::promise<void> release;
    const ScriptedGateway gateway({.action = [released = release.get_future().share()](int n) {
        if (n == 2) released.wait();
        return Reply{n == 0 ? Entry(1) : kRefused};
    }});
    EXPECT_TRUE(QueryUPnPPortMappings(nullptr, "udp"));

    // Two callers at once start one listing between them.
    UPNPMappingResult first, second, third;
    auto rival =
        std::async(std::launch::async, [&] { return Duration([&] { return QueryUPnPPortMappings(&first, "udp"); }); });
    const long own = Duration([&] { return QueryUPnPPortMappings(&second, "udp"); });
    EXPECT_THAT(std::max(own, rival.get()), About(5000));
    EXPECT_THAT(Duration([&] { return QueryUPnPPortMappings(&third, "udp"); }), About(3000));
    for (const auto& result : {first, second, third}) EXPECT_EQ(result.lastError, "Totally 1 mapping entries.\n");

    release.set_value();
    EXPECT_TRUE(QueryUPnPPortMappings(&first, "udp"));
    EXPECT_EQ(first.lastError, "Totally 0 mapping entries.\n");
    EXPECT_EQ(gateway.Searches().size(), 3);
}

}  // namespace
}  // namespace velto::test
