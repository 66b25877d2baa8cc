// What a stranger's datagrams must not be able to do.

#include <tuple>

#include "ClientFixture.h"

namespace velto::test {
namespace {

using Strangers = ClientFixture;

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
    EXPECT_THAT(stranger.Datagrams(), ElementsAre(HasSubstr(";U;Hello;mia;10.9.0.5;0;0;1;")));
    EXPECT_THAT(bob.Datagrams(), IsEmpty());
    EXPECT_THAT(last.Datagrams(), IsEmpty());
    EXPECT_THAT(bobsServer.Datagrams(), IsEmpty());
    // The server says where eve is, if she is a member.
    EXPECT_THAT(questions, ElementsAre(StartsWith("R;IntroduceReqByName;club;mia;eve;")));
    EXPECT_FALSE(Member("eve")->IsDirect());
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

// Each search for a prime shows in the log too.
TEST_F(Strangers, ForgeriesNeitherFillTheLogNorStartASearchForAPrime) {
    Start({{"enable_encrypt", "1"}});
    LogIn();
    const std::string offer = "CryptPara;club;zoe;mia;10.9.0.20;128;FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF61;05;";
    for (const std::string& message : {"ServerQuit;"s, "UpdateYourIPPort;club;mia;1.2.3.4;5;"s,
                                       "Hello;zoe;10.9.0.20;0;0;1;"s, offer + "junk;", offer + "1234;"}) {
        const auto before = ReadLog().size();
        net->Hear(stranger, message);
        EXPECT_EQ(ReadLog().substr(before), "") << message;
    }
    // Zoe is known by her Hello alone, so the stranger's offer made no key either.
    EXPECT_FALSE(Member("zoe").value().Crypt->IsReady());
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

}  // namespace
}  // namespace velto::test
