#include <gmock/gmock.h>

#include <set>

#include "base/Text.h"
#include "peers/CQuestionDesk.h"
#include "support/VirtualClock.h"

namespace velto::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const Ipv4 kStranger = *Ipv4::Parse("203.0.113.66");
const Ipv4 kBob = *Ipv4::Parse("198.51.100.7");
const Ipv4 kServer = *Ipv4::Parse("192.0.2.2");

/// A server that acknowledges only what the test says: each question takes the next numbers, as many as its frames.
class QuestionDesk : public testing::Test {
protected:
    QuestionDesk() { clock.StopYielding(); }

    /// True when the question went.
    bool Ask(std::string_view name, Ipv4 by, bool shared = true, int frames = 1) {
        return desk.AskDrawn({name, by, shared}, [&] {
            QuestionFrames sent{server, nextNumber, nextNumber + frames - 1};
            for (int number = sent.first; number <= sent.last; ++number) unacknowledged.insert(number);
            nextNumber += frames;
            asked.emplace_back(name);
            return sent;
        });
    }
    void AcknowledgeAll() { unacknowledged.clear(); }

    VirtualClock clock;
    ACE_INET_Addr server = MakeEndpoint(kServer, 9000);
    std::set<int> unacknowledged;
    int nextNumber = 1;
    std::vector<std::string> asked;
    CQuestionDesk desk{[this](const QuestionFrames& frames) {
        for (int number = frames.first; number <= frames.last; ++number) {
            if (unacknowledged.contains(number)) return true;
        }
        return false;
    }};
};

TEST_F(QuestionDesk, ANameIsAskedAboutOnceAMinuteWhicheverDatagramDrawsIt) {
    struct Way {
        const char* what;
        Ipv4 by;
        bool shared;
    };
    const Way ways[] = {
        {"a stranger's datagram", kStranger, true},
        {"a datagram of one who was told of lately", kBob, false},
        {"our server's relay", kServer, false},
    };
    for (const Way& first : ways) {
        for (const Way& then : ways) {
            SCOPED_TRACE(Format("%s, then %s", first.what, then.what));
            desk.ForgetNamesAsked();
            clock.Advance(10s);
            AcknowledgeAll();
            EXPECT_TRUE(Ask("bob", first.by, first.shared));
            clock.Advance(59s);
            desk.ForgetOld();
            AcknowledgeAll();
            EXPECT_FALSE(Ask("bob", then.by, then.shared));
            clock.Advance(1s);
            EXPECT_TRUE(Ask("bob", then.by, then.shared));
        }
    }
}

TEST_F(QuestionDesk, OnlyAQuestionThatWentIsStamped) {
    EXPECT_FALSE(desk.AskDrawn({"bob", kBob}, [] { return std::optional<QuestionFrames>(); }));
    EXPECT_TRUE(Ask("bob", kStranger));
    // The address had its turn all the same: questions that cannot go keep no place for it.
    EXPECT_FALSE(Ask("dora", kBob));
    // Our own requests for a name take the pending introductions alone, not the name's pace.
    desk.NoteIntroductionAsked("carol");
    EXPECT_TRUE(desk.IsPending("carol"));
    clock.Advance(11s);
    desk.ForgetOld();
    EXPECT_FALSE(desk.IsPending("carol"));
    EXPECT_TRUE(Ask("carol", kBob));
    EXPECT_THAT(asked, ElementsAre("bob", "carol"));
}

TEST_F(QuestionDesk, OneAddressFloodingUnderNewNamesHasOneQuestionASecond) {
    int name = 0;
    for (int millisecond = 0; millisecond < 10'000; ++millisecond, clock.Advance(1ms)) {
        Ask(Format("x%d", name++), kStranger);
        AcknowledgeAll();
        if (millisecond % 1000 == 0) desk.ForgetOld();
    }
    EXPECT_EQ(asked.size(), 10U);
    // A login forgets the names, but not the share.
    ASSERT_TRUE(Ask("y", kStranger));
    desk.ForgetNamesAsked();
    EXPECT_FALSE(Ask("x1", kStranger));
}

