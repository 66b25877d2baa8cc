// Who may speak for a member: each kind of datagram that names bob, from each kind of sender.
//
//   server 127.0.0.2:9000, also :9100 --- mia 10.9.0.5, public 198.51.100.5 --- bob 10.9.0.7 at 127.0.0.7:7000
//   bob's server 127.0.0.3:9001, also :9002           his LAN 127.0.0.8:7001, his second line 127.0.0.9:7009
//   a server that only a probe names 127.0.0.4:9004   stranger 127.0.0.66:6600
//   bob's router forwards 127.0.0.7:7100 to him, when he says so, and sends from his 7000

#include <ranges>

#include "ClientFixture.h"

namespace velto::test {
namespace {

constexpr int kMaxLife = 100;

struct Datagram {
    const char* name;
    std::string bytes;
};

/// How the sender came to be one of bob's roads, or not.
enum class Known { Introduced, BehindOurAddress, SecondLine, NamedByProbe, HelloOnly };

struct Sender {
    const char* name;
    const char* ip;
    std::uint16_t port;
    Known setup;
    /// By datagram, in the order of Datagrams(): 'a' answered, 'm' moved to the sender, 'd' made direct, 'h' handed to
    /// the host, 'l' kept alive, 'p' his server's road opened, 'k' a key offer made.
    std::vector<std::string> effects;
};

const std::vector<std::string> kOwnRoad = {"adlm", "dhlm", "dhlm", "adlm", "dl", "", "kl"};
const std::vector<std::string> kServerRoad = {"al", "hl", "hl", "al", "", "lp", "kl"};
const std::vector<std::string> kNoRoad(7, "");
/// A node that only a Hello made is worth no more than none: its probe Hellos are answered as a stranger's are.
const std::vector<std::string> kHelloOnly = {"a", "", "", "", "", "", ""};

/// The duplicate filter outlives the clients, so no two datagrams have the same number.
std::vector<Datagram> Datagrams() {
    static int number = 0;
    return {
        {"Hello", Frame(++number, 'R', "Hello;bob;10.9.0.7;0;0;0;")},
        {"plain frame", Frame(0, 'D', "bob;P;21;" + kToMia + ';')},
        {"user datagram", Frame(++number, 'U', "PathTest;club;mia;bob;1;13;data;")},
        {"probe", Frame(++number, 'U', "PathTest;club;mia;bob;7;0;127.0.0.3:9001;aaa;")},
        {"direct answer", Frame(++number, 'U', "PathTestAck;club;mia;bob;1;0;")},
        {"answer through his server", Frame(++number, 'U', "PathTestAck;club;mia;bob;1;2;")},
        {"key request", Frame(++number, 'R', "CryptPara;club;bob;mia;10.9.0.7;128;")},
    };
}

class Roads : public ClientFixture {
protected:
    /// The sender is one of the fixture's peers, or a new one.
    const UdpPeer& PeerAt(const char* ip, std::uint16_t port) {
        for (const UdpPeer* peer : {&net->server, &bob, &bobsServer, &stranger}) {
            if (peer->Address() == MakeEndpoint(*Ipv4::Parse(ip), port)) return *peer;
        }
        other.emplace(ip, port);
        other->AimAt(net->client->LocalPort());
        return *other;
    }

    void SetUp() override { Shell("ip addr add 198.51.100.5/32 dev lo"); }

    void Meet(Known setup) {
        LogIn();
        net->client->OpenUserPort(12)->Set(this);
        const UdpPeer lan = net->MakePeer("127.0.0.8", 7001);
        switch (setup) {
            case Known::Introduced:
                IntroduceBob("0;127.0.0.3:9001;nocrypt;2.6.0;;");
                break;
            case Known::BehindOurAddress:
                net->Hear(net->server,
                          "IntroduceAck;bob;10.9.0.7;198.51.100.5;7000;7001\\,127.0.0.8\\,;0;127.0.0.3:9001;nocrypt;;");
                break;
            case Known::SecondLine:
                IntroduceBob("0;127.0.0.3:9001;nocrypt;2.6.0;;");
                net->Hear(bobsServer, "PathTest;club;mia;bob;0;2;127.0.0.3:9001;aaa;127.0.0.9:7009;");
                break;
            case Known::NamedByProbe:
                IntroduceBob("0;127.0.0.3:9001;nocrypt;2.6.0;;", "7001\\,127.0.0.8\\,");
                net->Hear(bob, "PathTest;club;mia;bob;0;1;127.0.0.4:9004;aaa;");
                break;
            case Known::HelloOnly:
                MakeBobDirect();
                break;
        }
        // Long enough for his life to have been counted down once.
        net->RunFor(11s);
        Settle();
        lan.Messages();
        WatchAdapter();
    }

