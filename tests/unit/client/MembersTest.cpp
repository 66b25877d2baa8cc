#include <regex>
#include <tuple>

#include "ClientFixture.h"

namespace velto::test {
namespace {

using testing::AllOf;
using testing::Ge;
using testing::Le;

class Members : public ClientFixture {
protected:
    std::string Hello(const char* lanMark, const char* replyMark) const {
        return "R;Hello;mia;10.9.0.5;"s + lanMark + ";0;" + replyMark + ";2.6.0;" + LocalPort() + "\\,;127.0.0.2:9000;";
    }
    /// Runs until the peer gets a message that begins so, and gives the time that took.
    std::chrono::milliseconds TimeUntil(const UdpPeer& peer, const std::string& beginning) {
        const ACE_Time_Value start = net->clock.Now();
        while (Elapsed(start) < 100s && !testing::Matches(Contains(StartsWith(beginning)))(peer.Messages()))
            net->Step();
        return Elapsed(start);
    }
};

auto About(std::chrono::milliseconds time, std::chrono::milliseconds slack = 300ms) {
    return testing::AllOf(testing::Ge(time - slack), testing::Le(time + slack));
}

TEST_F(Members, AContactRequestIsAnsweredAndEveryDottedAddressIsGreeted) {
    Start({{"MappingPort", "2000"}});
    LogIn(1);
    const UdpPeer lan = net->MakePeer("127.0.0.8", 4000);
    const UdpPeer byName = net->MakePeer("127.0.0.1", 4000);
    const UdpPeer nextPort = net->MakePeer("127.0.0.7", 7001);
    net->Hear(net->server,
              "ContactReq;bob;10.9.0.7;127.0.0.7;1;4000\\,localhost\\,127.0.0.8\\,;0;localhost:9001;encrypt;2.5;7000;");

    EXPECT_THAT(net->server.Messages(),
                ElementsAre("R;ContactAck;club;mia;bob;OK;" + LocalPort() + "\\,;127.0.0.2:9000;nocrypt;2.6.0;2000;"));
    EXPECT_THAT(lan.Messages(), ElementsAre(Hello("1", "0")));
    EXPECT_THAT(bob.Messages(), ElementsAre(Hello("0", "0")));
    EXPECT_THAT(nextPort.Messages(), ElementsAre(Hello("0", "0")));
    EXPECT_THAT(byName.Messages(), IsEmpty());
    EXPECT_FALSE(Member("bob")->RegSrvInfo);

    // His fixed port holds whatever port his Hello comes from.
    net->Hear(nextPort, "Hello;bob;10.9.0.7;0;0;0;");
    EXPECT_EQ(Member("bob")->ExternalPort, 7000);
    EXPECT_THAT(bob.Messages(), ElementsAre(Hello("0", "1")));
}

TEST_F(Members, TheBurstProbesTheAnnouncedPortAndTheNextButNeverPastTheLastOne) {
    const std::pair<const char*, const char*> cases[] = {{"65533", "34"}, {"65534", "4"}, {"65535", ""}, {"0", ""}};
    for (const auto& [port, probed] : cases) {
        Start();
        LogIn(1);
        const UdpPeer lan = net->MakePeer("127.0.0.8", 4000);
        const std::pair<UdpPeer, char> ports[] = {{net->MakePeer("127.0.0.7", 65533), '3'},
                                                  {net->MakePeer("127.0.0.7", 65534), '4'},
                                                  {net->MakePeer("127.0.0.7", 65535), '5'}};
        net->Hear(net->server, "IntroduceAck;bob;10.9.0.7;127.0.0.7;"s + port + ";4000\\,127.0.0.8\\,;0;;nocrypt;");

        std::string reached;
        for (const auto& [peer, mark] : ports) {
            if (!peer.Messages().empty()) reached += mark;
        }
        EXPECT_EQ(reached, probed) << port;
        EXPECT_THAT(lan.Messages(), ElementsAre(StartsWith("R;Hello;mia;10.9.0.5;1;0;0;"))) << port;
    }
}

// The system delivers what goes to 0.0.0.0 to this host itself, whatever its port.
TEST_F(Members, NoHelloGoesToNobodysAddress) {
    LogIn(1);
    const UdpPeer port = net->MakePeer("0.0.0.0", 7300);
    // Also at 127.0.0.8, where the one Hello that is to go, goes.
    const UdpPeer nextPort = net->MakePeer("0.0.0.0", 7301);
    net->Hear(net->server, "IntroduceAck;cid;10.9.0.8;0.0.0.0;7300;7301\\,0.0.0.0\\,127.0.0.8\\,;0;;nocrypt;");
    ASSERT_TRUE(Member("cid"));
    EXPECT_THAT(port.Messages(), IsEmpty());
    EXPECT_THAT(nextPort.Messages(), ElementsAre(StartsWith("R;Hello;mia;10.9.0.5;1;0;0;")));
}

TEST_F(Members, OnlyTheServerIntroducesAndOnlyItOrTheMemberEndsTheAcquaintance) {
    LogIn();
    for (const std::string name : {"IntroduceAck", "ContactReq"}) {
        net->Hear(stranger, name + ";bob;10.9.0.7;127.0.0.66;6600;");
        net->Hear(net->server, name + ";bob;10.9.0.5;127.0.0.7;7000;");
        net->Hear(net->server, name + ";bob;10.9.0.7;localhost;7000;");
    }
    EXPECT_FALSE(Member("bob"));

    const std::pair<const UdpPeer*, const char*> endings[] = {{&bob, "UserQuit;bob;"},
                                                              {&net->server, "UserQuit;bob;"},
                                                              {&net->server, "IntroduceNak;bob;No Such User;1;"},
                                                              {&net->server, "IntroduceNak;10.9.0.7;no such user;0;"}};
    for (const auto& [sender, message] : endings) {
        IntroduceBob();
        net->Hear(stranger, message);
        net->Hear(net->server, "IntroduceNak;bob;busy;1;");
        EXPECT_TRUE(Member("bob")) << message;
        net->Hear(*sender, message);
        EXPECT_FALSE(Member("bob")) << message;
    }
}

TEST_F(Members, AHelloMakesANodeOnlyForAListedMemberButIsAlwaysAnswered) {
    Shell("ip addr add 10.9.0.200/32 dev lo");
    LogIn();
    net->client->SetConnectedMembers({{"10.9.0.7", "bob"}});
    net->Hear(stranger, "Hello;eve;10.9.0.7;0;0;0;");
    // Once: a name without a node may be anyone's, who need not acknowledge.
    EXPECT_THAT(stranger.Messages(), ElementsAre(Hello("0", "1")));
    net->Hear(stranger, "Hello;bob;10.8.0.7;0;0;0;");
    net->Hear(stranger, "Hello;mia;10.9.0.7;0;0;0;");
    net->Hear(net->MakePeer("10.9.0.200", 1), "Hello;bob;10.9.0.7;0;0;0;");
    EXPECT_THAT(stranger.Messages(), IsEmpty());
    EXPECT_THAT(net->client->CopyConnectedMembers(), IsEmpty());

    net->Hear(bob, "Hello;BOB;10.9.0.7;0;tel;1;2.5;;127.0.0.3:9001;");
    EXPECT_EQ(Member("bob").value().ISPIdentityCode, "tel");
}

TEST_F(Members, ALanAnswerFromAPrivateAddressPinsTheMemberThere) {
    // Bob is behind our own public address, and has two addresses on his LAN.
    Shell("ip addr add 172.31.0.9/32 dev lo && ip addr add 172.32.0.9/32 dev lo && ip addr add 198.51.100.5/32 dev lo");
    LogIn();
    net->Hear(net->server,
              "IntroduceAck;bob;10.9.0.7;198.51.100.5;7000;2\\,172.32.0.9\\,172.31.0.9\\,;0;127.0.0.3:9001;nocrypt;;");
    const char* lanAnswer = "Hello;bob;10.9.0.7;1;0;1;";
    net->Hear(net->MakePeer("172.32.0.9", 2), lanAnswer);
    EXPECT_FALSE(Member("bob")->SameLan);
    net->Hear(net->MakePeer("172.31.0.9", 2), lanAnswer);
    net->Hear(net->MakePeer("198.51.100.5", 7000), lanAnswer);
    net->RunFor(1100ms);
    EXPECT_EQ(EndpointText(Member("bob")->Address()), "172.31.0.9:2");
    EXPECT_EQ(Member("bob")->CurrPathID, "0");
}

TEST_F(Members, ALostDirectRoadLeadsToANewIntroductionSoonerForTheGreaterName) {
    for (const auto& [me, delay] : {std::pair("mia"s, 20s), std::pair("ann"s, 40s)}) {
        Start({{"username", me}});
        LogIn(1);
        IntroduceBob();
        MakeBobDirect();
        EXPECT_THAT(TimeUntil(bob, "R;Hello;"), About(12500ms, 3s)) << "the keep-alive";

        for (int step = 0; step < 1000 && Member("bob")->IsDirect(); ++step) net->Step();
        ASSERT_EQ(Member("bob")->DirectReach, REACH_FAILED);
        EXPECT_THAT(TimeUntil(net->server, "R;IntroduceReqByName;club;" + me + ";bob;"), About(delay));
    }
}

// A stranger's Hellos in bob's name ask about him once a minute. The repair of a lost direct road is our own request:
// it neither waits for that pace nor moves it.
TEST_F(Members, TheRepairOfALostDirectRoadNeitherWaitsForTheNamesPaceNorStampsIt) {
    LogIn(1);
    IntroduceBob();
    MakeBobDirect();
    const ACE_Time_Value start = net->clock.Now();
    std::vector<std::int64_t> asked;
    // Bob acknowledges nothing from now on, so his keep-alive fails after some 27 s, and we ask 20 s later.
    for (ACE_Time_Value lastHello = start; Elapsed(start) < 100s;) {
        net->Step();
        if (Elapsed(start) >= 11s && Elapsed(lastHello) >= 1s) {
            stranger.Say("Hello;bob;10.9.0.7;0;0;0;");
            lastHello = net->clock.Now();
        }
        for (const std::string& message : net->server.Messages()) {
            if (message.starts_with("R;IntroduceReqByName;club;mia;bob;"))
                asked.push_back(Between(start, net->clock.Now()).count() / 1'000'000);
        }
        stranger.Messages();
    }
    ASSERT_EQ(Member("bob")->DirectReach, REACH_FAILED);
    EXPECT_THAT(asked, ElementsAre(11, AllOf(Ge(45), Le(49)), 71)) << testing::PrintToString(asked);
}

TEST_F(Members, OneReachedOnlyThroughItsServerExpiresWhenThatFallsSilent) {
    LogIn(1);
    IntroduceBob();
    net->Hear(bobsServer, "PathTestAck;club;mia;bob;wrong;2;");
    EXPECT_THAT(TimeUntil(bobsServer, "U;PathTest;club;bob;mia;0;2;127.0.0.2:9000;aaaaaaaaaa;"), About(37s, 8s));
    net->RunFor(25s);
    EXPECT_TRUE(Member("bob"));
    net->RunFor(20s);
    EXPECT_FALSE(Member("bob"));
}

// The check takes whole seconds off the life, and a member goes at the first check that finds none left.
TEST_F(Members, AMemberThatIsNeverHeardFromExpiresAtTheFirstCheckThatFindsNoLifeLeft) {
    struct Case {
        const char* checkPeriod;
        const char* life;
        std::optional<std::chrono::milliseconds> goneAfter;
    };
    // Introduced about 5 s after the start, so the checks come about 5, 15, 25 and 35 s after that.
    const Case cases[] = {{"10000", "25", 35s}, {"10000", "0", 5s}, {"500", "1", std::nullopt}};
    for (const auto& [period, life, goneAfter] : cases) {
        Start({{"lifeValueCheckInterval", period}, {"maxLifeValue", life}});
        LogIn();
        IntroduceBob();
        const ACE_Time_Value start = net->clock.Now();
        while (Elapsed(start) < 60s && Member("bob")) net->Step();
        if (goneAfter) {
            EXPECT_THAT(Elapsed(start), About(*goneAfter, 5s)) << period << ' ' << life;
        } else {
            EXPECT_TRUE(Member("bob")) << period << ' ' << life;
        }
    }
}

TEST_F(Members, OnlyTheLowSixteenBitsOfAMappedPortCount) {
    LogIn();
    IntroduceBob("0;127.0.0.3:9001;nocrypt;2.6.0;65536;");
    EXPECT_EQ(Member("bob")->ExternalPort, 7000);
    EXPECT_EQ(Member("bob")->MappedPort, 0);
    IntroduceBob("0;127.0.0.3:9001;nocrypt;2.6.0;2000;");
    EXPECT_EQ(Member("bob")->ExternalPort, 2000);
    EXPECT_EQ(Member("bob")->MappedPort, 2000);
}

TEST_F(Members, ACycleProbesThePathsInTurnAndThenRests) {
    LogIn(3);
    IntroduceBob();
    net->Hear(bob, "Hello;bob;10.9.0.7;0;0;1;");
    std::string probed;
    const std::regex probe("U;PathTest;club;bob;mia;([0-9a-f]+;(.));127.0.0.2:9000;a{500};");
    for (int step = 0; step < 1200; ++step) {
        net->Step();
        for (const UdpPeer* hop : {&net->server, &bobsServer, &bob}) {
            for (const std::string& message : hop->Messages()) {
                std::smatch fields;
                if (!std::regex_match(message, fields, probe)) continue;
                probed += fields[2];
                net->clock.Advance(5ms);
                if (hop == &bobsServer) hop->Say("PathTestAck;club;mia;bob;" + fields[1].str() + ';');
            }
        }
    }
    EXPECT_EQ(probed, "120120120120120120120120120120");
    EXPECT_EQ(Member("bob")->CurrPathID, "2");
}

TEST_F(Members, AProbeIsAnsweredTheWayItCame) {
    LogIn(1);
    IntroduceBob("0;;");
    Settle();
    net->Hear(net->server, "PathTest;club;mia;bob;1f;1;;aaa;");
    net->Hear(net->server, "PathTest;other;mia;bob;1f;1;127.0.0.3:9001;aaa;");
    net->Hear(net->server, "PathTest;club;mia;bob;1f;2;localhost:9001;aaa;");
    net->Hear(net->server, "PathTest;club;mia;bob;1f;2;127.0.0.3:9001;aaa;localhost:6600;");
    EXPECT_THAT(net->server.Messages(), IsEmpty());

    net->Hear(net->server, "PathTest;club;mia;bob;1F;1;127.0.0.3:9001;aaa;");
    net->Hear(net->server, "PathTest;club;mia;bob;20;2;127.0.0.3:9001;aaa;127.0.0.66:6600;");
    net->Hear(net->server, "PathTest;club;mia;bob;21;2;127.0.0.3:9001;aaa;");
    EXPECT_THAT(net->server.Messages(), ElementsAre("U;PathTestAck;club;bob;mia;1f;1;",
                                                    "U;FwdMsg;U;127.0.0.66;6600;PathTestAck;club;bob;mia;20;2;;"));
    EXPECT_THAT(bobsServer.Messages(), ElementsAre("U;PathTestAck;club;bob;mia;21;2;"));
    EXPECT_THAT(stranger.Messages(), ElementsAre(Hello("0", "0"))) << "his second line";
    EXPECT_FALSE(Member("bob")->RegSrvInfo) << "only the server's word names his server";

    EXPECT_FALSE(Member("bob")->IsDirect());
    net->Hear(bob, "PathTest;club;mia;bob;22;0;127.0.0.3:9001;aaa;");
    EXPECT_THAT(bob.Messages(), ElementsAre("U;PathTestAck;club;bob;mia;22;0;"));
    EXPECT_TRUE(Member("bob")->IsDirect());
}

TEST_F(Members, AMemberMetOnlyByHisHelloWaitsBrieflyForTheServersWordAndCostsNoSecondIntroduction) {
    LogIn(3);
    const UdpPeer lan = net->MakePeer("127.0.0.8", 7001);
    // A frame for bob asks for his introduction; his own Hellos come first, since the server has told him of us. The
    // second finds the node that the first made.
    net->SendFromHost(kToBob);
    for (int hello = 1; hello <= 2; ++hello) {
        bob.SendDatagram(Frame(hello, 'U', "Hello;bob;10.9.0.7;0;0;0;2.6.0;7001\\,127.0.0.8\\,;127.0.0.3:9001;"));
        net->Step();
    }
    EXPECT_THAT(net->server.Messages(), ElementsAre(StartsWith("U;DataMsg;club;mia;10.9.0.7;"),
                                                    StartsWith("R;IntroduceReqByIP;club;mia;10.9.0.7;")));
    // Each answer carries a proof, which he acknowledges.
    EXPECT_THAT(bob.Messages(),
                ElementsAre(StartsWith("R;Hello;mia;10.9.0.5;0;0;1;"), StartsWith("R;Hello;mia;10.9.0.5;0;0;1;")));
    const StunNode met = Member("bob").value();
    EXPECT_EQ(std::tuple(met.IsDirect(), met.RegSrvInfo, met.Life), std::tuple(false, std::nullopt, 30));

    // No burst and no path tests: they would go where the Hello said.
    net->RunFor(5s);
    EXPECT_THAT(lan.Messages(), IsEmpty());
    EXPECT_THAT(bobsServer.Messages(), IsEmpty());
    // Nor a second request, which would wait behind the first until the server acknowledged it.
    EXPECT_THAT(net->server.Messages(), IsEmpty());

    IntroduceBob("0;127.0.0.3:9001;nocrypt;2.6.0;;", "7001\\,127.0.0.8\\,");
    EXPECT_THAT(lan.Messages(), ElementsAre(StartsWith("R;Hello;mia;10.9.0.5;1;0;0;")));
    EXPECT_THAT(bob.Messages(), ElementsAre(StartsWith("R;Hello;mia;10.9.0.5;0;0;0;")));
    net->Hear(bob, "Hello;bob;10.9.0.7;0;0;1;");
    EXPECT_TRUE(Member("bob")->IsDirect());
    EXPECT_EQ(Member("bob")->Life, 31536000);
}

// Our server relays for anyone, and anyone can send a Hello: none of it is the server's word on the member.
TEST_F(Members, ANodeThatOnlyAHelloMadeIsGoneAtTheFirstCheckThirtySecondsOnHoweverOftenItsNameIsRelayed) {
    for (const auto period : {10000ms, 20000ms, 500ms}) {
        Start({{"lifeValueCheckInterval", std::to_string(period.count())}});
        LogIn();
        // Taken before the node is made, so that no time is counted that the node did not live.
        const ACE_Time_Value made = net->clock.Now();
        net->Hear(bob, "Hello;bob;10.9.0.7;0;0;1;");
        ASSERT_TRUE(Member("bob")) << period.count();
        ACE_Time_Value lastRelay = ACE_Time_Value::zero;
        for (int relay = 1; Member("bob") && Elapsed(made) < 100s; net->Step()) {
            if (Elapsed(lastRelay) < 3s) continue;
            lastRelay = net->clock.Now();
            net->server.SendDatagram(DataFrame("bob;P;21;", kToMia));
            net->server.Say("PathTest;club;mia;bob;" + std::to_string(relay++) +
                            ";2;127.0.0.3:9001;aaa;127.0.0.7:7000;");
            bob.Say("Hello;bob;10.9.0.7;0;0;0;");
            for (const UdpPeer* peer : {&net->server, &bob}) peer->Messages();
        }
        EXPECT_THAT(Elapsed(made), testing::AllOf(testing::Ge(30s), testing::Lt(30s + period + 200ms)))
            << period.count();
    }
}

// Until the server introduces him anew, his node is worth no more than none: the server's recent word carries.
TEST_F(Members, AfterOurReLoginAMembersFramesFromTheServersWordReachTheHostWhileOnlyHisHelloHasMadeANode) {
    LogIn();
    net->client->OpenUserPort(12)->Set(this);
    IntroduceBob();
    MakeBobDirect();
    net->Hear(net->server, "ServerQuit;");
    ASSERT_TRUE(Eventually([&] { return Status() == OFFLINE_STATUS; }));
    net->StartLogin();
    for (UdpPeer* peer : {&net->server, &bob, &stranger}) peer->AimAt(net->client->LocalPort());
    net->Hear(net->server, DrivenClient::kSuccess + ";;;198.51.100.5;4444;0;2;0;"s);
    ASSERT_EQ(Status(), ONLINE_STATUS);
    Settle();
    ASSERT_FALSE(Member("bob"));
    WatchAdapter();

    // His keep-alive comes first.
    net->Hear(bob, "Hello;bob;10.9.0.7;0;0;0;");
    ASSERT_TRUE(Member("bob"));
    UdpPeer otherPort = net->MakePeer("127.0.0.7", 7100);
    for (const UdpPeer* sender : {&bob, &otherPort, &stranger}) sender->SendDatagram(DataFrame("bob;P;21;", kToMia));
    EXPECT_EQ(FramesForHost(), Texts(2, kToMia));
    for (const UdpPeer* sender : {&otherPort, &stranger}) sender->Say("PathTest;club;mia;bob;1;13;data;");
    net->Step();
    EXPECT_THAT(received, ElementsAre("bob:data"));

    const StunNode met = Member("bob").value();
    EXPECT_EQ(std::tuple(met.IsConfirmed(), met.IsDirect(), EndpointText(met.Address())),
              std::tuple(false, false, "127.0.0.7:7000"s));
    EXPECT_LE(met.Life, 30);
}

// A word that gives no public address is still the server's word: the node lives on as any introduced one, while
// 0.0.0.0 is no road of his and gets no kept route.
TEST_F(Members, ANodeThatTheServersWordMadeIsNeverTakenForOneThatOnlyAHelloMadeWhateverAddressTheWordGave) {
    Start({{"lifeValueCheckInterval", "10000"}});
    LogIn();
    net->Hear(net->server, "IntroduceAck;bob;10.9.0.7;0.0.0.0;7000;;0;127.0.0.3:9001;nocrypt;2.6.0;;");
    Settle();
    ASSERT_TRUE(Member("bob"));
    net->RunFor(65s);
    ASSERT_TRUE(Member("bob"));
    EXPECT_TRUE(Member("bob")->IsConfirmed());
    EXPECT_FALSE(Member("bob")->IsDirect());
    EXPECT_THAT(net->server.Messages(), Not(Contains(HasSubstr("IntroduceReq"))));

    std::vector<std::string> kept;
    net->client->ForEachMember([&](const MemberAddresses& member) { kept.push_back(member.external.Text()); });
    EXPECT_THAT(kept, IsEmpty());
}

}  // namespace
}  // namespace velto::test
