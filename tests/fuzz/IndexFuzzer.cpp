// A whole index query over HTTP. The input is the answer with the members, a line break, and the answer with the
// servers. Those servers answer their probes whose port is odd.

#include <future>

#include "Fuzzer.h"
#include "index/CIndexClient.h"
#include "support/VirtualClock.h"
#include "support/WebServer.h"

namespace velto::test {
namespace {

struct Owner final : IIndexOwner {
    std::unique_lock<std::recursive_mutex> Lock() override { return {}; }
    int GetConnectedMembers(ConnectedMembers* /*copy*/) override { return 0; }
    void SetConnectedMembers(const ConnectedMembers& members) override { EXPECT_FALSE(members.empty()); }
    void RefreshLocalListenPort() override {}
    void SendServerLinkPkt(CRttSampleSet& probes, const std::string& host, std::uint16_t port) override {
        std::string id = std::to_string(++probeCount);
        const ACE_INET_Addr server = MakeEndpoint(Ipv4::Parse("127.0.0.1").value(), port);
        AddServerProbe(probes, id, server);
        if (port % 2 != 0) OnNetRTTTestAck("1", id.data(), host.c_str(), server);
    }
    void IndexServerContactResult(const std::string& code, const std::string& host, const std::string& port) override {
        EXPECT_EQ(code == kIndexSuccess, !host.empty() && !port.empty());
        reported.set_value();
    }

    int probeCount = 0;
    std::promise<void> reported;
};

}  // namespace

void Fuzz(std::string_view input) {
    static VirtualClock clock;
    clock.StopYielding();
    static auto* const settings = new CClientSettings("Software\\Test");
    settings->firstIndexHost = settings->secondIndexHost = "127.0.0.1";
    settings->SetUserKey1("old:1;older:2;");
    // The servers of the last input must not come from the cache.
    clock.Advance(std::chrono::hours(1));

    const std::string members(TakeUntil(input, "\n"));
    WebServer index(
        "127.0.0.1",
        [&](int client) {
            const bool wantsMembers = index.Requests().back().find("MemberInfos") != std::string::npos;
            Send(client, Ok(wantsMembers ? members : std::string(input)));
        },
        CClientSettings::kIndexHostPort);

    Owner owner;
    CIndexClient query(owner, *settings);
    ASSERT_EQ(query.StartQueryThread(), 0);
    owner.reported.get_future().wait();
}

}  // namespace velto::test