/// Ten strangers flood from ten addresses; bob's frames come once a second from an eleventh.
TEST_F(QuestionDesk, AMemberBesideTenFloodingAddressesIsAskedAboutWithinFiveSeconds) {
    for (const auto bobStarts : {0ms, 350ms, 2500ms, 7000ms}) {
        SCOPED_TRACE(Format("bob from %lld ms", static_cast<long long>(bobStarts.count())));
        asked.clear();
        desk.ForgetNamesAsked();
        std::optional<std::chrono::milliseconds> bobAsked;
        int name = 0;
        for (auto time = 0ms; time < 12s; time += 1ms, clock.Advance(1ms)) {
            for (int stranger = 1; stranger <= 10; ++stranger) {
                const Ipv4 from = *Ipv4::Parse(Format("203.0.113.%d", stranger));
                Ask(Format("s%d-%d", stranger, name++), from);
            }
            if (!bobAsked && time >= bobStarts && (time - bobStarts) % 1000ms == 0ms && Ask("bob", kBob)) {
                bobAsked = time - bobStarts;
            }
            AcknowledgeAll();
            if (time % 1000ms == 0ms) desk.ForgetOld();
        }
        ASSERT_TRUE(bobAsked);
        EXPECT_LE(*bobAsked, 5s);
        // Three a second, and the burst.
        EXPECT_LE(asked.size(), 12U * 3 + 3);
        EXPECT_GE(asked.size(), 12U * 3 - 1);
    }
}

/// Ten strangers flood from ten addresses. Dora speaks every ten seconds; three other addresses spoke once and went
/// quiet.
TEST_F(QuestionDesk, AnAddressThatSpeaksSeldomKeepsItsPlaceAndOneGoneQuietHoldsBackNobody) {
    const Ipv4 dora = *Ipv4::Parse("198.51.100.8");
    std::optional<std::chrono::milliseconds> doraAsked;
    int name = 0;
    for (auto time = 0ms; time < 30s; time += 1ms, clock.Advance(1ms)) {
        for (int stranger = 1; stranger <= 10; ++stranger) {
            Ask(Format("s%d", name++), *Ipv4::Parse(Format("203.0.113.%d", stranger)));
            if (time == 0ms && stranger == 3) {
                for (int quiet = 1; quiet <= 3; ++quiet)
                    Ask(Format("q%d", quiet), *Ipv4::Parse(Format("192.0.2.%d", 10 + quiet)));
            }
        }
        if (!doraAsked && time % 10s == 0ms && Ask("dora", dora)) doraAsked = time;
        AcknowledgeAll();
        if (time % 1000ms == 0ms) desk.ForgetOld();
    }
    ASSERT_TRUE(doraAsked);
    EXPECT_LE(*doraAsked, 10s);
    // Three a second, once the quiet ones have been quiet for two seconds.
    EXPECT_GE(asked.size(), 28U * 3);
}

TEST_F(QuestionDesk, WhatTheServerRelaysAndNamesItToldOfStayOutsideTheShare) {
    for (int name = 0; name < 5; ++name) Ask(Format("x%d", name), *Ipv4::Parse(Format("203.0.113.%d", name + 1)));
    ASSERT_EQ(asked.size(), 3U);
    AcknowledgeAll();
    EXPECT_TRUE(Ask("bob", kServer, /*shared=*/false));
    EXPECT_TRUE(Ask("carol", kStranger, /*shared=*/false));
    EXPECT_FALSE(Ask("x9", *Ipv4::Parse("203.0.113.9")));
}

TEST_F(QuestionDesk, AtMostFourQuestionsAwaitTheServersAcknowledgement) {
    // The second takes two slices.
    EXPECT_TRUE(Ask("a", kServer, false));
    EXPECT_TRUE(Ask("b", kServer, false, /*frames=*/2));
    EXPECT_TRUE(Ask("c", kServer, false));
    EXPECT_TRUE(Ask("d", kServer, false));
    EXPECT_FALSE(Ask("e", kServer, false));
    EXPECT_FALSE(Ask("f", kStranger));
    // One slice of b's is acknowledged: it still awaits the other.
    unacknowledged.erase(2);
    EXPECT_FALSE(Ask("e", kServer, false));
    unacknowledged.erase(3);
    // Neither e nor the stranger's turn was lost to the questions that could not go.
    EXPECT_TRUE(Ask("e", kServer, false));
    EXPECT_FALSE(Ask("g", kServer, false));
    unacknowledged.erase(1);
    EXPECT_TRUE(Ask("f", kStranger));
    EXPECT_THAT(asked, ElementsAre("a", "b", "c", "d", "e", "f"));
}

