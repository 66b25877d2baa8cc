#include "peers/StunNode.h"

#include "base/Log.h"

namespace velto {
namespace {

constexpr std::optional<DirectReachState> kRefused;

/// The state that follows, by event and present state.
constexpr std::optional<DirectReachState> kTransitions[3][3] = {
    /* RX_HELLO_EVENT          */ {CAN_BE_REACHED, CAN_BE_REACHED, CAN_BE_REACHED},
    /* RX_DIRECT_TRAFFIC_EVENT */ {CAN_BE_REACHED, CAN_BE_REACHED, CAN_BE_REACHED},
    /* TX_DIRECT_FAILED_EVENT  */ {kRefused, REACH_FAILED, kRefused},
};

}  // namespace

StunNode::StunNode(int life) : Life(life) {
    Reset();
    LastContact = platform::Now();
    LastHeard = LastContact;
    Made = LastContact;
}

StunNode::StunNode(const MemberDescription& member, int life, bool encrypt) : StunNode(life) {
    UserName = member.name;
    Internal = member.internal;
    External = member.external;
    ExternalPort = member.port;
    MappedPort = member.mappedPort;
    RegSrvInfo = member.server;
    Version = member.version;
    if (!member.ispIdentityCode.empty()) ISPIdentityCode = member.ispIdentityCode;
    if (encrypt) Crypt.emplace(CCryptogram::KeyPair::Later);
}

StunNode::~StunNode() {
    if (DirectReach != REACH_UNTESTED) LogDebug("Des of StunNode\n");
}

void StunNode::Reset() {
    DirectReach = REACH_UNTESTED;
    Crypt.reset();
    IsPath2Reachable = false;
    SameLan = false;
    MappedPort = 0;
    LastContact = ACE_Time_Value::zero;
    ISPIdentityCode = kUnknownIsp;
    CurrPathID.clear();
    Version.clear();
    RegSrvInfo.reset();
}

int StunNode::ChangeStatus(DirectReachEvent event) {
    if (event < 0 || event >= std::ssize(kTransitions)) return -1;
    const auto next = kTransitions[event][DirectReach];
    if (!next) return -1;
    DirectReach = *next;
    return 0;
}

}  // namespace velto
