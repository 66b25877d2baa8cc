#include <thread>

#include "RoutedHost.h"
#include "base/Checksum.h"
#include "hostnet/CPing.h"
#include "support/VirtualClock.h"

namespace velto::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::HasSubstr;

constexpr char kFar[] = "198.51.100.1";
constexpr char kMember[] = "10.77.0.2";

/// Echoes through a member reach `client.onPacket`, and the test answers them as the far host would.
class Ping : public RoutedHost {
protected:
    Ping() {
        EXPECT_EQ(wire.Open(), platform::NO_ERROR);
        wire.IncludeHeader();
    }

    /// Sends an ICMP message from the echo's destination to its source.
    void Answer(const std::string& echo, const std::string& icmp) {
        const std::string packet = echo.substr(0, 12) + echo.substr(16, 4) + echo.substr(12, 4) + icmp;
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size());
        EXPECT_TRUE(wire.SendTo(bytes, Ipv4::FromBytes(&echo[12]).Value()));
    }
    static std::string ReplyTo(const std::string& echo) { return '\0' + echo.substr(21); }
    static std::string TimeExceeded(const std::string& echo, char code = 0) {
        return "\x0b"s + code + std::string(6, '\0') + echo.substr(0, 28);
    }

    FakeClient client;
    std::atomic<bool> running{true};
    platform::RawSocket wire;
};

TEST_F(Ping, EchoHasItsDocumentedBytesAndCountsItsCycles) {
    std::vector<std::string> echoes;
    client.onPacket = [&](const std::string& echo, Ipv4 gateway) {
        EXPECT_EQ(gateway.Text(), kMember);
        echoes.push_back(echo);
        Answer(echo, ReplyTo(echo));
    };
    CPing ping(client, running, 2);
    ping.Targets().GetOrCreate(kFar, kMember);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ping.Run(), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);

    ASSERT_EQ(echoes.size(), 2U);
    const std::string identifier{static_cast<char>(getpid()), static_cast<char>(getpid() >> 8)};
    EXPECT_EQ(echoes[0].substr(0, 22),
              "\x45\x00\x00\x3c\x10\xe1\x00\x00\x80\x01\x3e\x01\xc0\xa8\x01\x02\xc6\x33\x64\x01\x08\x00"s);
    EXPECT_EQ(echoes[0].substr(24), identifier + "\x01\x00"s + "abcdefghijklmnopqrstuvwabcdefghi");
    EXPECT_EQ(echoes[1].substr(26, 2), "\x02\x00"s);
    EXPECT_EQ(InternetChecksum(&echoes[0][20], 40), 0);
}

TEST_F(Ping, KernelAnswersAndNeitherASilentNorAnUnreachableTargetSpoilsThat) {
    Shell("ip route add unreachable 100.64.0.1");
    CPing ping(client, running, 3);
    const auto& unreachable = ping.Targets().GetOrCreate("100.64.0.1");
    const auto& live = ping.Targets().GetOrCreate("127.0.0.9");
    const auto& silent = ping.Targets().GetOrCreate(kFar);
    EXPECT_EQ(ping.Run(), 1);
    EXPECT_TRUE(ping.IsComplete());
    EXPECT_GT(live.accumulatedRtt, 0.0);
    EXPECT_LT(live.accumulatedRtt, 1500.0);
    EXPECT_EQ(silent.accumulatedRtt, 50000.0);
    EXPECT_EQ(unreachable.accumulatedRtt, 50000.0);
    EXPECT_THAT(ReadLog(), HasSubstr("PING Destination host unreachable.\n"));
}

TEST_F(Ping, ReplyThatOvertakesTheSendIsMeasuredAgainstItsOwnEcho) {
    VirtualClock clock;
    // Only the test moves the time, and the sender's naps cost a little real time instead.
    struct StillClock : platform::Clock {
        explicit StillClock(VirtualClock& time) : time_(time) { platform::SetClock(this); }
        ACE_Time_Value Now() override { return time_.Now(); }
        void Sleep(std::chrono::milliseconds) override { std::this_thread::sleep_for(1ms); }
        VirtualClock& time_;
    } still(clock);
    std::vector<std::chrono::milliseconds> delays{30ms, 0ms, 12ms};
    client.onPacket = [&](const std::string& echo, Ipv4) {
        const std::string logBefore = ReadLog();
        clock.Advance(delays.at(echo[26] - 1));
        Answer(echo, ReplyTo(echo));
        EXPECT_TRUE(Eventually([&] { return ReadLog().find("PING RTT for", logBefore.size()) != std::string::npos; }));
    };
    CPing ping(client, running, 3);
    const auto& target = ping.Targets().GetOrCreate(kFar, kMember);
    ping.Run();
    // A reply in no time at all counts as lost.
    EXPECT_DOUBLE_EQ(target.accumulatedRtt, (30.0 + 50000.0 + 12.0) / 3);
}