    std::string EffectsOf(const UdpPeer& sender, const std::string& bytes) {
        sender.Messages();
        const StunNode before = Member("bob").value();
        sender.SendDatagram(bytes);
        const bool toHost = !FramesForHost().empty() || !std::exchange(received, {}).empty();
        const auto mail = sender.Messages();
        Settle();
        const StunNode after = Member("bob").value();

        std::string effects;
        if (!mail.empty()) effects += 'a';
        if (!before.IsDirect() && after.IsDirect()) effects += 'd';
        if (toHost) effects += 'h';
        if (after.Life == kMaxLife && before.Life != kMaxLife) effects += 'l';
        if (after.IsAt(sender.Address()) && !before.IsAt(sender.Address())) effects += 'm';
        if (after.IsPath2Reachable && !before.IsPath2Reachable) effects += 'p';
        if (!before.Crypt->Texts().HasOffer() && after.Crypt->Texts().HasOffer()) effects += 'k';
        std::ranges::sort(effects);
        return effects;
    }

    std::optional<UdpPeer> other;
};

TEST_F(Roads, OnlyTheMembersOwnAddressesMoveHimAndOnlyTheServersCarryForHim) {
    const Sender senders[] = {
        {"his address at another port", "127.0.0.7", 7100, Known::Introduced, kOwnRoad},
        {"his second line", "127.0.0.9", 7009, Known::SecondLine, kOwnRoad},
        {"his LAN, behind our public address", "127.0.0.8", 7001, Known::BehindOurAddress, kOwnRoad},
        {"his LAN, behind another public address", "127.0.0.8", 7001, Known::NamedByProbe, kNoRoad},
        {"our server at another port", "127.0.0.2", 9100, Known::Introduced, kServerRoad},
        {"his server", "127.0.0.3", 9001, Known::Introduced, kServerRoad},
        {"his server at another port", "127.0.0.3", 9002, Known::Introduced, kServerRoad},
        {"a server that only his probe named", "127.0.0.4", 9004, Known::NamedByProbe, kNoRoad},
        {"the address of a Hello that nobody confirmed", "127.0.0.7", 7000, Known::HelloOnly, kHelloOnly},
        {"a stranger", "127.0.0.66", 6600, Known::Introduced, kNoRoad},
    };
    for (const Sender& sender : senders) {
        const std::vector<Datagram> datagrams = Datagrams();
        for (std::size_t kind = 0; kind < datagrams.size(); ++kind) {
            other.reset();
            Start({{"lifeValueCheckInterval", "10000"},
                   {"maxLifeValue", std::to_string(kMaxLife)},
                   {"enable_encrypt", "1"}});
            const UdpPeer& peer = PeerAt(sender.ip, sender.port);
            Meet(sender.setup);
            EXPECT_EQ(EffectsOf(peer, datagrams[kind].bytes), sender.effects[kind])
                << datagrams[kind].name << " from " << sender.name;
        }
    }
}

// Whoever has that address next could otherwise move bob's port to himself, and receive his direct frames.
TEST_F(Roads, ASecondLineThatALaterRelayedProbeNoLongerReportsIsNoRoad) {
    struct Case {
        const char* seenAt;
        bool onSecondLine;
    };
    const Case cases[] = {{"127.0.0.7:7000", false}, {"127.0.0.7:7000", true}, {"127.0.0.10:7010", true}};
    for (const auto& [seenAt, onSecondLine] : cases) {
        Start(
            {{"lifeValueCheckInterval", "10000"}, {"maxLifeValue", std::to_string(kMaxLife)}, {"enable_encrypt", "1"}});
        const UdpPeer& line = PeerAt("127.0.0.9", 7009);
        const UdpPeer thirdLine = net->MakePeer("127.0.0.10", 7010);
        Meet(Known::SecondLine);
        const std::string frame = Frame(0, 'D', "bob;P;21;" + kToMia + ';');
        if (onSecondLine) {
            ASSERT_EQ(EffectsOf(line, frame), "dhlm");
        }

        net->Hear(bobsServer, "PathTest;club;mia;bob;5;2;127.0.0.3:9001;aaa;"s + seenAt + ';');
        Settle();
        EXPECT_EQ(EffectsOf(line, frame), "") << seenAt << ' ' << onSecondLine;
        // Bob is reached through the server until he speaks from an address that it reports.
        net->SendFromHost(kToBob);
        EXPECT_THAT(line.Datagrams(), Not(Contains(HasSubstr("payload")))) << seenAt << ' ' << onSecondLine;
        if (onSecondLine) {
            EXPECT_THAT(net->server.Messages(), Contains(StartsWith("U;DataMsg;club;mia;10.9.0.7;")))
                << seenAt << ' ' << onSecondLine;
        }
        thirdLine.Messages();
    }
}

// His router forwards the mapped port to him, while his NAT sends from another port, acknowledgements too. Anyone may
// write his public IP on a datagram, but only he knows the port that his NAT gives him now.
TEST_F(Roads, OnlyThePortThatTheMembersOwnDatagramsLastCameFromAcknowledgesWhatWentToHisMappedPort) {
    struct Case {
        const char* acker;
        const char* ip;
        std::uint16_t port;
        const char* mappedPort;
        /// Where his Hellos come from, in turn; all at his public IP.
        std::vector<std::uint16_t> ownPorts;
        /// Whether the first frames are acknowledged before his first Hello comes.
        bool acksFirst;
        bool acknowledged;
        /// Without a mapped port, his Hello moves him to where it came from, and nothing more goes to 7100.
        std::optional<DirectReachState> reach;
    };
    const Case cases[] = {
        {"his public address, at the port of his Hello",
         "127.0.0.7",
         7000,
         "7100",
         {7000},
         false,
         true,
         CAN_BE_REACHED},
        {"the same, before his Hello", "127.0.0.7", 7000, "7100", {7000}, true, true, CAN_BE_REACHED},
        {"his public address at another port", "127.0.0.7", 7200, "7100", {7000}, false, false, REACH_FAILED},
        // Until his own datagrams have shown a port, none is his: the first frame counts as acknowledged, the next
        // not, once his Hello has come from another port.
        {"another port, before his first Hello", "127.0.0.7", 7200, "7100", {7000}, true, false, REACH_FAILED},
        {"the port of his Hello before the last", "127.0.0.7", 7200, "7100", {7200, 7000}, false, false, REACH_FAILED},
        {"the port of his last Hello", "127.0.0.7", 7000, "7100", {7200, 7000}, false, true, CAN_BE_REACHED},
        {"the same, but he has no mapped port", "127.0.0.7", 7000, "", {7000}, false, false, std::nullopt},
        {"a stranger", "127.0.0.66", 6600, "7100", {7000}, false, false, REACH_FAILED},
        {"our server", "127.0.0.2", 9000, "7100", {7000}, false, false, REACH_FAILED},
        {"his server", "127.0.0.3", 9001, "7100", {7000}, false, false, REACH_FAILED},
    };
    for (const auto& [acker, ip, port, mappedPort, ownPorts, acksFirst, acknowledged, reach] : cases) {
        Start();
        const UdpPeer forwarded = net->MakePeer("127.0.0.7", 7100);
        const UdpPeer otherPort = net->MakePeer("127.0.0.7", 7200);
        const auto peerAt = [&](const char* peerIp, std::uint16_t peerPort) -> const UdpPeer& {
            return peerPort == 7200 ? otherPort : PeerAt(peerIp, peerPort);
        };
        const UdpPeer& ackerPeer = peerAt(ip, port);
        LogIn(1);
        net->Hear(net->server,
                  "IntroduceAck;bob;10.9.0.7;127.0.0.7;7100;;0;127.0.0.3:9001;nocrypt;2.6.0;"s + mappedPort + ';');
        std::map<int, int> copies;
        const auto acknowledgeAll = [&] {
            for (const std::string& datagram : forwarded.Datagrams()) {
                const int sequence = std::stoi(datagram.substr(5, 9));
                ++copies[sequence];
                ackerPeer.SendDatagram(datagram.substr(0, 15) + "A;" + '\0');
            }
            net->Step();
        };
        if (acksFirst) acknowledgeAll();
        // His probes make him direct, and our answers to them wait behind the first Hello.
        for (const std::uint16_t own : ownPorts) net->Hear(peerAt("127.0.0.7", own), "Hello;bob;10.9.0.7;0;0;0;");
        for (const ACE_Time_Value start = net->clock.Now(); Elapsed(start) < 25s;) acknowledgeAll();
        // Unacknowledged, the first Hello holds back all that follows it, our answers among them.
        if (acknowledged) {
            EXPECT_GE(copies.size(), 1 + ownPorts.size()) << acker << ": the answers";
        } else {
            EXPECT_EQ(copies.size(), acksFirst ? 2U : 1U) << acker;
        }
        EXPECT_EQ(std::ranges::max(copies | std::views::values), acknowledged ? 1 : 30) << acker;
        if (reach) {
            EXPECT_EQ(Member("bob")->DirectReach, *reach) << acker;
        }
        bob.Messages();
        otherPort.Messages();
    }
}

// The line has gone, not a send: the member is as untested as a new one, asks for no new introduction, and does not
// count towards moving our port, which would cut off every member that still reaches us.
TEST_F(Roads, AMemberMovedOffAGoneSecondLineIsUntestedAndKeepsOurPort) {
    // The effects read his key, which only an encrypting client has.
    Start({{"lifeValueCheckInterval", "10000"}, {"maxLifeValue", std::to_string(kMaxLife)}, {"enable_encrypt", "1"}});
    const UdpPeer& line = PeerAt("127.0.0.9", 7009);
    Meet(Known::SecondLine);
    ASSERT_EQ(EffectsOf(line, Frame(0, 'D', "bob;P;21;" + kToMia + ';')), "dhlm");

    net->Hear(bobsServer, "PathTest;club;mia;bob;5;2;127.0.0.3:9001;aaa;127.0.0.7:7000;");
    Settle();
    EXPECT_EQ(Member("bob")->DirectReach, REACH_UNTESTED);
    const std::uint16_t port = net->client->LocalPort();
    net->client->RefreshLocalListenPort();
    EXPECT_EQ(net->client->LocalPort(), port);
    net->RunFor(45s);
    EXPECT_THAT(net->server.Messages(), Not(Contains(HasSubstr("IntroduceReq"))));
    line.Messages();
}

}  // namespace
}  // namespace velto::test
