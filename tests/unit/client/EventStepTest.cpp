// How long one event step waits for datagrams before resends and timers get their turn.

#include "ClientFixture.h"

namespace velto::test {
namespace {

using EventStep = ClientFixture;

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
}

}  // namespace
}  // namespace velto::test
