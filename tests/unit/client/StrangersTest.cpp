// What a stranger's datagrams must not be able to do.

#include <set>
#include <tuple>

#include "ClientFixture.h"
#include "base/Text.h"

namespace velto::test {
namespace {

using Strangers = ClientFixture;

/// Plugs in a network with the host at 192.168.1.1 and up, on as many addresses as asked.
void PlugLan(int addresses) {
    std::string commands = "ip link add lan type veth peer name bare && ip link set lan up && ip link set bare up";
    for (int address = 1; address <= addresses; ++address) {
        commands += Format(" && ip address add 192.168.1.%d/24 dev lan", address);
    }
    Shell(commands);
}

TEST_F(Strangers, AHelloThatSendsUsToADeadPortOfTheServersHostDoesNotEndTheLogin) {
    LogIn(1);
    net->Hear(stranger, "Hello;eve;10.9.0.20;0;0;1;2.6.0;9\\,127.0.0.2\\,;;");
    for (int step = 0; step < 250; ++step) {
        net->server.Messages();
        net->Step();
        ASSERT_EQ(Status(), ONLINE_STATUS);
    }
}

TEST_F(Strangers, AHelloUnderANewNameDoesNotTakeAMembersAddress) {
    LogIn();
    IntroduceBob();
    MakeBobDirect();
    for (int times = 0; times < 2; ++times) net->Hear(stranger, "Hello;eve;10.9.0.7;0;0;1;");
    Settle();

    net->SendFromHost("\0\0\x0A\x09\0\x07\0\0\x0A\x09\0\x05\x08\0private"s);
    EXPECT_THAT(bob.Datagrams(), ElementsAre(HasSubstr("private")));
    EXPECT_THAT(stranger.Datagrams(), IsEmpty());
}

// A Hello from one who never acknowledges would otherwise be answered thirty times, and its list of addresses greeted
// thirty times each.
TEST_F(Strangers, AHelloUnderANewNameDrawsOneAnswerAndGreetsNoneOfItsAddresses) {
    LogIn();
    std::string list = "7000,127.0.0.7,";
    for (int address = 0; address < 100; ++address) list += "127.0.1." + std::to_string(address) + ',';
    const UdpPeer last = net->MakePeer("127.0.1.99", 7000);
    stranger.Say("Hello;eve;10.9.0.20;0;0;0;2.6.0;" + list + ";127.0.0.66:6600;");
    Texts questions;
    for (int step = 0; step < 50; ++step) {
        net->Step();
        for (const std::string& question : net->server.Messages()) questions.push_back(question);
    }
    EXPECT_THAT(stranger.Datagrams(), ElementsAre(HasSubstr(";R;Hello;mia;10.9.0.5;0;0;1;")));
    EXPECT_THAT(bob.Datagrams(), IsEmpty());
    EXPECT_THAT(last.Datagrams(), IsEmpty());
    EXPECT_THAT(bobsServer.Datagrams(), IsEmpty());
    // The server says where eve is, if she is a member.
    EXPECT_THAT(questions, ElementsAre(StartsWith("R;IntroduceReqByName;club;mia;eve;")));
    EXPECT_FALSE(Member("eve")->IsDirect());
}

// Anyone can write another's address on a Hello, so what it draws must not be worth more to him than what he sent.
// A reliable Hello draws an acknowledgement of 18 bytes too.
TEST_F(Strangers, AnAnswerToAnUnprovenHelloLeavesOutOurAddressesThenOurServerToStayWithinThreeTimesItsSize) {
    // Our answer takes 138 bytes without our addresses and our server, 152 with the server, 172 with both.
    const std::string me(90, 'm');
    PlugLan(1);
    Start({{"username", me}});
    LogIn();
    IntroduceBob();
    Settle();
    const std::string answer = "Hello;" + me + ";10.9.0.5;0;0;1;2.6.0;";
    const std::string addresses = LocalPort() + "\\,192.168.1.1\\,";
    const struct {
        char type;
        std::size_t helloSize;
        Texts answers;
    } cases[] = {
        {'U', 44, {}},
        {'U', 46, {"R;" + answer + ";;"}},
        {'U', 51, {"R;" + answer + ";127.0.0.2:9000;"}},
        {'U', 58, {"R;" + answer + addresses + ";127.0.0.2:9000;"}},
        {'R', 46, {}},
        {'R', 52, {"R;" + answer + ";;"}},
        {'R', 58, {"R;" + answer + ";127.0.0.2:9000;"}},
        {'R', 64, {"R;" + answer + addresses + ";127.0.0.2:9000;"}},
    };
    int name = 0;
    Texts requests;
    Texts wholeRequests;
    for (const auto& [type, helloSize, answers] : cases) {
        // Under a new name and address each time, with its provider code for a filler.
        ++name;
        const std::string hello = Frame(
            name, type, Format("Hello;ev%d;10.9.0.2%d;0;", name, name) + std::string(helloSize - 43, '0') + ";0;");
        ASSERT_EQ(hello.size(), helloSize);
        stranger.SendDatagram(hello);
        net->Step();
        Texts messages;
        std::size_t drawn = 0;
        for (const std::string& datagram : stranger.Datagrams()) {
            drawn += datagram.size();
            if (datagram.at(15) != 'A') messages.push_back(datagram.substr(15, datagram.size() - 16));
        }
        EXPECT_EQ(messages, answers) << type << helloSize;
        EXPECT_LE(drawn, 3 * helloSize) << type << helloSize;
        // One question a second from one address.
        net->clock.Advance(1s);
        for (int step = 0; step < 3; ++step, net->Step()) {
            for (const std::string& request : net->server.Messages()) {
                if (request.starts_with("R;IntroduceReq")) requests.push_back(request);
            }
        }
        wholeRequests.push_back(Format("R;IntroduceReqByName;club;%s;ev%d;", me.c_str(), name) + addresses +
                                ";127.0.0.2:9000;nocrypt;2.6.0;;");
    }
    // The server is told all, since it is to say whether the names are members'.
    EXPECT_EQ(requests, wholeRequests);

    net->Hear(bob, "Hello;bob;10.9.0.7;0;0;0;");
    EXPECT_THAT(bob.Messages(), ElementsAre("R;" + answer + addresses + ";127.0.0.2:9000;"));
}

// A message in slices would be kept for resending to whoever the sender named.
TEST_F(Strangers, AnAnswerToAnUnprovenHelloIsOneDatagramHoweverLargeTheHello) {
    PlugLan(100);
    LogIn();
    stranger.SendDatagram(Frame(1, 'U', "Hello;eve;10.9.0.20;0;" + std::string(1000, '0') + ";0;"));
    net->Step();
    EXPECT_THAT(stranger.Messages(), ElementsAre("R;Hello;mia;10.9.0.5;0;0;1;2.6.0;;127.0.0.2:9000;"));
}

// A host that sees none of our traffic cannot acknowledge our answer to the address that it wrote on its Hello.
TEST_F(Strangers, OnlyTheAcknowledgementOfAProofFromWhereItWentWithinSecondsProvesAnIp) {
    LogIn();
    const UdpPeer otherIp = net->MakePeer("127.0.0.67", 6600);
    const UdpPeer otherPort = net->MakePeer("127.0.0.66", 6601);
    const Ipv4 ip = IpOf(stranger.Address());
    const auto proofFor = [&](const std::string& name) {
        net->Hear(stranger, "Hello;" + name + ";10.9.0.20;0;0;0;");
        const Texts answers = stranger.Datagrams();
        EXPECT_THAT(answers, ElementsAre(HasSubstr(";R;Hello;mia;10.9.0.5;0;0;1;"))) << name;
        return answers.size() == 1 ? std::stoi(answers[0].substr(5, 9)) : 0;
    };
    const auto acknowledge = [&](const UdpPeer& from, int number) {
        from.SendDatagram(Frame(number, 'A', ""));
        net->Step();
    };

    const int number = proofFor("eve");
    const struct {
        const char* what;
        const UdpPeer& from;
        int number;
    } wrong[] = {
        {"another number", stranger, (number + 1) % kSequenceModulus},
        {"another IP", otherIp, number},
        {"another port", otherPort, number},
    };
    for (const auto& [what, from, guess] : wrong) {
        acknowledge(from, guess);
        EXPECT_FALSE(net->client->IsProven(ip)) << what;
        EXPECT_FALSE(net->client->IsProven(IpOf(otherIp.Address()))) << what;
    }
    acknowledge(stranger, number);
    EXPECT_TRUE(net->client->IsProven(ip));
    // A second acknowledgement of the same proof, a few seconds later, renews the standing.
    net->clock.Advance(4s);
    acknowledge(stranger, number);
    net->clock.Advance(5min - 3s);
    EXPECT_TRUE(net->client->IsProven(ip));
    net->clock.Advance(5s);
    EXPECT_FALSE(net->client->IsProven(ip)) << "some minutes after the last proof";

    const int late = proofFor("eva");
    net->clock.Advance(2 * CQuestionDesk::kProofPeriod);
    acknowledge(stranger, late);
    EXPECT_FALSE(net->client->IsProven(ip)) << "a proof counts a few seconds only";
}

// Only a host that receives our frames knows their numbers: a member that we talk to stays proven by acknowledging
// them, and a stranger who acknowledges numbers near those that we sent him proves nothing.
TEST_F(Strangers, AnAcknowledgementOfOneOfOurPendingFramesProvesItsSender) {
    LogIn();
    IntroduceBob();
    const Ipv4 bobsIp = IpOf(bob.Address());
    EXPECT_FALSE(net->client->IsProven(bobsIp));
    bob.Messages();
    net->Step();
    EXPECT_TRUE(net->client->IsProven(bobsIp));

    net->Hear(net->server, "RequestPeerInfoByNameAck;club;mia;;1.1.1.1;1;s1;");
    net->Hear(stranger, "RequestPeerInfoByName;club;mia;");
    const Texts answers = stranger.Datagrams();
    ASSERT_THAT(answers, ElementsAre(HasSubstr(";U;RequestPeerInfoByNameAck;club;mia;")));
    const int seen = std::stoi(answers[0].substr(5, 9));
    for (int guess = std::max(seen - 50, 0); guess <= seen + 50; ++guess) stranger.SendDatagram(Frame(guess, 'A', ""));
    net->Step();
    EXPECT_FALSE(net->client->IsProven(IpOf(stranger.Address())));
}

TEST_F(Strangers, ASecondProbeUnderANameThatOnlyAHelloGaveANodeIsAnsweredWithAProofToo) {
    LogIn();
    for (int hello = 1; hello <= 2; ++hello) {
        net->Hear(stranger, "Hello;eve;10.9.0.20;0;0;0;");
        EXPECT_THAT(stranger.Messages(),
                    ElementsAre("R;Hello;mia;10.9.0.5;0;0;1;2.6.0;" + LocalPort() + "\\,;127.0.0.2:9000;"))
            << hello;
        ASSERT_TRUE(Member("eve"));
        EXPECT_FALSE(Member("eve")->IsConfirmed());
    }
    EXPECT_TRUE(net->client->IsProven(IpOf(stranger.Address())));
}

TEST_F(Strangers, TheHostsAddressesAreReadAtMostOnceASecondAndAtOnceForANewPort) {
    LogIn();
    // Nobody else is listed, so that eve gets no node, and the port may move.
    net->client->SetConnectedMembers({{"10.9.0.7", "bob"}});
    const auto addressesInAnswer = [&] {
        net->Hear(stranger, "Hello;eve;10.9.0.20;0;0;0;2.6.0;;;");
        const Texts answers = stranger.Messages();
        return answers.size() == 1 ? answers[0].substr(answers[0].find("2.6.0;")) : "no answer";
    };
    EXPECT_EQ(addressesInAnswer(), "2.6.0;" + LocalPort() + "\\,;127.0.0.2:9000;");
    const ACE_Time_Value read = net->clock.Now();

    PlugLan(1);
    EXPECT_EQ(addressesInAnswer(), "2.6.0;" + LocalPort() + "\\,;127.0.0.2:9000;");
    ASSERT_LT(Elapsed(read), 1s);
    net->clock.Advance(1s);
    EXPECT_EQ(addressesInAnswer(), "2.6.0;" + LocalPort() + "\\,192.168.1.1\\,;127.0.0.2:9000;");

    Shell("ip address add 192.168.1.2/24 dev lan");
    net->client->RefreshLocalListenPort();
    stranger.AimAt(net->client->LocalPort());
    EXPECT_EQ(addressesInAnswer(), "2.6.0;" + LocalPort() + "\\,192.168.1.1\\,192.168.1.2\\,;127.0.0.2:9000;");
}

TEST_F(Strangers, ProbesAndAnswersUnderAMembersNameChangeNothingOfHis) {
    Start({{"lifeValueCheckInterval", "10000"}, {"maxLifeValue", "100"}});
    LogIn(3);
    IntroduceBob();
    net->RunFor(11s);
    Settle();
    const StunNode before = Member("bob").value();
    ASSERT_LT(before.Life, 100);
    const UdpPeer reflector = net->MakePeer("127.0.0.77", 7700);
    const std::string forgeries[] = {
        "PathTest;club;mia;bob;1;0;127.0.0.66:6600;aaa;",
        "PathTest;club;mia;bob;2;2;127.0.0.66:6600;aaa;127.0.0.77:7700;",
        "PathTest;club;mia;bob;3;1;127.0.0.66:6600;aaa;127.0.0.77:7700;",
        "PathTestAck;club;mia;bob;0;0;",
        "PathTestAck;club;mia;bob;1;1;",
        "PathTestAck;club;mia;bob;2;2;",
    };
    Texts answers;
    Texts questions;
    for (const std::string& forged : forgeries) {
        net->Hear(stranger, forged);
        for (const std::string& answer : stranger.Messages()) answers.push_back(answer);
        for (const std::string& question : net->server.Messages()) questions.push_back(question);
        Settle();
        const StunNode after = Member("bob").value();
        EXPECT_EQ(
            std::tuple(after.Life, after.DirectReach, after.IsPath2Reachable, after.RegSrvInfo, after.LastContact),
            std::tuple(before.Life, before.DirectReach, before.IsPath2Reachable, before.RegSrvInfo, before.LastContact))
            << forged;
    }
    EXPECT_THAT(reflector.Messages(), IsEmpty());
    // An answer would make the sender believe in a road that we do not take.
    EXPECT_THAT(answers, IsEmpty());
    // Bob has been silent for longer than a keep-alive, so he may have moved; the server is asked once.
    EXPECT_THAT(questions, ElementsAre(StartsWith("R;IntroduceReqByName;club;mia;bob;")));
}

// Each search for a prime shows in the log too. The offers come from zoe's own address once the server has told of
// her, so that they reach the key code, where hers lead: her name is greater than ours. The last, sound one shows it.
TEST_F(Strangers, ForgeriesNeitherFillTheLogNorStartASearchForAPrime) {
    Start({{"enable_encrypt", "1"}});
    LogIn();
    const UdpPeer zoe = net->MakePeer("127.0.0.20", 7020);
    net->Hear(net->server, "IntroduceAck;zoe;10.9.0.20;127.0.0.20;7020;;0;127.0.0.3:9001;nocrypt;2.6.0;;");
    Settle();
    const std::string offer = "CryptPara;club;zoe;mia;10.9.0.20;128;FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF61;05;";
    const std::pair<const UdpPeer*, std::string> forgeries[] = {
        {&stranger, "ServerQuit;"},
        {&stranger, "UpdateYourIPPort;club;mia;1.2.3.4;5;"},
        {&stranger, "Hello;zoe;10.9.0.20;0;0;1;"},
        {&zoe, offer + "junk;"},
        {&zoe, offer + "01;"},
    };
    for (const auto& [sender, message] : forgeries) {
        const auto before = ReadLog().size();
        net->Hear(*sender, message);
        EXPECT_EQ(ReadLog().substr(before), "") << message;
    }
    EXPECT_FALSE(Member("zoe").value().Crypt->IsReady());
    net->Hear(zoe, offer + "1234;");
    EXPECT_TRUE(Member("zoe").value().Crypt->IsReady());
}

TEST_F(Strangers, AMemberMetByHelloGetsAnOfferOnlyOnceTheServerHasToldOfHim) {
    Start({{"enable_encrypt", "1"}});
    LogIn(1);
    MakeBobDirect();
    const std::string request = "CryptPara;club;bob;mia;10.9.0.7;128;";
    net->Hear(bob, request);
    EXPECT_THAT(net->server.Messages(), IsEmpty());
    IntroduceBob();
    Settle();
    net->Hear(bob, request);
    EXPECT_THAT(net->server.Messages(),
                ElementsAre(testing::MatchesRegex("R;CryptPara;club;mia;bob;10.9.0.5;128;[0-9A-F]{32};05;[0-9A-F]+;")));
}

TEST_F(Strangers, ANameThatKeepsComingByAWrongRoadAsksTheServerOnlyAfterSilenceAndOnceAMinute) {
    Start({{"enable_encrypt", "1"}});
    LogIn();
    IntroduceBob();
    MakeBobDirect();
    WatchAdapter();
    const auto forge = [&] {
        stranger.Say("Hello;bob;10.9.0.7;0;0;0;");
        stranger.SendDatagram(DataFrame("bob;P;21;", kToMia));
        stranger.Say("CryptPara;club;bob;mia;10.9.0.7;128;");
    };
    // Each second: the forgeries, and while bob speaks, a frame of his.
    const auto questionsIn = [&](std::chrono::seconds duration, bool bobSpeaks) {
        int questions = 0;
        for (auto second = 0s; second < duration; ++second) {
            forge();
            if (bobSpeaks) bob.SendDatagram(DataFrame("bob;P;21;", kToMia));
            EXPECT_EQ(FramesForHost().size(), bobSpeaks ? 1U : 0U);
            for (const ACE_Time_Value start = net->clock.Now(); Elapsed(start) < 1s;) {
                net->Step();
                for (const std::string& message : net->server.Messages()) {
                    questions += message.starts_with("R;IntroduceReqByName;club;mia;bob;") ? 1 : 0;
                }
                bob.Messages();
            }
        }
        return questions;
    };
    EXPECT_EQ(questionsIn(20s, true), 0);
    EXPECT_EQ(questionsIn(20s, false), 1);
    EXPECT_EQ(questionsIn(30s, false), 0);
    EXPECT_EQ(questionsIn(20s, false), 1);
    EXPECT_TRUE(Member("bob")->IsAt(bob.Address()));
    EXPECT_FALSE(Member("bob")->Crypt->Texts().HasOffer());
}

class NamesWithoutANode : public ClientFixture {
protected:
    /// The names that the client asks its server about, until it has nothing more to say; a question may be sent
    /// again before its acknowledgement. The clock stands still meanwhile: the client takes a datagram or two in each
    /// step, and the budget would refill.
    std::set<std::string> AskedAbout() {
        constexpr std::string_view kQuestion = "R;IntroduceReqByName;club;mia;";
        const ACE_Time_Value frozen = net->clock.Now();
        std::set<std::string> names;
        for (int quiet = 0; quiet < 3;) {
            net->Step();
            net->clock.Set(std::chrono::seconds(frozen.sec()) + std::chrono::microseconds(frozen.usec()));
            const std::size_t before = names.size();
            for (const std::string& message : net->server.Messages()) {
                if (!message.starts_with(kQuestion)) continue;
                const std::size_t end = message.find(';', kQuestion.size());
                names.insert(message.substr(kQuestion.size(), end - kQuestion.size()));
            }
            quiet = names.size() == before ? quiet + 1 : 0;
        }
        return names;
    }
    /// Bob was introduced, and then forgotten: the server's word on him is recent, and he has no node.
    void ForgetBob() {
        IntroduceBob();
        net->Hear(net->server, "UserQuit;bob;");
        Settle();
        ASSERT_FALSE(Member("bob"));
    }
    static std::string FrameFrom(const std::string& name) { return DataFrame(name + ";P;21;", kToMia); }
    static std::string UserDatagramFrom(const std::string& name) {
        return Frame(1, 'U', "PathTest;club;mia;" + name + ";1;11;data;");
    }
};

TEST_F(NamesWithoutANode, AskOnlyWhenTheyAreSomebodysAndThenOnceAMinute) {
    const ConnectedMembers list = {{"10.9.0.8", "zoe"}, {"10.9.0.9", "carol"}};
    struct Case {
        const char* what;
        bool withList;
        std::string (*datagram)(const std::string&);
        const char* name;
        /// At 0 s, 30 s, 61 s and 662 s.
        std::vector<std::size_t> questions;
    };
    const Case cases[] = {
        {"a frame under a name of nobody", true, FrameFrom, "eve", {0, 0, 0, 0}},
        {"a user datagram under a name of nobody", true, UserDatagramFrom, "eve", {0, 0, 0, 0}},
        {"a frame under a listed name", true, FrameFrom, "zoe", {1, 0, 1, 1}},
        {"a user datagram under a listed name", true, UserDatagramFrom, "zoe", {1, 0, 1, 1}},
        {"a frame under a name that the server told of lately, and not listed", true, FrameFrom, "bob", {1, 0, 1, 0}},
        {"without a list, a frame under a name of nobody", false, FrameFrom, "eve", {1, 0, 1, 1}},
        {"without a list, a frame under a name that the server told of", false, FrameFrom, "bob", {1, 0, 1, 1}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Start();
        LogIn();
        if (test.withList) net->client->SetConnectedMembers(list);
        ForgetBob();
        // The index server's next answer drops what the introduction added.
        if (test.withList) net->client->SetConnectedMembers(list);
        std::vector<std::size_t> questions;
        for (const auto pause : {0s, 30s, 31s, 601s}) {
            net->RunFor(pause);
            Settle();
            stranger.SendDatagram(test.datagram(test.name));
            questions.push_back(AskedAbout().size());
        }
        EXPECT_EQ(questions, test.questions);
    }
}

TEST_F(NamesWithoutANode, AnIntroductionPutsItsMemberOnTheList) {
    LogIn();
    net->client->SetConnectedMembers({{"10.9.0.8", "zoe"}});
    IntroduceBob();
    ConnectedMembers listed;
    net->client->GetConnectedMembers(&listed);
    EXPECT_EQ(listed, (ConnectedMembers{{"10.9.0.7", "bob"}, {"10.9.0.8", "zoe"}}));

    // Bob's next introduction gives him zoe's address: her name is no longer on the list, and asks nothing.
    net->Hear(net->server, "IntroduceAck;Bob;10.9.0.8;127.0.0.7;7000;;0;127.0.0.3:9001;nocrypt;2.6.0;;");
    net->client->GetConnectedMembers(&listed);
    EXPECT_EQ(listed, (ConnectedMembers{{"10.9.0.7", "bob"}, {"10.9.0.8", "bob"}}));
    Settle();
    stranger.SendDatagram(FrameFrom("zoe"));
    EXPECT_THAT(AskedAbout(), IsEmpty());
}

TEST_F(NamesWithoutANode, WithoutAListNamesOfNobodyShareAFewQuestionsASecondAndTheServersWordHasAShareOfItsOwn) {
    LogIn();
    ForgetBob();
    // Long enough for a full budget.
    net->RunFor(2s);
    Settle();
    const UdpPeer others[] = {net->MakePeer("127.0.0.67", 6600), net->MakePeer("127.0.0.68", 6600),
                              net->MakePeer("127.0.0.69", 6600)};
    for (int name = 0; name < 40; ++name) {
        stranger.SendDatagram(FrameFrom("x" + std::to_string(name)));
        for (int other = 0; other < 3; ++other) {
            others[other].SendDatagram(
                FrameFrom(std::string(1, static_cast<char>('a' + other)) + std::to_string(name)));
        }
    }
    // One a second for each address, and at once no more than the two places awaiting acknowledgement that the share
    // takes while the others hold none.
    EXPECT_THAT(AskedAbout(), ElementsAre("a0", "x0"));
    // A Hello's node under a new name draws from the same share, and bob's name from the share of the known.
    stranger.Say("Hello;eve;10.9.0.20;0;0;1;");
    stranger.SendDatagram(FrameFrom("bob"));
    EXPECT_THAT(AskedAbout(), ElementsAre("bob"));
    EXPECT_TRUE(Member("eve"));
    net->clock.Advance(1s);
    for (int name = 40; name < 80; ++name) stranger.SendDatagram(FrameFrom("x" + std::to_string(name)));
    EXPECT_THAT(AskedAbout(), ElementsAre("x40"));
}

// What the server answers is its load, which a new login does not lighten: the share of the whole client and the turn
// of each address stay as they were.
TEST_F(NamesWithoutANode, TheShareAndEachAddresssTurnOutliveALogin) {
    LogIn();
    net->RunFor(2s);
    Settle();
    UdpPeer others[] = {net->MakePeer("127.0.0.67", 6600), net->MakePeer("127.0.0.68", 6600)};
    stranger.SendDatagram(FrameFrom("x0"));
    ASSERT_THAT(AskedAbout(), ElementsAre("x0"));
    others[0].SendDatagram(FrameFrom("a0"));
    ASSERT_THAT(AskedAbout(), ElementsAre("a0"));

    const ACE_Time_Value spent = net->clock.Now();
    net->Hear(net->server, "ServerQuit;");
    ASSERT_TRUE(Eventually([&] { return Status() == OFFLINE_STATUS; }));
    net->StartLogin();
    for (UdpPeer* peer : {&net->server, &bob, &bobsServer, &stranger, &others[0], &others[1]})
        peer->AimAt(net->client->LocalPort());
    net->Hear(net->server, DrivenClient::kSuccess);
    ASSERT_EQ(Status(), ONLINE_STATUS);
    Settle();
    // A login takes seconds, which would fill the share anew: the clock goes back to a moment after the questions.
    net->clock.Set(std::chrono::seconds(spent.sec()) + std::chrono::microseconds(spent.usec()) + 100ms);

    // The stranger waits for his turn; one question is left for all, which the first new address takes.
    stranger.SendDatagram(FrameFrom("x1"));
    others[1].SendDatagram(FrameFrom("c1"));
    others[0].SendDatagram(FrameFrom("a1"));
    EXPECT_THAT(AskedAbout(), ElementsAre("c1"));
    net->clock.Advance(1s);
    stranger.SendDatagram(FrameFrom("x2"));
    others[0].SendDatagram(FrameFrom("a2"));
    EXPECT_THAT(AskedAbout(), ElementsAre("a2", "x2"));
}

// The reliable queue to the server lets a message go only once the one before it has been acknowledged, two for each
// acknowledgement: questions about names of nobody would keep the answer to a contact request behind them for many
// round trips, and the member who asked would not be met.
TEST_F(NamesWithoutANode, AContactRequestIsAnsweredAtOnceWhileNamesOfNobodyFlood) {
    LogIn();
    net->client->SetConnectedMembers({{"10.9.0.7", "bob"}});
    for (int name = 0; name < 100; ++name) stranger.SendDatagram(FrameFrom("x" + std::to_string(name)));
    for (int step = 0; step < 5; ++step) net->Step();
    net->Hear(net->server, "ContactReq;bob;10.9.0.7;127.0.0.7;7000;;0;127.0.0.3:9001;nocrypt;2.6.0;;");
    // Read without acknowledging, as a server a round trip away would not have yet.
    EXPECT_THAT(net->server.Datagrams(), ElementsAre(HasSubstr(";R;ContactAck;club;mia;bob;OK;")));
}

// However far the server and however many addresses the names come from, our own answer waits behind at most four of
// the questions that they draw.
TEST_F(NamesWithoutANode, AtMostFourQuestionsWaitAheadOfOurOwnAnswerWhileTheServerAcknowledgesNothing) {
    LogIn();
    std::vector<UdpPeer> senders;
    for (int address = 1; address <= 10; ++address)
        senders.push_back(net->MakePeer(Format("127.0.1.%d", address).c_str(), 6600));
    for (int second = 0; second < 5; ++second) {
        for (int sender = 0; sender < 10; ++sender)
            senders[sender].SendDatagram(FrameFrom(Format("x%d-%d", second, sender)));
        net->RunFor(1s);
        // Read without acknowledging, as a server far away would not have yet.
        net->server.Datagrams();
    }
    net->Hear(net->server, "ContactReq;bob;10.9.0.7;127.0.0.7;7000;;0;127.0.0.3:9001;nocrypt;2.6.0;;");
    std::set<std::string> ahead;
    bool answered = false;
    for (int step = 0; step < 1000 && !answered; ++step) {
        for (const std::string& message : net->server.Messages()) {
            answered = answered || message.starts_with("R;ContactAck;club;mia;bob;OK;");
            if (!answered && message.starts_with("R;IntroduceReqByName;")) ahead.insert(message);
        }
        net->Step();
    }
    ASSERT_TRUE(answered);
    EXPECT_LE(ahead.size(), 4U);
}

// The front end may ask about any name, and fill the room of the pending introductions.
TEST_F(NamesWithoutANode, AFullTableOfPendingIntroductionsKeepsNoMemberFromBeingAskedAbout) {
    LogIn();
    net->client->SetConnectedMembers({{"10.9.0.7", "bob"}, {"10.9.0.8", "zoe"}, {"10.9.0.9", "carol"}});
    IntroduceBob();
    // Bob has been silent for longer than a keep-alive.
    net->RunFor(11s);
    Settle();
    std::set<std::string> asked;
    for (int name = 0; name < 1100; ++name) {
        ASSERT_TRUE(net->client->SendUsrData(10, ("y" + std::to_string(name)).c_str(), "data"));
        if (name % 50 == 49) asked.merge(AskedAbout());
    }
    ASSERT_THAT(asked, SizeIs(1024));

    // From three addresses, which each have a question a second.
    stranger.Say("PathTestAck;club;mia;bob;1;0;");
    net->MakePeer("127.0.0.67", 6600).Say("Hello;zoe;10.9.0.8;0;0;1;");
    net->MakePeer("127.0.0.68", 6600).SendDatagram(FrameFrom("carol"));
    EXPECT_THAT(AskedAbout(), ElementsAre("bob", "carol", "zoe"));
    EXPECT_TRUE(Member("zoe"));
}

// Until our server gives our information, each request for it that anyone sends would make us ask our server again.
TEST_F(Strangers, RequestsInOurNameAskOurServerForOurInformationAtMostOnceASecond) {
    LogIn();
    std::vector<ACE_Time_Value> asked;
    for (int request = 0; request < 1000; ++request) {
        stranger.Say("RequestPeerInfoByName;club;mia;");
        net->Step();
        for (const std::string& message : net->server.Messages()) {
            if (message == "U;RequestPeerInfoByName;club;mia;") asked.push_back(net->clock.Now());
        }
    }
    ASSERT_THAT(asked, SizeIs(testing::Ge(2)));
    for (std::size_t next = 1; next < asked.size(); ++next) {
        ASSERT_GE(Elapsed(asked[next - 1], asked[next]), 1s)
            << asked.size() << " requests in " << Elapsed(asked.front(), asked.back()).count() << " ms";
    }
}

TEST_F(Strangers, WithoutANodeOnlyOurServerAndTheAddressThatItGaveLatelyCarryFrames) {
    LogIn();
    IntroduceBob();
    WatchAdapter();
    // Our public address has changed, so every member is forgotten, and is to be introduced anew.
    net->Hear(net->server, "UpdateYourIPPort;club;mia;198.51.100.6;4444;");
    ASSERT_FALSE(Member("bob"));
    const UdpPeer newPort = net->MakePeer("127.0.0.7", 7001);
    // A nameless frame names nobody that the server told of.
    for (const UdpPeer* sender : std::initializer_list<const UdpPeer*>{&stranger, &newPort, &net->server}) {
        sender->SendDatagram(DataFrame("bob;P;21;", kToMia));
        sender->SendDatagram(DataFrame(";P;21;", kToMia));
    }
    EXPECT_EQ(FramesForHost(), Texts(3, kToMia));
    net->RunFor(601s);
    newPort.SendDatagram(DataFrame("bob;P;21;", kToMia));
    EXPECT_THAT(FramesForHost(), IsEmpty());
}

}  // namespace
}  // namespace velto::test
