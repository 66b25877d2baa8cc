// When a doubt about a member makes the client ask its server where the member is, and how often.
//
//   server 127.0.0.2:9000 --- mia 10.9.0.5 (the client) --- bob 10.9.0.7 at 127.0.0.7:7000, of server 127.0.0.3:9001
//                              |
//                  stranger 127.0.0.66:6600, who writes in bob's name

#include "ClientFixture.h"

namespace velto::test {
namespace {

using testing::AllOf;
using testing::Ge;
using testing::Le;

class Doubts : public ClientFixture {
protected:
    /// Steps for that long, acknowledging everything, and counts the questions about bob that the server got.
    int QuestionsAboutBobIn(std::chrono::milliseconds duration) {
        int questions = 0;
        for (const ACE_Time_Value start = net->clock.Now(); Elapsed(start) < duration;) {
            net->Step();
            for (const std::string& message : net->server.Messages()) {
                if (!message.starts_with("R;IntroduceReqByName;club;mia;bob;")) continue;
                ++questions;
                asked.push_back(net->clock.Now());
            }
            bob.Messages();
            bobsServer.Messages();
        }
        return questions;
    }

    /// A Hello in bob's name from the stranger each second.
    void ForgeFor(std::chrono::seconds duration) {
        for (const ACE_Time_Value start = net->clock.Now(); Elapsed(start) < duration;) {
            stranger.Say("Hello;bob;10.9.0.7;0;0;0;");
            QuestionsAboutBobIn(1s);
        }
    }

    /// Bob's probe on the direct path, naming his server.
    int QuestionsAfterProbeNaming(const std::string& server) {
        bob.Say("PathTest;club;mia;bob;" + std::to_string(++probes_) + ";0;" + server + ";aaa;");
        return QuestionsAboutBobIn(1s);
    }

    /// Whole seconds from the first question to each of the others.
    std::vector<std::int64_t> SecondsAfterFirstQuestion() const {
        std::vector<std::int64_t> seconds;
        for (const ACE_Time_Value& time : asked) seconds.push_back(Between(asked.front(), time).count() / 1'000'000);
        return seconds;
    }

