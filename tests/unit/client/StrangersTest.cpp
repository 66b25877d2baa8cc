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

TEST_F(Strangers, OnlyTheStartOfAnEndlessAddressListIsProbed) {
    LogIn();
    std::string list = "7000,127.0.0.7,";
    for (int address = 0; address < 100; ++address) list += "127.0.1." + std::to_string(address) + ',';
    const UdpPeer last = net->MakePeer("127.0.1.99", 7000);
    net->Hear(stranger, "Hello;eve;10.9.0.20;0;0;1;2.6.0;" + list + ";;");
    EXPECT_THAT(bob.Messages(), ElementsAre(StartsWith("R;Hello;")));
    EXPECT_THAT(last.Messages(), IsEmpty());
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
    for (const std::string& forged : forgeries) {
        net->Hear(stranger, forged);
        for (const std::string& answer : stranger.Messages()) answers.push_back(answer);
        Settle();
        const StunNode after = Member("bob").value();
        EXPECT_EQ(
            std::tuple(after.Life, after.DirectReach, after.IsPath2Reachable, after.RegSrvInfo, after.LastContact),
            std::tuple(before.Life, before.DirectReach, before.IsPath2Reachable, before.RegSrvInfo, before.LastContact))
            << forged;
    }
    EXPECT_THAT(reflector.Messages(), IsEmpty());
    // Yet each probe is answered where it came from, as any other is.
    EXPECT_THAT(answers, ElementsAre("U;PathTestAck;club;bob;mia;1;0;",
                                     "U;FwdMsg;U;127.0.0.77;7700;PathTestAck;club;bob;mia;2;2;;",
                                     "U;PathTestAck;club;bob;mia;3;1;"));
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
    EXPECT_TRUE(Member("zoe").value().ReadyCryptogram());
}

TEST_F(Strangers, AMemberMetByHelloStillGetsAnOfferWhenHeAsks) {
    Start({{"enable_encrypt", "1"}});
    LogIn(1);
    MakeBobDirect();
    net->Hear(bob, "CryptPara;club;bob;mia;10.9.0.7;128;");
    EXPECT_THAT(net->server.Messages(),
                ElementsAre(testing::MatchesRegex("R;CryptPara;club;mia;bob;10.9.0.5;128;[0-9A-F]{32};05;[0-9A-F]+;")));
}

}  // namespace
}  // namespace velto::test
