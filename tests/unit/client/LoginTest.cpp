#include <regex>

#include "ClientFixture.h"
#include "api/FrontDoor.h"

namespace velto::test {
namespace {

using Login = ClientFixture;

TEST_F(Login, OnlyTheServersFirstAnswerGivesAnAddress) {
    Start({{"IKeyValue", "+key"}});
    net->StartLogin();
    EXPECT_THAT(
        net->server.Messages(),
        ElementsAre(testing::MatchesRegex("R;Register;club;mia;secret\\+key;1;[0-9a-f]{32};Chinese;2\\.6\\.0;;")));

    net->Hear(stranger, DrivenClient::kSuccess);
    net->Hear(net->MakePeer("127.0.0.2", 9999), DrivenClient::kSuccess);
    net->Hear(net->server, "AuthResult;Success;10.9.0.5;255.255.255.0;;");
    EXPECT_EQ(Status(), LOGGINGIN_STATUS);

    net->Hear(net->server, DrivenClient::kSuccess + "Welcome;;;198.51.100.5;4444;"s);
    net->Hear(net->server, "AuthResult;Success;10.9.0.99;255.255.255.0;00;10;;;;192.0.2.1;1;");
    EXPECT_EQ(net->client->CopyVirtualIP(), "10.9.0.5");
    EXPECT_THAT(notices, ElementsAre("Message: Login Success!\n\n\nWelcome\n"));
    EXPECT_THAT(net->server.Messages(), Contains("R;RequestPeerInfoByName;club;mia;"));

    net->Hear(stranger, "RequestPeerInfoByNameAck;club;mia;;1.1.1.1;1;forged;");
    net->Hear(stranger, "RequestPeerInfoByName;Club;Mia;");
    EXPECT_THAT(net->server.Messages(), ElementsAre("U;RequestPeerInfoByName;club;mia;"));
    net->Hear(net->server, "RequestPeerInfoByNameAck;club;mia;;1.1.1.1;1;s1;");
    net->Hear(stranger, "RequestPeerInfoByName;Club;Mia;");
    EXPECT_THAT(stranger.Messages(), ElementsAre("U;RequestPeerInfoByNameAck;club;mia;10.9.0.5;198.51.100.5;4444;s1;"));
}

TEST_F(Login, ALaterLoginTellsNobodyAndMovesTheAdapterToItsNewAddress) {
    LogIn();
    ASSERT_TRUE(WaitForVirtualIP(*net->client));
    notices.clear();
    // Refused while online: it must not count as the address that the adapter already has.
    net->Hear(net->server, "AuthResult;Success;10.9.0.99;255.255.255.0;00;10;");
    EXPECT_EQ(net->client->CopyVirtualIP(), "10.9.0.5");

    net->Hear(net->server, "ServerQuit;");
    ASSERT_TRUE(Eventually([&] { return Status() == OFFLINE_STATUS; }));
    net->StartLogin();
    // Without a member that might still reach it, the old port was given up.
    net->server.AimAt(net->client->LocalPort());
    net->Hear(net->server, "AuthResult;Success;10.9.0.99;255.255.255.0;00;20;");
    ASSERT_EQ(Status(), ONLINE_STATUS);
    EXPECT_EQ(net->client->CopyVirtualIP(), "10.9.0.99");
    EXPECT_TRUE(WaitForVirtualIP(*net->client));
    EXPECT_THAT(Shell("ip -4 -o addr show dev velto0"), Not(HasSubstr("10.9.0.5/")));
    EXPECT_THAT(notices, Not(Contains(HasSubstr("Login Success!"))));
}

TEST_F(Login, ARefusalIsFinalAndAnyOtherAnswerLeadsElsewhere) {
    const std::pair<std::string, std::string> cases[] = {
        {"Fail;0;0;01;", "Wrong username or password!"},
        {"Fail;0;0;02;", "Group is unavailable now!"},
        {"Fail;0;0;05;", "Unknow error!"},
        {"Fail;0;0;11;", "Beyond max online member number!"},
        {"Fail;0;0;56;", ""},
        {"success;10.9.0.5;255.255.255.0;00;", ""},
    };
    for (const auto& [answer, reason] : cases) {
        Start();
        net->StartLogin();
        notices.clear();
        net->Hear(net->server, "AuthResult;" + answer);
        EXPECT_EQ(net->client->IsStopping(), !reason.empty()) << answer;
        if (reason.empty()) {
            EXPECT_TRUE(Eventually([&] { return Status() == OFFLINE_STATUS; })) << "after another index query";
        } else {
            EXPECT_EQ(Status(), LOGINFAIL_STATUS);
            EXPECT_THAT(notices, ElementsAre("Message: Login failed!\n" + reason + "\n\n"));
        }
    }
}

TEST_F(Login, ACallbackThatThrowsDoesNotBreakOffTheLogin) {
    Start();
    SetUIMessageCallback([](const char*, const char*) { throw 1; });
    net->LogIn();
    EXPECT_TRUE(WaitForVirtualIP(*net->client));
}

TEST_F(Login, AnUnansweredLoginTimesOut) {
    Start();
    net->StartLogin();
    net->RunFor(9800ms);
    EXPECT_EQ(Status(), LOGGINGIN_STATUS);
    net->RunFor(300ms);
    EXPECT_THAT(ReadLog(), HasSubstr("Login time out. Current server may be down!\n"));
}

TEST_F(Login, EveryFourthTryWaitsLonger) {
    Start();
    SwitchDebugLog(true);
    for (const char* server : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "", "localhost", "", ""}) {
        net->client->IndexServerContactResult(*server != '\0' ? "00" : "", server, "9000");
    }
    net->client->IndexServerContactResult("02", "", "");

