// ICMP messages into a running ping engine, from its target. The input is one message, from its ICMP header on; where
// an echo's tag or a quoted one stands, zeros mean the engine's own. The true reply follows and ends the run.

#include "Fuzzer.h"
#include "hostnet/CPing.h"
#include "support/VirtualClock.h"
#include "support/WebServer.h"

namespace velto::test {
namespace {

constexpr char kTarget[] = "127.0.0.9";
constexpr std::size_t kIpHeaderSize = 20;
constexpr std::size_t kTagSize = 4;
constexpr std::size_t kTagAt = 4;
constexpr std::size_t kQuotedTagAt = 32;

/// Stands at the gateway, and answers in the target's place.
struct Target final : IRouteOwner {
    void InjectIpPacket(CBiDirectionString* echo, Ipv4 /*gateway*/) override {
        const std::string_view tag = echo->View().substr(kIpHeaderSize + kTagAt, kTagSize);
        for (const std::size_t at : {kTagAt, kQuotedTagAt}) {
            for (std::size_t i = 0; i < kTagSize && at + i < message.size(); ++i) message[at + i] ^= tag[i];
        }
        Reply(message);
        Reply(std::string(kTagAt, '\0').append(tag));
    }
    std::string CopyVirtualIP() override { return {}; }
    bool ChoosesGateways() const override { return true; }
    void ForEachMember(const std::function<void(const MemberAddresses&)>& /*visit*/) override {}

    static void Reply(std::string_view bytes) {
        const platform::Descriptor raw(socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
        const sockaddr_in from{AF_INET, 0, {inet_addr(kTarget)}, {}};
        const sockaddr_in to{AF_INET, 0, {htonl(INADDR_LOOPBACK)}, {}};
        EXPECT_EQ(bind(raw.Get(), reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
        sendto(raw.Get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    std::string message;
};

}  // namespace

void Fuzz(std::string_view input) {
    // The kernel passes on no broken IP header, and the engine's buffer would hide a read past the end.
    ReadIcmpMessage({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()});

    static const VirtualClock clock;
    Target target;
    target.message = input;
    const std::atomic<bool> running = true;
    CPing engine(target, running, 1);
    const PingTarget& result = engine.Targets().GetOrCreate(kTarget, "10.77.0.2");
    engine.Run();
    EXPECT_TRUE(engine.IsComplete());
    EXPECT_GT(result.accumulatedRtt, 0);
}

}  // namespace velto::test
