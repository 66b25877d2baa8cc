/*
 * Checks two parts of member handling: how CGroupMemberList keeps its address index in step with
 * its members, and how CPathTestState chooses a path from measured round trips. The path cases
 * form a table, each run on a new state and member.
 */
#include <gtest/gtest.h>

#include "peers/CGroupMemberList.h"
#include "peers/CPathTestState.h"

namespace velto {
namespace {

Ipv4 Ip(const char* text) {
    return Ipv4::Parse(text).value();
}

std::unique_ptr<StunNode> Node(const char* name, const char* internal) {
    auto node = std::make_unique<StunNode>(100);
    node->UserName = name;
    node->Internal = Ip(internal);
    return node;
}

TEST(MemberList, TheIndexFollowsAnAddressFromMemberToMember) {
    CGroupMemberList list;
    EXPECT_EQ(list.Insert(Node("", "10.0.0.1")), nullptr);
    list.Insert(Node("ann", "10.0.0.1"));
    // The same name replaces the earlier ann, and her old address must leave the index with her.
    const StunNode* ann = list.Insert(Node("ann", "10.0.0.2"));
    EXPECT_EQ(list.FindByInternalIP(Ip("10.0.0.1")), nullptr);
    EXPECT_EQ(list.FindByInternalIP(Ip("10.0.0.2")), ann);

    const StunNode* bob = list.Insert(Node("bob", "10.0.0.2"));
    // Bob has taken over the address that ann still carries, so removing her must not remove his
    // index entry.
    list.Remove(ann);
    EXPECT_EQ(list.FindByName("ann"), nullptr);
    EXPECT_EQ(list.FindByInternalIP(Ip("10.0.0.2")), bob);
}

TEST(PathChoice, AnotherPathWinsOnlyByMoreThanTenMilliseconds) {
    // kNone leaves a path without a measurement; kNoSet, used for path 2 alone, builds the state
    // without that path.
    constexpr int kNone = -1;
    constexpr int kNoSet = -2;
    const struct {
        std::array<int, 3> rtt;
        DirectReachState reach;
        std::string current;
        // Empty means that no path is chosen. Against path 0 at 55 ms, 45 is better by exactly 10
        // and loses; at 56 the gain is 11 and path 1 wins.
        std::optional<std::string> chosen;
    } cases[] = {
        {{55, 45, kNoSet}, CAN_BE_REACHED, "", "0"},     {{56, 45, kNoSet}, CAN_BE_REACHED, "", "1"},
        {{20, 45, kNoSet}, CAN_BE_REACHED, "1", "0"},    {{65535, 60, 30}, CAN_BE_REACHED, "", "2"},
        {{90, 30, 30}, CAN_BE_REACHED, "", "1"},         {{kNone, 60, 55}, CAN_BE_REACHED, "", "0"},
        {{kNone, 50, 55}, REACH_FAILED, "", "2"},        {{kNone, 65535, kNoSet}, REACH_UNTESTED, "", "1"},
        {{300, 0, kNoSet}, CAN_BE_REACHED, "", "1"},     {{0, kNone, kNoSet}, CAN_BE_REACHED, "", "0"},
        {{kNone, kNone, kNone}, CAN_BE_REACHED, "", {}},
    };
    for (const auto& c : cases) {
        CPathTestState state(c.rtt[2] != kNoSet);
        for (int path = 0; path < 3; ++path) {
            // Zero is a real measurement and is stored; the negative markers are skipped, so a
            // path that was not set up is never looked up.
            if (c.rtt[path] >= 0) state.FindSample(std::to_string(path))->samples["1"].rtt = c.rtt[path];
        }
        StunNode member(100);
        member.DirectReach = c.reach;
        member.CurrPathID = c.current;
        EXPECT_EQ(state.Evaluate(member, platform::Now()), c.chosen) << "case " << &c - cases;
    }
}

}  // namespace
}  // namespace velto
