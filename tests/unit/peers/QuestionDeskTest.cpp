#include <gmock/gmock.h>

#include <chrono>
#include <cstdio>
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

/// The i-th of many addresses that a forger may write.
Ipv4 Forged(std::uint32_t i) {
    return Ipv4(htonl(0xC6120000 + i));
}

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
    /// A proof goes to the address, and the address acknowledges it.
    static bool Prove(CQuestionDesk& to, const ACE_INET_Addr& where) {
        const std::optional<int> number = to.ProofFor(where);
        if (!number) return false;
        to.NoteProofSent(where);
        return to.TakeProof(where, *number);
    }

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
        {"a datagram of one who was told of lately", kBob, Share::Known},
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
    const auto cannotGo = [] { return std::optional<QuestionFrames>(); };
    for (int other = 1; other <= 3; ++other) {
        ASSERT_TRUE(Ask(Format("x%d", other), Forged(other)));
        AcknowledgeAll();
    }
    // The share is spent: bob waits first in the line, the stranger behind him.
    EXPECT_FALSE(Ask("b1", kBob));
    EXPECT_FALSE(Ask("s1", kStranger));
    clock.Advance(400ms);
    EXPECT_FALSE(Ask("s1", kStranger)) << "bob is ahead";
    // Bob's question cannot go: he leaves his place, and has not spent his turn by it.
    EXPECT_FALSE(desk.AskDrawn({"b1", kBob}, cannotGo));
    EXPECT_TRUE(Ask("s1", kStranger));
    AcknowledgeAll();
    clock.Advance(400ms);
    EXPECT_TRUE(Ask("b2", kBob));
    EXPECT_EQ(desk.TurnsKept(), 5U) << "the four that went";
    // But a name whose introduction is pending costs nobody a turn.
    desk.NoteIntroductionAsked("erin");
    clock.Advance(1s);
    EXPECT_FALSE(Ask("erin", kStranger));
    EXPECT_TRUE(Ask("dora", kStranger));
    // Our own requests for a name take the pending introductions alone, not the name's pace.
    desk.NoteIntroductionAsked("carol");
    EXPECT_TRUE(desk.IsPending("carol"));
    clock.Advance(11s);
    desk.ForgetOld();
    EXPECT_FALSE(desk.IsPending("carol"));
    AcknowledgeAll();
    EXPECT_TRUE(Ask("carol", kBob));
    EXPECT_THAT(asked, ElementsAre("x1", "x2", "x3", "s1", "b2", "dora", "carol"));
}

