#include <map>

#include "RoutedHost.h"
#include "hostnet/GatewayChoice.h"
#include "support/VirtualClock.h"

namespace velto::test {
namespace {

using testing::ElementsAre;

constexpr char kRouter[] = "192.168.1.1";
constexpr char kBob[] = "10.77.0.2";
constexpr char kCarol[] = "10.77.0.3";
constexpr char kFar[] = "198.51.100.1";
constexpr double kLost = 50000.0;

/// The routes are the kernel's, and the round-trip times the test's.
class ChoiceOfGateway : public RoutedHost {
protected:
    /// Runs the choice for so many measurements. Gives for each the second of its start and what it pinged.
    std::vector<std::string> Run(const std::string& table, std::size_t measurements) {
        std::vector<std::string> story;
        std::atomic<bool> running{true};
        const auto start = clock.Now();
        GatewayChoice choice(manager, running, [&](PingTargetTable& targets, int echoes) {
            if (story.size() == measurements) return running = false;
            if (before) before(story.size());
            story.push_back(std::to_string((clock.Now() - start).sec()) + "s x" + std::to_string(echoes));
            for (auto& [name, target] : targets) {
                const std::string way = target.gateway.empty() ? Via(name) : target.gateway;
                const auto known = rtt.find({name, way});
                target.accumulatedRtt = known != rtt.end() && canMeasure ? known->second : kLost;
                story.back() += " " + name + (target.gateway.empty() ? "" : "@" + target.gateway);
            }
            return canMeasure;
        });
        for (const RouteRecord& record : ParseRoutingTable(table)) choice.AddDestination(record, "10.77.0.1");
        if (choice.HasDestinations()) choice.Run();
        return story;
    }

    VirtualClock clock;
    CRouteManager manager;
    /// By destination and next hop.
    std::map<std::pair<std::string, std::string>, double> rtt{{{kBob, "direct"}, 5}, {{kCarol, "direct"}, 5}};
    bool canMeasure = true;
    std::function<void(std::size_t measurement)> before;
};

constexpr char kThroughBob[] = "198.51.100.1,255.255.255.255,10.77.0.2";
constexpr char kThroughBobOrCarol[] = "198.51.100.1,255.255.255.255,10.77.0.2,,,10.77.0.1,10.77.0.3";

TEST_F(ChoiceOfGateway, RouteIsSetOnlyForAClearGainThroughTheNearestSoundGateway) {
    const struct {
        double bob, carol, existing, throughMember;
        const char* via;
    } cases[] = {
        {5, 5, 55, 39.9, kBob},        {5, 5, 55, 40, kRouter},         {5, 4.9, 55, 10, kCarol},
        {5, 5, kLost, 900, kBob},      {5, 5, 55, kLost, kRouter},      {5, 5, kLost, kLost, kBob},
        {kLost, 9999, 55, 10, kCarol}, {10000, kLost, 55, 10, kRouter},
    };
    for (const auto& [bob, carol, existing, throughMember, via] : cases) {
        rtt = {{{kBob, "direct"}, bob},
               {{kCarol, "direct"}, carol},
               {{kFar, kRouter}, existing},
               {{kFar, kBob}, throughMember},
               {{kFar, kCarol}, throughMember}};
        Run(kThroughBobOrCarol, 3);
        EXPECT_EQ(Via(kFar), via) << bob << " " << carol << " " << existing << " " << throughMember;
        manager.DeleteAll();
    }
}

TEST_F(ChoiceOfGateway, SoundRouteIsWatchedEightTimesBeforeTheNextSurvey) {
    rtt[{kFar, kBob}] = 20000;
    const auto story = Run(kThroughBob, 12);
    EXPECT_THAT(std::vector(story.begin(), story.begin() + 5),
                ElementsAre("0s x5 10.77.0.2", "0s x5 10.77.0.2 198.51.100.1", "1s x5 198.51.100.1@10.77.0.2",
                            "1s x3 198.51.100.1", "21s x3 198.51.100.1"));
    EXPECT_EQ(story.back(), "161s x5");
    EXPECT_EQ(Via(kFar), kBob);
}

TEST_F(ChoiceOfGateway, SilentRouteIsDroppedAndAnotherGatewayTriedAtOnce) {
    before = [&](std::size_t measurement) {
        const double bob = measurement < 3 ? 4 : kLost;
        rtt = {{{kBob, "direct"}, bob}, {{kFar, kBob}, bob}, {{kCarol, "direct"}, 5}, {{kFar, kCarol}, 9}};
    };
    EXPECT_EQ(Run(kThroughBobOrCarol, 6).back(), "2s x5 198.51.100.1@10.77.0.3");
    EXPECT_EQ(Via(kFar), kCarol);

    manager.DeleteAll();
    EXPECT_EQ(Run(kThroughBob, 5).back(), "21s x5 10.77.0.2 198.51.100.1");
    EXPECT_EQ(Via(kFar), kRouter);
}

TEST_F(ChoiceOfGateway, HostThatIgnoresEchoesKeepsItsRouteUnwatched) {
    EXPECT_EQ(Run(kThroughBob, 4).back(), "21s x5");
    EXPECT_EQ(Via(kFar), kBob);
}

TEST_F(ChoiceOfGateway, FailedMeasurementNeitherSetsNorDropsARoute) {
    before = [&](std::size_t measurement) { canMeasure = measurement != 2; };
    Run(kThroughBob, 3);
    EXPECT_EQ(Via(kFar), kRouter);

    rtt[{kFar, kBob}] = 10;
    before = [&](std::size_t measurement) { canMeasure = measurement != 3; };
    Run(kThroughBob, 4);
    EXPECT_EQ(Via(kFar), kBob);
}

TEST_F(ChoiceOfGateway, CandidatesOfSeveralRecordsAddUpWithoutThisHostOrWhatIsNoAddress) {
    EXPECT_THAT(Run("198.51.100.1,255.255.255.255,10.77.0.1", 1), ElementsAre());
    EXPECT_THAT(Run(std::string(kThroughBob) + ";198.51.100.1,255.255.255.255,10.77.0.1,,,10.77.0.3,,10.77.0.4", 1),
                ElementsAre("0s x5 10.77.0.2 10.77.0.3"));
    EXPECT_THAT(Run("10.0.0.5,255.255.255.255,10.1.0.2,,x,10.1.0.3,bad,%s%n,10.1.0.4", 1),
                ElementsAre("0s x5 10.1.0.2 10.1.0.3 10.1.0.4"));
}

}  // namespace
}  // namespace velto::test