TEST_F(QuestionDesk, OurOwnInformationIsAskedForAtMostOnceASecond) {
    std::vector<int> asks;
    for (int tenth = 0; tenth < 25; ++tenth, clock.Advance(100ms)) {
        if (desk.TakeOwnInfoTurn()) asks.push_back(tenth);
    }
    EXPECT_THAT(asks, ElementsAre(0, 10, 20));
    clock.Advance(-1h);
    EXPECT_TRUE(desk.TakeOwnInfoTurn());
}

TEST_F(QuestionDesk, ATableFullOfPendingIntroductionsLetsInOnlyWhatNeedsNoRoom) {
    for (int name = 0; name < 1024; ++name) desk.NoteIntroductionAsked(Format("y%d", name));
    const auto nobody = [] { return false; };
    const auto somebody = [] { return true; };
    EXPECT_FALSE(desk.MayIntroduce("y1", true, somebody));
    EXPECT_FALSE(desk.MayIntroduce("eve", true, nobody));
    EXPECT_TRUE(desk.MayIntroduce("bob", true, somebody));
    EXPECT_TRUE(desk.MayIntroduce("10.9.0.7", false, nobody));
    EXPECT_THAT(asked, IsEmpty());
}

// Anyone can make us send proofs and acknowledge from new IPs, so both tables are bounded; the bounds must neither lose
// a member's fresh proof in a flood of proofs to others, nor cost a proven member his standing.
TEST_F(QuestionDesk, TheProofsTablesAreBoundedWithoutCostingTheNewestProofOrTheProven) {
    const auto at = [](int host, std::uint16_t port = 7000) {
        return MakeEndpoint(Ipv4(htonl(0x0A000000U + static_cast<std::uint32_t>(host))), port);
    };
    desk.NoteProofSent(1, at(1));
    for (int number = 2; number < 20'000; ++number) desk.NoteProofSent(number, at(number));
    EXPECT_FALSE(desk.TakeProof(at(1), 1)) << "the oldest made room";
    EXPECT_TRUE(desk.TakeProof(at(19'999), 19'999));

    const ACE_INET_Addr bob = MakeEndpoint(kBob, 7000);
    desk.NoteProofSent(7, bob);
    ASSERT_TRUE(desk.TakeProof(bob, 7));
    for (int host = 0; host < 10'000; ++host) {
        desk.NoteProofSent(100'000 + host, at(host, 6600));
        desk.TakeProof(at(host, 6600), 100'000 + host);
    }
    EXPECT_TRUE(desk.IsProven(kBob));
    EXPECT_FALSE(desk.IsProven(IpOf(at(9'999)))) << "a full table turns the new away";

    // Once the standings have run out, there is room again.
    clock.Advance(6min);
    desk.NoteProofSent(8, at(9'999, 6600));
    EXPECT_TRUE(desk.TakeProof(at(9'999, 6600), 8));
    EXPECT_TRUE(desk.IsProven(IpOf(at(9'999))));
    EXPECT_FALSE(desk.IsProven(kBob));
}

// A clock set back must not make an old proof or standing last for as long as it was set back.
TEST_F(QuestionDesk, AProofOrAStandingFromTheFutureIsOver) {
    desk.NoteProofSent(1, MakeEndpoint(kBob, 7000));
    desk.NoteProofSent(2, MakeEndpoint(kStranger, 6600));
    ASSERT_TRUE(desk.TakeProof(MakeEndpoint(kStranger, 6600), 2));
    clock.Advance(-1h);
    EXPECT_FALSE(desk.TakeProof(MakeEndpoint(kBob, 7000), 1));
    EXPECT_FALSE(desk.IsProven(kStranger));
}

}  // namespace
}  // namespace velto::test