/// New addresses come at 20,000 a second for five seconds, and none of their questions can go; ten addresses flood
/// beside them with questions that go.
TEST_F(QuestionDesk, TheTurnsKeptAreBoundedByTheSharesNotByTheFlood) {
    std::uint32_t address = 100;
    std::size_t most = 0;
    int name = 0;
    for (auto time = 0ms; time < 5s; time += 1ms, clock.Advance(1ms)) {
        for (int next = 0; next < 20; ++next, ++address) {
            desk.AskDrawn({Format("n%u", address), Forged(address), address % 2 == 0 ? Share::Members : Share::Known},
                          [] { return std::optional<QuestionFrames>(); });
        }
        for (std::uint32_t flooder = 1; flooder <= 10; ++flooder)
            Ask(Format("f%d", name++), Forged(flooder), flooder % 2 == 0 ? Share::Members : Share::Known);
        AcknowledgeAll();
        if (time % 1000ms == 0ms) desk.ForgetOld();
        most = std::max(most, desk.TurnsKept());
    }
    // Each share stamps three a second and its burst, and those whose turn is over go before each question.
    EXPECT_LE(most, 2U * (2 * 3 + 3));
    EXPECT_GE(asked.size(), 2U * 5 * 3 - 2);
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

/// Whoever writes our server's address, or names the members that we know of, draws three a second at most from a
/// share of its own, and the other shares are left whole.
TEST_F(QuestionDesk, WhatTheServerRelaysAndWhatNamesTheKnownHaveASharesOfTheirOwn) {
    for (int name = 0; name < 5; ++name) {
        Ask(Format("x%d", name), *Ipv4::Parse(Format("203.0.113.%d", name + 1)));
        AcknowledgeAll();
    }
    ASSERT_EQ(asked.size(), 3U);
    EXPECT_TRUE(Ask("bob", kServer, Share::Server));
    EXPECT_TRUE(Ask("carol", kStranger, Share::Known));
    EXPECT_FALSE(Ask("x9", *Ipv4::Parse("203.0.113.9")));

    struct Flood {
        const char* what;
        Share share;
        int addresses;
    };
    for (const Flood flood : {Flood{"the server's", Share::Server, 1}, Flood{"the known's", Share::Known, 1000}}) {
        SCOPED_TRACE(flood.what);
        asked.clear();
        clock.Advance(10s);
        int name = 0;
        for (auto time = 0ms; time < 10s; time += 1ms, clock.Advance(1ms)) {
            const Ipv4 by = flood.share == Share::Server ? kServer : Forged(static_cast<std::uint32_t>(name % 1000));
            Ask(Format("%s%d", flood.what, name++), by, flood.share);
            AcknowledgeAll();
            if (time % 1000ms == 0ms) desk.ForgetOld();
        }
        EXPECT_LE(asked.size(), 10U * 3 + 3);
        EXPECT_GE(asked.size(), 10U * 3 - 1);
        EXPECT_TRUE(Ask(Format("dora-%s", flood.what), kBob));
        EXPECT_TRUE(
            Ask(Format("erin-%s", flood.what), kServer, flood.share == Share::Server ? Share::Known : Share::Server));
    }
}

TEST_F(QuestionDesk, AtMostFourQuestionsAwaitTheServersAcknowledgementAndEachShareKeepsOneOfThem) {
    // The second takes two slices.
    EXPECT_TRUE(Ask("a", kServer, Share::Server));
    EXPECT_TRUE(Ask("b", kServer, Share::Server, /*frames=*/2));
    // Two places are left, one for each of the other shares.
    EXPECT_FALSE(Ask("c", kServer, Share::Server));
    EXPECT_TRUE(Ask("m1", kStranger));
    EXPECT_FALSE(Ask("m2", Forged(1)));
    EXPECT_TRUE(Ask("k1", kBob, Share::Known));
    // One slice of b's is acknowledged: it still awaits the other.
    unacknowledged.erase(2);
    clock.Advance(1s);
    EXPECT_FALSE(Ask("m2", Forged(1)));
    unacknowledged.erase(3);
    // Neither the name nor the address lost its turn to the questions that could not go.
    EXPECT_TRUE(Ask("m2", Forged(1)));
    EXPECT_FALSE(Ask("c", kServer, Share::Server));
    // Once every share holds one, the place that comes free is anybody's.
    unacknowledged.erase(1);
    EXPECT_TRUE(Ask("c", kServer, Share::Server));
    AcknowledgeAll();
    clock.Advance(1s);
    EXPECT_TRUE(Ask("k2", kBob, Share::Known));
    EXPECT_TRUE(Ask("k3", kStranger, Share::Known));
    EXPECT_FALSE(Ask("k4", Forged(2), Share::Known)) << "two are the most that one share takes";
    EXPECT_TRUE(Ask("d", kServer, Share::Server));
    EXPECT_TRUE(Ask("m3", Forged(3)));
    EXPECT_THAT(asked, ElementsAre("a", "b", "m1", "k1", "m2", "c", "k2", "k3", "d", "m3"));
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
    for (const Share share : {Share::Members, Share::Known}) {
        SCOPED_TRACE(share == Share::Members ? "the members' share" : "the share of the known");
        struct Asked {
            std::optional<std::chrono::milliseconds> bob, dora;
        } unproven, proven;
        for (Asked* run : {&unproven, &proven}) {
            for (auto time = 0ms; time < 20s; time += 1ms, clock.Advance(1ms)) {
                const auto address = static_cast<std::uint32_t>(time.count() % 1000);
                Ask(Format("n%lld", static_cast<long long>(time.count())), Forged(address), share);
                if (time == 10s && run == &proven) {
                    ASSERT_TRUE(Prove(desk, MakeEndpoint(dora, 19800)));
                    // A member that we talk to proves himself by acknowledging what we send him.
                    desk.NoteHearsUs(kBob);
                }
                // Dora came first; both ask twice a second.
                if (time >= 10s && time % 500ms == 0ms) {
                    const auto* tag = static_cast<void*>(run);
                    if (!run->dora && Ask(Format("dora%d%p", static_cast<int>(share), tag), dora, share))
                        run->dora = time - 10s;
                    if (!run->bob && Ask(Format("bob%d%p", static_cast<int>(share), tag), kBob, share))
                        run->bob = time - 10s;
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
        clock.Advance(CQuestionDesk::kProvenLife + 1s);
    }
}

/// Twenty members behind one NAT, which proved itself, need a question each; ten strangers flood beside them, and the
/// server acknowledges after 300 ms. Each turn of the NAT's address goes to it when its second is over.
TEST_F(QuestionDesk, AProvenAddressThatAsksInItsPauseHasTheNextQuestionWhenThePauseIsOver) {
    ASSERT_TRUE(Prove(desk, MakeEndpoint(kBob, 30000)));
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

/// A proof goes to bob at the start of a period; an acknowledgement comes.
TEST_F(QuestionDesk, AProofCountsOnlyFromTheAddressThatItWentToInItsPeriodOrTheNext) {
    const ACE_INET_Addr bob = MakeEndpoint(kBob, 19800);
    constexpr auto kPeriod = std::chrono::duration_cast<std::chrono::milliseconds>(CQuestionDesk::kProofPeriod);
    struct Case {
        const char* what;
        ACE_INET_Addr from;
        int change;  // to the number
        std::chrono::milliseconds after;
        bool proves;
    };
    const Case cases[] = {
        {"its own acknowledgement", bob, 0, 100ms, true},
        {"at the end of the next period", bob, 0, 2 * kPeriod - 1ms, true},
        {"a period later still", bob, 0, 2 * kPeriod, false},
        {"another count", bob, 1, 100ms, false},
        {"another number of the same count", bob, 10, 100ms, false},
        {"another IP", MakeEndpoint(kStranger, 19800), 0, 100ms, false},
        {"another port", MakeEndpoint(kBob, 19801), 0, 100ms, false},
        {"before it went, by the clock", bob, 0, -1h, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        CQuestionDesk fresh([](const QuestionFrames&) { return false; });
        const std::optional<int> number = fresh.ProofFor(bob);
        ASSERT_TRUE(number);
        fresh.NoteProofSent(bob);
        clock.Advance(test.after);
        EXPECT_EQ(fresh.TakeProof(test.from, *number + test.change), test.proves);
        EXPECT_EQ(fresh.IsProven(kBob), test.proves);
        // It may count again: the first acknowledgement may have been lost.
        EXPECT_EQ(fresh.TakeProof(test.from, *number + test.change), test.proves);
        clock.Advance(-test.after);
    }
    // Proven for some minutes after the last proof or acknowledgement of a pending frame, and a clock set back reads
    // the standing as over.
    ASSERT_TRUE(Prove(desk, bob));
    clock.Advance(CQuestionDesk::kProvenLife - 1s);
    EXPECT_TRUE(desk.IsProven(kBob));
    desk.NoteHearsUs(kBob);
    clock.Advance(2s);
    EXPECT_TRUE(desk.IsProven(kBob));
    clock.Advance(CQuestionDesk::kProvenLife);
    EXPECT_FALSE(desk.IsProven(kBob));
    ASSERT_TRUE(Prove(desk, bob));
    clock.Advance(-1h);
    EXPECT_FALSE(desk.IsProven(kBob));
}

// A receiver passes on a number from one sender only once in ten seconds, so no two answers to one address in a period
// may share one; and a stranger who read one number must learn nothing of the next, nor of another address's.
TEST_F(QuestionDesk, NoTwoProofsToOneAddressInAPeriodShareANumberAndNoneLeadsToAnother) {
    const ACE_INET_Addr bob = MakeEndpoint(kBob, 19800);
    std::vector<int> numbers;
    for (int proof = 0; proof < CQuestionDesk::kProofCounts + 2; ++proof) {
        numbers.push_back(*desk.ProofFor(bob));
        desk.NoteProofSent(bob);
    }
    const std::set<int> distinct(numbers.begin(), numbers.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(CQuestionDesk::kProofCounts)) << "the last count repeats";
    for (const int number : numbers) EXPECT_TRUE(desk.TakeProof(bob, number)) << number;
    EXPECT_TRUE(std::ranges::all_of(numbers, [](int number) { return number >= 0 && number <= 999'999'998; }));

    std::vector<int> seen(distinct.begin(), distinct.end());
    for (const ACE_INET_Addr& other : {MakeEndpoint(kBob, 19801), MakeEndpoint(kStranger, 19800)}) {
        for (int proof = 0; proof < CQuestionDesk::kProofCounts; ++proof) {
            seen.push_back(*desk.ProofFor(other));
            desk.NoteProofSent(other);
        }
    }
    clock.Advance(CQuestionDesk::kProofPeriod);
    seen.push_back(*desk.ProofFor(bob));
    std::ranges::sort(seen);
    for (std::size_t next = 1; next < seen.size(); ++next)
        EXPECT_GT(seen[next] - seen[next - 1], 10) << "none is counted on from another";
}

// A forger who draws proofs to an address that he writes cannot see them, but may guess: 125,000 guesses a second from
// it would find one of its twenty numbers every few minutes. Guesses from one address are few in each period, and a
// member at another address is not held back by them.
TEST_F(QuestionDesk, AnAddressThatGuessesWrongHasFewGuessesInAPeriod) {
    const ACE_INET_Addr forged = MakeEndpoint(Forged(1), 7000);
    const ACE_INET_Addr bob = MakeEndpoint(kBob, 7000);
    std::vector<int> numbers;
    for (int proof = 0; proof < CQuestionDesk::kProofCounts; ++proof) {
        numbers.push_back(*desk.ProofFor(forged));
        desk.NoteProofSent(forged);
    }
    const int bobs = *desk.ProofFor(bob);
    desk.NoteProofSent(bob);
    for (int guess = 0; guess < CQuestionDesk::kMostGuessesOfAPeriod; ++guess)
        ASSERT_FALSE(desk.TakeProof(forged, 1000 + guess * 10 + guess % CQuestionDesk::kProofCounts));
    for (const int number : numbers) EXPECT_FALSE(desk.TakeProof(forged, number)) << "no guesses left";
    EXPECT_FALSE(desk.IsProven(IpOf(forged)));
    EXPECT_TRUE(desk.TakeProof(bob, bobs));
    // Nor in the next period, in which the old proofs still count; in the one after, a new proof counts again.
    clock.Advance(CQuestionDesk::kProofPeriod);
    EXPECT_FALSE(desk.TakeProof(forged, numbers[0]));
    clock.Advance(CQuestionDesk::kProofPeriod);
    EXPECT_TRUE(Prove(desk, forged));

    // Only the counts that went count.
    const ACE_INET_Addr dora = MakeEndpoint(kStranger, 7000);
    const int first = *desk.ProofFor(dora);
    desk.NoteProofSent(dora);
    EXPECT_NE(*desk.ProofFor(dora), first);
    EXPECT_FALSE(desk.TakeProof(dora, *desk.ProofFor(dora))) << "the second count has not gone";
    EXPECT_TRUE(desk.TakeProof(dora, first));
}

// Anyone can make us send proofs and acknowledge from new IPs. No flood of proofs may lose a member's, and a full table
// of the proven turns away only the new.
TEST_F(QuestionDesk, NoRateOfProofsLosesOneAndAFullTableOfTheProvenTurnsAwayOnlyTheNew) {
    const auto at = [](int host, std::uint16_t port = 7000) {
        return MakeEndpoint(Ipv4(htonl(0x0A000000U + static_cast<std::uint32_t>(host))), port);
    };
    const ACE_INET_Addr bob = MakeEndpoint(kBob, 7000);
    const int bobs = *desk.ProofFor(bob);
    desk.NoteProofSent(bob);
    struct Flood {
        const char* what;
        int proofs;
        bool oneAddress;
    };
    for (const Flood flood : {Flood{"to one address", 100'000, true}, Flood{"to new addresses", 100'000, false}}) {
        SCOPED_TRACE(flood.what);
        for (int proof = 0; proof < flood.proofs; ++proof) {
            const ACE_INET_Addr to = at(flood.oneAddress ? 1 : proof);
            ASSERT_TRUE(desk.ProofFor(to));
            desk.NoteProofSent(to);
        }
        EXPECT_TRUE(desk.TakeProof(bob, bobs));
        // Past the counts kept, the first count's number repeats and still counts.
        const ACE_INET_Addr late = at(200'000);
        EXPECT_TRUE(Prove(desk, late));
    }

    for (int host = 0; host < 10'000; ++host) Prove(desk, at(host, 6600));
    EXPECT_TRUE(desk.IsProven(kBob));
    EXPECT_FALSE(desk.IsProven(IpOf(at(9'999)))) << "a full table turns the new away";
    EXPECT_FALSE(Prove(desk, at(9'999)));
    // One already proven proves himself again, and once the standings have run out there is room.
    clock.Advance(CQuestionDesk::kProvenLife - 1s);
    EXPECT_TRUE(Prove(desk, bob));
    clock.Advance(2s);
    EXPECT_TRUE(Prove(desk, at(9'999, 6600)));
    EXPECT_TRUE(desk.IsProven(IpOf(at(9'999))));
    EXPECT_TRUE(desk.IsProven(kBob));
    EXPECT_FALSE(desk.IsProven(IpOf(at(1))));
}

/// What each acknowledgement that matched nothing costs, in microseconds, against tables of one and of thousands.
TEST_F(QuestionDesk, AnAcknowledgementCostsTheSameHoweverFullTheTablesAre) {
    const auto at = [](std::uint32_t host) { return MakeEndpoint(Ipv4(htonl(0x0A000000U + host)), 7000); };
    const auto cost = [&](std::uint32_t from) {
        constexpr std::uint32_t kRounds = 20'000;
        const auto start = std::chrono::steady_clock::now();
        // New IPs that acknowledge what they did get, and guesses from them.
        for (std::uint32_t round = 0; round < kRounds; ++round) {
            Prove(desk, at(from + round));
            desk.TakeProof(at(from + round), static_cast<int>(round));
        }
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kRounds;
    };
    ASSERT_TRUE(Prove(desk, MakeEndpoint(kBob, 7000)));
    const double withOne = cost(0);
    clock.Advance(CQuestionDesk::kProvenLife + 1s);
    desk.ForgetOld();
    for (std::uint32_t host = 0; host < CQuestionDesk::kMostProven; ++host) Prove(desk, at(1'000'000 + host));
    const double withAllPlaces = cost(2'000'000);
    RecordProperty("microseconds_with_one_proven", std::to_string(withOne));
    RecordProperty("microseconds_with_a_full_table", std::to_string(withAllPlaces));
    std::printf("a proof, its acknowledgement and a guess: %.3f us beside one proven IP, %.3f us beside %zu\n", withOne,
                withAllPlaces, CQuestionDesk::kMostProven);
    EXPECT_LT(withAllPlaces, 5 * withOne + 1.0) << "no walk of the table";
}
}  // namespace
}  // namespace velto::test