TEST_F(Ping, DuplicateRepliesStandInForNoOtherTarget) {
    constexpr int kRepliesFromHost[] = {0, 3, 0, 1};
    client.onPacket = [&](const std::string& echo, Ipv4) {
        for (int i = 0; i < kRepliesFromHost[static_cast<std::uint8_t>(echo[19])]; ++i) Answer(echo, ReplyTo(echo));
    };
    CPing ping(client, running, 1);
    const auto& thrice = ping.Targets().GetOrCreate("198.51.100.1", kMember);
    const auto& never = ping.Targets().GetOrCreate("198.51.100.2", kMember);
    const auto& once = ping.Targets().GetOrCreate("198.51.100.3", kMember);
    ping.Run();
    EXPECT_LT(thrice.accumulatedRtt, 50000.0);
    EXPECT_EQ(never.accumulatedRtt, 50000.0);
    EXPECT_LT(once.accumulatedRtt, 50000.0);
}

TEST_F(Ping, OnlyAnAnswerToTheCurrentEchoCounts) {
    const auto changed = [](std::string bytes, std::size_t at) { return bytes[at] ^= 1, bytes; };
    const struct {
        const char* what;
        bool counts;
        std::function<std::string(const std::string&)> answer;
    } cases[] = {
        {"time exceeded", true, [](auto& echo) { return TimeExceeded(echo); }},
        // Right after the whole one, whose bytes are still in the receive buffer.
        {"time exceeded, cut short", false, [](auto& echo) { return TimeExceeded(echo).substr(0, 35); }},
        {"time exceeded for another echo", false, [&](auto& echo) { return TimeExceeded(changed(echo, 26)); }},
        {"reassembly time exceeded", false, [](auto& echo) { return TimeExceeded(echo, 1); }},
        {"another process's reply", false, [&](auto& echo) { return ReplyTo(changed(echo, 24)); }},
        {"another cycle's reply", false, [&](auto& echo) { return ReplyTo(changed(echo, 26)); }},
        {"reply, cut short", false, [](auto& echo) { return ReplyTo(echo).substr(0, 7); }},
        {"unreachable", false, [](auto& echo) { return '\x03' + echo.substr(21); }},
    };
    client.onPacket = [&](const std::string& echo, Ipv4) { Answer(echo, cases[echo[19] - 1].answer(echo)); };
    CPing ping(client, running, 1);
    std::vector<const PingTarget*> targets;
    while (targets.size() < std::size(cases)) {
        targets.push_back(&ping.Targets().GetOrCreate("198.51.100." + std::to_string(targets.size() + 1), kMember));
    }
    ping.Run();
    for (std::size_t i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(targets[i]->accumulatedRtt < 50000.0, cases[i].counts) << cases[i].what;
    }
}

TEST_F(Ping, RunThatCouldNotMeasureShowsNoTargetAsFast) {
    CPing unprivileged(client, running, 5);
    const auto& unmeasured = unprivileged.Targets().GetOrCreate("127.0.0.9");
    {
        const WithoutRight noRawSockets(CAP_NET_RAW);
        EXPECT_EQ(unprivileged.Run(), 0);
    }
    EXPECT_FALSE(unprivileged.IsComplete());
    EXPECT_EQ(unmeasured.accumulatedRtt, 50000.0);
    EXPECT_THAT(ReadLog(), HasSubstr("Windows Socket Open failed: 10013\n"));

    client.onPacket = [&](const std::string&, Ipv4) { running = false; };
    CPing stopped(client, running, 5);
    const auto& cutOff = stopped.Targets().GetOrCreate(kFar, kMember);
    stopped.Run();
    EXPECT_FALSE(stopped.IsComplete());
    EXPECT_EQ(cutOff.accumulatedRtt, 50000.0);
    EXPECT_EQ(client.lockRequests, 1);
}

}  // namespace
}  // namespace velto::test