    const std::string log = ReadLog();
    const std::regex line(R"(Adding timer\((\d+)\))");
    const Texts delays(std::sregex_token_iterator(log.begin(), log.end(), line, 1), {});
    // The first try was the fixture's.
    EXPECT_THAT(delays, ElementsAre("10", "10000", "30000", "10000", "10", "10000", "40000"));
    EXPECT_EQ(notices.back(), "Error: No available server for your group!");
    EXPECT_EQ(notices.front(), "Error: Login timeout, there may be problem with network!");
}

TEST_F(Login, AServerNameMayBeginWithADigit) {
    WriteFile(StateFolder() / "hosts", "127.0.0.2 2nd.velto.test\n");
    Shell("mount --bind " + (StateFolder() / "hosts").string() + " /etc/hosts");
    Start();
    net->client->IndexServerContactResult("00", "2nd.velto.test", "9000");
    net->RunFor(300ms);
    EXPECT_THAT(net->server.Messages(), ElementsAre(StartsWith("R;Register;")));
}

TEST_F(Login, EveryThirdHeartbeatIsReliableAndEveryThirtiethRefreshes) {
    Start({{"heartBeatTxInterval", "10000"}});
    net->LogIn();
    Texts beats;
    while (beats.size() < 30) {
        net->Step();
        for (const std::string& beat : net->server.Messages()) beats.push_back(beat);
    }
    for (int number = 1; number < 30; ++number) {
        EXPECT_EQ(beats[number - 1], (number % 3 == 0 ? "R" : "U") + ";HearBeat;club;mia;0;"s) << number;
    }
    EXPECT_EQ(beats.back(), "R;HearBeat;club;mia;1;");
}

TEST_F(Login, OnlyTheServerCanEndTheLogin) {
    for (const char* message : {"ServerQuit;", "RequestPeerInfoByName;club;mia;", "KickOutYou;club;mia;a;b;c;1;"}) {
        Start();
        LogIn();
        net->Hear(net->MakePeer("127.0.0.2", 9999), message);
        net->Hear(net->server, "KickOutYou;club;bob;a;b;c;1;");
        EXPECT_EQ(Status(), ONLINE_STATUS) << message;
        net->Hear(net->server, message);
        EXPECT_NE(Status(), ONLINE_STATUS) << message;
    }
}

TEST_F(Login, AnAttemptToKickUsOutIsAnsweredAndFollowedByARefresh) {
    LogIn();
    net->Hear(net->server, "KickOutYou;CLUB;MIA;a;b;Elsewhere;0;");
    EXPECT_THAT(net->server.Messages(), ElementsAre("R;KickOutUsr;club;mia;elsewhere;"));
    net->RunFor(14900ms);
    EXPECT_THAT(net->server.Messages(), IsEmpty());
    net->RunFor(200ms);
    EXPECT_THAT(net->server.Messages(), Contains("R;HearBeat;club;mia;1;"));
}

TEST_F(Login, TheGoodbyeDoesNotWaitBehindUnacknowledgedMessages) {
    LogIn();
    net->Hear(net->server, "ContactReq;bob;10.9.0.7;127.0.0.7;7000;");
    net->client.reset();
    EXPECT_EQ(net->server.Messages().back(), "R;UserQuit;club;mia;");
    EXPECT_EQ(bob.Messages().back(), "R;UserQuit;mia;");
}

TEST_F(Login, ThePortMovesOnlyWhenNoMemberMayStillReachIt) {
    LogIn();
    IntroduceBob();
    const std::uint16_t port = net->client->LocalPort();
    net->client->RefreshLocalListenPort();
    EXPECT_EQ(net->client->LocalPort(), port);

    net->Hear(stranger, "UpdateYourIPPort;club;mia;192.0.2.1;5;");
    EXPECT_TRUE(Member("bob"));
    net->Hear(net->server, "UpdateYourIPPort;club;mia;192.0.2.1;5;");
    EXPECT_FALSE(Member("bob"));
    net->client->RefreshLocalListenPort();
    net->server.AimAt(port + 1);
    IntroduceBob();
    EXPECT_TRUE(Member("bob"));
}

TEST_F(Login, TheWaitForTheAddressComparesWholeAddresses) {
    LogIn();
    EXPECT_TRUE(WaitForVirtualIP(*net->client));
    Shell("ip addr flush dev velto0 && ip addr add 10.9.0.51/24 dev velto0 && ip addr add 110.9.0.5/24 dev velto0");
    const ACE_Time_Value start = net->clock.Now();
    EXPECT_FALSE(WaitForVirtualIP(*net->client));
    EXPECT_EQ(Elapsed(start), 60s);
    net->client->RequestStop();
    EXPECT_FALSE(WaitForVirtualIP(*net->client));
    EXPECT_EQ(Elapsed(start), 60s);
}

}  // namespace
}  // namespace velto::test
