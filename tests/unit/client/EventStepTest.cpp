// How long one event step waits for datagrams before resends and timers get their turn.

#include "ClientFixture.h"

namespace velto::test {
namespace {

using EventStep = ClientFixture;

/// The client's timers, which no test reaches otherwise.
struct TimersOf : CStunBase {
    static CTimerQueue& Of(CStunBase& client) { return client.*&TimersOf::timers_; }
};

TEST_F(EventStep, WaitsATenthOfASecondWhenIdleAndServesDatagramsForHalfThat) {
    Start();
    Settle();
    const auto timeOfAStep = [&] {
        const ACE_Time_Value start = net->clock.Now();
        net->Step();
        return Elapsed(start, net->clock.Now());
    };

    EXPECT_EQ(timeOfAStep(), 100ms);
    stranger.Say("ServerHearBeat;");
    EXPECT_EQ(timeOfAStep(), 50ms);
    EXPECT_EQ(timeOfAStep(), 100ms);

    // A timer that uses up the budget leaves the next one for the next step, whose wait is short.
    CTimerQueue& timers = TimersOf::Of(*net->client);
    timers.AddTimer(
        1ms, [&] { net->clock.Advance(kStageBudget); }, TimerKind::OneShot);
    timers.AddTimer(
        1ms, [] {}, TimerKind::OneShot);
    EXPECT_EQ(timeOfAStep(), 100ms + kStageBudget);
    EXPECT_EQ(timeOfAStep(), 10ms);
}

}  // namespace
}  // namespace velto::test
