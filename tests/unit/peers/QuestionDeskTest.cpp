#include <gmock/gmock.h>

#include <set>

#include "base/Text.h"
#include "peers/CQuestionDesk.h"
#include "support/VirtualClock.h"

namespace velto::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

const Ipv4 kStranger = *Ipv4::Parse("203.0.113.66");
const Ipv4 kBob = *Ipv4::Parse("198.51.100.7");
const Ipv4 kServer = *Ipv4::Parse("192.0.2.2");

using Share = CQuestionDesk::Share;

/// A server that acknowledges only what the test says: each question takes the next numbers, as many as its frames.
class QuestionDesk : public testing::Test {
protected:
    QuestionDesk() { clock.StopYielding(); }

    /// True when the question went.
    bool Ask(std::string_view name, Ipv4 by, Share share = Share::Members, int frames = 1) {
        return desk.AskDrawn({name, by, share}, [&] {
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
        Share share;
    };
    const Way ways[] = {
        {"a stranger's datagram", kStranger, Share::Members},
        {"a datagram of one who was told of lately", kBob, Share::None},
        {"our server's relay", kServer, Share::Server},
    };
    for (const Way& first : ways) {
        for (const Way& then : ways) {
            SCOPED_TRACE(Format("%s, then %s", first.what, then.what));
            desk.ForgetNamesAsked();
            clock.Advance(10s);
            AcknowledgeAll();
            EXPECT_TRUE(Ask("bob", first.by, first.share));
            clock.Advance(59s);
            desk.ForgetOld();
            AcknowledgeAll();
            EXPECT_FALSE(Ask("bob", then.by, then.share));
            clock.Advance(1s);
            EXPECT_TRUE(Ask("bob", then.by, then.share));
        }
    }
}

TEST_F(QuestionDesk, OnlyAQuestionThatWentIsStamped) {
    EXPECT_FALSE(desk.AskDrawn({"bob", kBob}, [] { return std::optional<QuestionFrames>(); }));
    EXPECT_TRUE(Ask("bob", kStranger));
    // The address had its turn all the same: questions that cannot go keep no place for it.
    EXPECT_FALSE(Ask("dora", kBob));
    // But a name whose introduction is pending costs nobody a turn.
    desk.NoteIntroductionAsked("erin");
    EXPECT_FALSE(Ask("erin", kStranger, Share::Members));
    clock.Advance(1s);
    EXPECT_FALSE(Ask("erin", kBob));
    EXPECT_TRUE(Ask("dora", kBob));
    // Our own requests for a name take the pending introductions alone, not the name's pace.
    desk.NoteIntroductionAsked("carol");
    EXPECT_TRUE(desk.IsPending("carol"));
    clock.Advance(11s);
    desk.ForgetOld();
    EXPECT_FALSE(desk.IsPending("carol"));
    EXPECT_TRUE(Ask("carol", kBob));
    EXPECT_THAT(asked, ElementsAre("bob", "dora", "carol"));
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

TEST_F(QuestionDesk, WhatTheServerRelaysHasAShareOfItsOwnAndNamesItToldOfStayOutsideTheShares) {
    for (int name = 0; name < 5; ++name) Ask(Format("x%d", name), *Ipv4::Parse(Format("203.0.113.%d", name + 1)));
    ASSERT_EQ(asked.size(), 3U);
    AcknowledgeAll();
    EXPECT_TRUE(Ask("bob", kServer, Share::Server));
    EXPECT_TRUE(Ask("carol", kStranger, Share::None));
    EXPECT_FALSE(Ask("x9", *Ipv4::Parse("203.0.113.9")));

    // Whoever writes our server's address draws three a second at most, and the members' share is left whole.
    asked.clear();
    clock.Advance(10s);
    int name = 0;
    for (auto time = 0ms; time < 10s; time += 1ms, clock.Advance(1ms)) {
        Ask(Format("s%d", name++), kServer, Share::Server);
        AcknowledgeAll();
        if (time % 1000ms == 0ms) desk.ForgetOld();
    }
    EXPECT_LE(asked.size(), 10U * 3 + 3);
    EXPECT_GE(asked.size(), 10U * 3 - 1);
    EXPECT_TRUE(Ask("dora", kBob));
}

TEST_F(QuestionDesk, AtMostFourQuestionsAwaitTheServersAcknowledgementAndAShareTakesThreeOfThem) {
    const Ipv4 others[] = {*Ipv4::Parse("203.0.113.1"), *Ipv4::Parse("203.0.113.2"), *Ipv4::Parse("203.0.113.3"),
                           *Ipv4::Parse("203.0.113.4")};
    // The second takes two slices.
    EXPECT_TRUE(Ask("a", kServer, Share::Server));
    EXPECT_TRUE(Ask("b", kServer, Share::Server, /*frames=*/2));
    EXPECT_TRUE(Ask("c", kServer, Share::Server));
    clock.Advance(2s);
    EXPECT_FALSE(Ask("d", kServer, Share::Server));
    EXPECT_TRUE(Ask("m1", others[0]));
    EXPECT_FALSE(Ask("m2", others[1]));
    EXPECT_FALSE(Ask("told", kBob, Share::None));
    // One slice of b's is acknowledged: it still awaits the other.
    unacknowledged.erase(2);
    EXPECT_FALSE(Ask("m2", others[1]));
    unacknowledged.erase(3);
    // Neither the name nor the address lost its turn to the questions that could not go.
    EXPECT_TRUE(Ask("m2", others[1]));
    EXPECT_FALSE(Ask("told", kBob, Share::None));
    AcknowledgeAll();
    clock.Advance(2s);
    EXPECT_TRUE(Ask("m3", others[2]));
    EXPECT_TRUE(Ask("m4", others[3]));
    EXPECT_TRUE(Ask("m5", others[0]));
    // The members' share has its three; the fourth place stays for the server's.
    clock.Advance(1s);
    EXPECT_FALSE(Ask("m6", others[1]));
    EXPECT_TRUE(Ask("e", kServer, Share::Server));
    EXPECT_FALSE(Ask("f", kServer, Share::Server));
    EXPECT_THAT(asked, ElementsAre("a", "b", "c", "m1", "m2", "m3", "m4", "m5", "e"));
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
    // The purge makes room again.
    clock.Advance(11s);
    desk.ForgetOld();
    EXPECT_TRUE(desk.MayIntroduce("eve", true, nobody));
    EXPECT_FALSE(desk.IsPending("y1"));
}

/// The i-th of many addresses that a forger may write.
Ipv4 Forged(std::uint32_t i) {
    return Ipv4(htonl(0xC6120000 + i));
}

/// New addresses keep coming, each asking once, at the given rate a second; bob asks twice a second.
class NewAddresses : public QuestionDesk, public testing::WithParamInterface<int> {};

TEST_P(NewAddresses, NeverKeepAMemberWaitingMoreThanTwoSecondsHoweverManyPlacesGoQuiet) {
    const int perSecond = GetParam();
    std::uint32_t address = 0;
    double due = 0;
    std::optional<std::chrono::milliseconds> bobAsked;
    // At 1,500 a second the line is full long before bob comes, and stays full.
    constexpr auto kBobStarts = 10s;
    for (auto time = 0ms; time < kBobStarts + 5s && !bobAsked; time += 1ms, clock.Advance(1ms)) {
        if (time >= kBobStarts && (time - kBobStarts) % 500ms == 0ms && Ask("bob", kBob)) bobAsked = time - kBobStarts;
        for (due += perSecond / 1000.0; due >= 1; due -= 1, ++address) Ask(Format("n%u", address), Forged(address));
        AcknowledgeAll();
        if (time % 5000ms == 0ms) desk.ForgetOld();
    }
    ASSERT_TRUE(bobAsked);
    EXPECT_LE(*bobAsked, 2s);
}

INSTANTIATE_TEST_SUITE_P(PerSecond, NewAddresses, testing::Values(20, 100, 1500));

/// A thousand forged addresses, each asking again within a second, stand in the line before bob and dora.
TEST_F(QuestionDesk, AddressesThatProvedThatTheyHearUsGoFirstInTheOrderTheyCame) {
    const Ipv4 dora = *Ipv4::Parse("198.51.100.8");
    const auto prove = [&](Ipv4 ip, int number) {
        const ACE_INET_Addr where = MakeEndpoint(ip, 19800);
        desk.NoteProofSent(number, where);
        return desk.TakeProof(where, number);
    };
    struct Asked {
        std::optional<std::chrono::milliseconds> bob, dora;
    } unproven, proven;
    for (Asked* run : {&unproven, &proven}) {
        for (auto time = 0ms; time < 20s; time += 1ms, clock.Advance(1ms)) {
            const auto address = static_cast<std::uint32_t>(time.count() % 1000);
            Ask(Format("n%lld", static_cast<long long>(time.count())), Forged(address));
            if (time == 10s && run == &proven) {
                ASSERT_TRUE(prove(dora, 77));
                ASSERT_TRUE(prove(kBob, 78));
            }
            // Dora came first; both ask twice a second.
            if (time >= 10s && time % 500ms == 0ms) {
                if (!run->dora && Ask(Format("dora%p", static_cast<void*>(run)), dora)) run->dora = time - 10s;
                if (!run->bob && Ask(Format("bob%p", static_cast<void*>(run)), kBob)) run->bob = time - 10s;
            }
            AcknowledgeAll();
            if (time % 5000ms == 0ms) desk.ForgetOld();
        }
    }
    EXPECT_FALSE(unproven.bob);
    EXPECT_FALSE(unproven.dora);
    ASSERT_TRUE(proven.bob && proven.dora);
    EXPECT_LE(*proven.bob, 1500ms);
    EXPECT_LE(*proven.dora, *proven.bob);
}

/// Twenty members behind one NAT, which proved itself, need a question each; ten strangers flood beside them, and the
/// server acknowledges after 300 ms. Each turn of the NAT's address goes to it when its second is over.
TEST_F(QuestionDesk, AProvenAddressThatAsksInItsPauseHasTheNextQuestionWhenThePauseIsOver) {
    const ACE_INET_Addr nat = MakeEndpoint(kBob, 30000);
    desk.NoteProofSent(42, nat);
    ASSERT_TRUE(desk.TakeProof(nat, 42));
    std::map<int, std::chrono::milliseconds> sentAt;
    std::vector<std::chrono::milliseconds> met;
    std::set<int> waiting;
    for (int member = 0; member < 20; ++member) waiting.insert(member);
    int name = 0;
    for (auto time = 0ms; time < 40s && !waiting.empty(); time += 1ms, clock.Advance(1ms)) {
        for (std::uint32_t stranger = 1; stranger <= 10; ++stranger) Ask(Format("s%d", name++), Forged(stranger));
        // The members' keep-alives and frames come from the NAT ten times a second, in turn.
        if (time % 100ms == 0ms) {
            const int member = *std::next(waiting.begin(), (time / 100ms) % static_cast<long>(waiting.size()));
            if (Ask(Format("m%d", member), kBob)) {
                waiting.erase(member);
                met.push_back(time);
            }
        }
        for (int number = nextNumber - 1; number > 0 && !sentAt.contains(number); --number) sentAt[number] = time;
        std::erase_if(unacknowledged, [&](int number) { return time - sentAt[number] >= 300ms; });
        if (time % 5000ms == 0ms) desk.ForgetOld();
    }
    ASSERT_THAT(met, SizeIs(20));
    for (std::size_t next = 1; next < met.size(); ++next) EXPECT_LE(met[next] - met[next - 1], 1100ms) << next;
}

TEST_F(QuestionDesk, OnlyTheAddressThatAProofWentToProvesItselfByItOnceAndInTime) {
    const ACE_INET_Addr bob = MakeEndpoint(kBob, 19800);
    struct Case {
        const char* what;
        ACE_INET_Addr from;
        int number;
        std::chrono::milliseconds after;
        bool proves;
    };
    const Case cases[] = {
        {"its own acknowledgement", bob, 5, 100ms, true},
        {"a wrong number", bob, 6, 100ms, false},
        {"another IP", MakeEndpoint(kStranger, 19800), 5, 100ms, false},
        {"another port", MakeEndpoint(kBob, 19801), 5, 100ms, false},
        {"too late", bob, 5, 5001ms, false},
        {"before it went, by the clock", bob, 5, -1h, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        CQuestionDesk fresh([](const QuestionFrames&) { return false; });
        fresh.NoteProofSent(5, bob);
        clock.Advance(test.after);
        EXPECT_EQ(fresh.TakeProof(test.from, test.number), test.proves);
        EXPECT_EQ(fresh.IsProven(kBob), test.proves);
        // The proof counts once; a wrong sender left it for the right one.
        EXPECT_EQ(fresh.TakeProof(bob, 5), !test.proves && test.after < 5s && test.after >= 0ms);
        clock.Advance(-test.after);
    }
    // Proven for some minutes after the last proof, and a clock set back reads it as over.
    desk.NoteProofSent(9, bob);
    ASSERT_TRUE(desk.TakeProof(bob, 9));
    clock.Advance(CQuestionDesk::kProvenLife - 1s);
    EXPECT_TRUE(desk.IsProven(kBob));
    clock.Advance(2s);
    EXPECT_FALSE(desk.IsProven(kBob));
    desk.NoteProofSent(10, bob);
    ASSERT_TRUE(desk.TakeProof(bob, 10));
    clock.Advance(-1h);
    EXPECT_FALSE(desk.IsProven(kBob));
}

TEST_F(QuestionDesk, AFullTableOfProofsDropsTheOldestAndAFullTableOfTheProvenTurnsAwayOnlyTheNew) {
    const auto at = [](std::uint32_t i) { return MakeEndpoint(Forged(i), 19800); };
    for (std::uint32_t i = 0; i <= CQuestionDesk::kMostProofsAwaited; ++i)
        desk.NoteProofSent(static_cast<int>(i), at(i));
    EXPECT_FALSE(desk.TakeProof(at(0), 0));
    EXPECT_TRUE(desk.TakeProof(at(1), 1));
    const auto last = static_cast<std::uint32_t>(CQuestionDesk::kMostProofsAwaited);
    EXPECT_TRUE(desk.TakeProof(at(last), static_cast<int>(last)));

    for (std::uint32_t i = 2; i < CQuestionDesk::kMostProven; ++i)
        ASSERT_TRUE(desk.TakeProof(at(i), static_cast<int>(i)));
    const ACE_INET_Addr newcomer = MakeEndpoint(kBob, 19800);
    desk.NoteProofSent(1'000'000, newcomer);
    EXPECT_FALSE(desk.TakeProof(newcomer, 1'000'000));
    EXPECT_FALSE(desk.IsProven(kBob));
    // One already proven proves himself again.
    clock.Advance(CQuestionDesk::kProvenLife - 1s);
    desk.NoteProofSent(1'000'001, at(1));
    EXPECT_TRUE(desk.TakeProof(at(1), 1'000'001));
    clock.Advance(2s);
    desk.ForgetOld();
    EXPECT_TRUE(desk.IsProven(Forged(1)));
    EXPECT_FALSE(desk.IsProven(Forged(2)));
}

/// Ten addresses flood; bob waits behind them when the clock is set back an hour.
TEST_F(QuestionDesk, AClockSetBackDuringAFloodHoldsNoQuestionBack) {
    // Ten addresses flood for a second, and most of them find no question left and wait.
    int name = 0;
    for (auto time = 0ms; time < 1s; time += 1ms, clock.Advance(1ms)) {
        for (std::uint32_t stranger = 1; stranger <= 10; ++stranger) Ask(Format("s%d", name++), Forged(stranger));
        AcknowledgeAll();
    }
    clock.Advance(-1h);
    std::optional<std::chrono::milliseconds> bobAsked;
    for (auto time = 0ms; time < 20s && !bobAsked; time += 500ms, clock.Advance(500ms)) {
        if (Ask("bob", kBob)) bobAsked = time;
        if (time % 5000ms == 0ms) desk.ForgetOld();
    }
    ASSERT_TRUE(bobAsked);
    EXPECT_LE(*bobAsked, 2s);
    // Nor any other: the names' pace and the pending introductions read the future as over too.
    desk.NoteIntroductionAsked("carol");
    clock.Advance(-1h);
    EXPECT_FALSE(desk.IsPending("carol"));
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