    /// When the server got each question about bob.
    std::vector<ACE_Time_Value> asked;

private:
    int probes_ = 0;
};

// Each answer replaces bob's node, and the new node falls silent again within one keep-alive interval.
TEST_F(Doubts, HellosInAMembersNameAskOnceAMinuteThoughEachAnswerReplacesHisNode) {
    for (const char* keepAlive : {"10000", "20000"}) {
        Start({{"heartBeatToPeersTxInterval", keepAlive}});
        LogIn();
        IntroduceBob();
        MakeBobDirect();
        asked.clear();
        for (const ACE_Time_Value start = net->clock.Now(); Elapsed(start) < 130s;) {
            stranger.Say("Hello;bob;10.9.0.7;0;0;0;");
            if (QuestionsAboutBobIn(1s) != 0) IntroduceBob();
        }
        // The Hellos come once a second, so a question may wait a second for the one after the minute.
        const auto seconds = SecondsAfterFirstQuestion();
        ASSERT_THAT(seconds, SizeIs(Ge(2))) << keepAlive;
        for (std::size_t next = 1; next < seconds.size(); ++next) {
            EXPECT_THAT(seconds[next] - seconds[next - 1], AllOf(Ge(60), Le(61))) << keepAlive << ", question " << next;
        }
    }
}

// Carol is listed and not met: the first Hello in her name asks as a name without a node, and the Hellos after the
// server's answer doubt her new node. Both are one pace.
TEST_F(Doubts, HellosInAListedNameAskOnceAMinuteWithANodeAndWithout) {
    LogIn();
    net->client->SetConnectedMembers({{"10.9.0.8", "carol"}});
    std::vector<std::int64_t> seconds;
    for (const ACE_Time_Value start = net->clock.Now(); Elapsed(start) < 130s;) {
        stranger.Say("Hello;carol;10.9.0.8;0;0;0;");
        for (const ACE_Time_Value second = net->clock.Now(); Elapsed(second) < 1s;) {
            net->Step();
            for (const std::string& message : net->server.Messages()) {
                if (!message.starts_with("R;IntroduceReqByName;club;mia;carol;")) continue;
                seconds.push_back(Between(start, net->clock.Now()).count() / 1'000'000);
                net->Hear(net->server, "IntroduceAck;Carol;10.9.0.8;127.0.0.8;7000;;0;127.0.0.3:9001;nocrypt;2.6.0;;");
            }
            stranger.Messages();
            bobsServer.Messages();
        }
    }
    ASSERT_THAT(seconds, SizeIs(Ge(2)));
    for (std::size_t next = 1; next < seconds.size(); ++next) {
        EXPECT_THAT(seconds[next] - seconds[next - 1], Ge(60)) << testing::PrintToString(seconds);
    }
}

// A plain frame that bob sends encrypted, while we have no key, asks for the introduction that agrees on one. The doubt
// that follows finds that question under way and sends nothing, so the next doubt may ask as soon as it is answered.
TEST_F(Doubts, ADoubtThatSentNothingDoesNotHoldBackTheNext) {
    Start({{"enable_encrypt", "1"}, {"heartBeatToPeersTxInterval", "2000"}});
    LogIn();
    IntroduceBob();
    MakeBobDirect();
    bob.SendDatagram(DataFrame("bob;E;21;", kToMia));
    ASSERT_EQ(QuestionsAboutBobIn(1s), 1);
    for (const ACE_Time_Value start = net->clock.Now(); Elapsed(start) < 30s;) {
        stranger.Say("Hello;bob;10.9.0.7;0;0;0;");
        QuestionsAboutBobIn(1s);
    }
    // The first question is pending for ten to fifteen seconds; the doubts began two seconds after it.
    EXPECT_THAT(SecondsAfterFirstQuestion(), ElementsAre(0, AllOf(Ge(10), Le(16))));
}

TEST_F(Doubts, ThePaceOutlivesTheMembersRemovalButNotOurNextLogin) {
    LogIn();
    IntroduceBob();
    MakeBobDirect();
    ForgeFor(11s);
    ASSERT_THAT(asked, SizeIs(1));

    // Long enough for the question to be no longer pending, which would hold back another.
    net->Hear(net->server, "UserQuit;bob;");
    ASSERT_FALSE(Member("bob"));
    QuestionsAboutBobIn(15s);
    IntroduceBob();
    ForgeFor(15s);
    EXPECT_THAT(asked, SizeIs(1));

    net->Hear(net->server, "ServerQuit;");
    ASSERT_TRUE(Eventually([&] { return Status() == OFFLINE_STATUS; }));
    net->StartLogin();
    for (UdpPeer* peer : {&net->server, &bob, &bobsServer, &stranger}) peer->AimAt(net->client->LocalPort());
    net->Hear(net->server, DrivenClient::kSuccess);
    ASSERT_EQ(Status(), ONLINE_STATUS);
    IntroduceBob();
    ForgeFor(11s);
    ASSERT_THAT(asked, SizeIs(2));
    EXPECT_LT(Between(asked[0], asked[1]), 60s);
}

TEST_F(Doubts, AProbeTellsOfItsServersNewPortAndAsksOnceAboutEachOtherServer) {
    LogIn();
    IntroduceBob();
    MakeBobDirect();
    QuestionsAboutBobIn(1s);

    EXPECT_EQ(QuestionsAfterProbeNaming("127.0.0.3:9002"), 0);
    EXPECT_EQ(EndpointText(Member("bob")->RegSrvInfo.value()), "127.0.0.3:9002");

    EXPECT_EQ(QuestionsAfterProbeNaming("127.0.0.4:9004"), 1);
    // The answer keeps his server, and the probes that go on naming the other one ask nothing more.
    IntroduceBob();
    EXPECT_EQ(QuestionsAboutBobIn(61s), 0);
    EXPECT_EQ(QuestionsAfterProbeNaming("127.0.0.4:9004"), 0);
    EXPECT_EQ(QuestionsAfterProbeNaming("127.0.0.5:9005"), 1);
    IntroduceBob();
    QuestionsAboutBobIn(61s);
    EXPECT_EQ(QuestionsAfterProbeNaming("127.0.0.5:9005"), 0);
    // A word that names another server lets the probes doubt it anew.
    IntroduceBob("0;127.0.0.6:9006;nocrypt;2.6.0;;");
    EXPECT_EQ(QuestionsAfterProbeNaming("127.0.0.5:9005"), 1);
}

}  // namespace
}  // namespace velto::test
