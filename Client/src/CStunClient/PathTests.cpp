// Timing the three paths to each member, and answering the members' probes.

#include <algorithm>

#include "CStunClient/CStunClient.h"
#include "base/Log.h"
#include "base/Text.h"

namespace velto {

std::string CStunClient::NextMsgID() {
    return Format("%x", nextMessageId_++);
}

void CStunClient::AddPathTestPeer(const std::string& user, bool withPeerServer) {
    pathTests_.insert_or_assign(user, CPathTestState(withPeerServer));
}

void CStunClient::RemovePathTestPeer(const std::string& user) {
    pathTests_.erase(user);
}

void CStunClient::ResetPathTestTable() {
    pathTests_.clear();
}

void CStunClient::PathTestTimer() {
    if (MyRank <= 1) return;
    const ACE_Time_Value now = platform::Now();
    for (auto next = pathTests_.begin(); next != pathTests_.end();) {
        const auto entry = next++;
        CPathTestState& state = entry->second;
        StunNode* member = FindStunNodeByName(entry->first);
        if (member == nullptr) {
            pathTests_.erase(entry);
        } else if (member->SameLan) {
            member->CurrPathID = kPathDirect;
            pathTests_.erase(entry);
        } else if (state.IsDue(now)) {
            state.IsProbing() ? ProbeNextPath(*member, state, now) : ChoosePath(*member, state, now);
        }
    }
}

/// A path that cannot be tried uses up its tick; a probe that could not be sent is tried again.
void CStunClient::ProbeNextPath(StunNode& member, CPathTestState& state, const ACE_Time_Value& now) {
    state.lastProbe = now;
    LogDebug("RTT test for %s, sending PathTest msg, PathTestCounter: %u\n", member.UserName.c_str(),
             state.PathTestCounter);
    const std::string messageId = NextMsgID();
    const std::string_view path = state.PathToProbe();
    CRttSampleSet* probes = state.FindSample(path);
    const auto firstHop = FirstHopOf(path, member);

    if (probes != nullptr && firstHop) {
        if (SendProbe(*firstHop, member, messageId, path, kProbeFillerSize) < 0) return;
        RttSample& sample = probes->samples[messageId];
        sample.sendTime = now;
        sample.destination = *firstHop;
        if (path == kPathDirect) member.LastContact = now;
    } else if (probes != nullptr && path == kPathPeerServer) {
        // The member's server is measured, but its address is not known now: the cycle waits on this slot for it.
        return;
    }
    ++state.PathTestCounter;
}

std::optional<ACE_INET_Addr> CStunClient::FirstHopOf(std::string_view pathId, const StunNode& member) const {
    if (pathId == kPathOwnServer) return regServerRecord_;
    if (pathId == kPathPeerServer) return member.RegSrvInfo;
    return member.IsDirect() ? std::optional(member.Address()) : std::nullopt;
}

int CStunClient::SendProbe(const ACE_INET_Addr& firstHop, const StunNode& member, std::string_view messageId,
                           std::string_view pathId, std::size_t fillerSize) {
    CMessageBuilder probe("PathTest", {settings_->groupname, member.UserName, settings_->username, messageId, pathId,
                                       EndpointText(regServerRecord_), std::string(fillerSize, 'a')});
    return SendTo(firstHop, probe, FrameType::Unreliable);
}

void CStunClient::ChoosePath(StunNode& member, CPathTestState& state, const ACE_Time_Value& now) {
    const auto path = state.Evaluate(member, now);
    if (path && MyRank >= 3 && settings_->EnablePathAutoSelection != 0) member.CurrPathID = *path;
}

void CStunClient::ProcessPathTestAck(const char* group, const char* user, const char* messageId, const char* pathId) {
    LogDebug("This is in ProcessPathTestAck groupName: %s fromUser: %s msgID: %s pathID: %s\n", group, user, messageId,
             pathId);
    if (group != settings_->groupname) return;
    StunNode* member = FindStunNodeByName(user);
    if (member == nullptr) return;
    if (!CarriesAnswerOf(*member, pathId)) return DoubtWhereMemberIs(*member);
    NoteHeard(*member);
    RecordProbeAnswer(user, messageId, pathId);

    if (pathId == kPathDirect) member->ChangeStatus(RX_DIRECT_TRAFFIC_EVENT);
    if (pathId == kPathPeerServer) member->IsPath2Reachable = true;
}

/// A direct answer comes from one of the member's own addresses; the others come through a server.
bool CStunClient::CarriesAnswerOf(StunNode& member, std::string_view pathId) {
    const Voice voice = TakeVoice(member, Sender());
    return pathId == kPathDirect ? voice == Voice::Own : voice == Voice::Server;
}

CRttSampleSet* CStunClient::ProbesOf(std::string_view user, std::string_view pathId) {
    const auto state = pathTests_.find(user);
    return state != pathTests_.end() ? state->second.FindSample(pathId) : nullptr;
}

void CStunClient::RecordProbeAnswer(const char* user, const char* messageId, const char* pathId) {
    CRttSampleSet* probes = ProbesOf(user, pathId);
    if (probes == nullptr) return;
    LogDebug("This is in ProcessPathTestAck pathID: %s\n", pathId);

    const auto sample = probes->samples.find(messageId);
    if (sample == probes->samples.end()) {
        LogDebug("Path test warning! msg id is wrong for %s : %s\n", user, pathId);
    } else if (sample->second.Acknowledge()) {
        LogDebug("Path test RTT for %s : %s is: %u \n", user, pathId, sample->second.rtt);
    } else {
        LogDebug("Path test warning! AckTime < SendTime\n");
    }
}

void CStunClient::ProcessPathTest(const PathTestMessage& message) {
    LogDebug("This is in CStunClient::ProcessPathTest from: %s to: %s Pathid: %s\n", message.source,
             message.destination, message.pathId);
    if (message.group != settings_->groupname) return;
    // The front end's ports are even; a datagram travels between members under the odd number above.
    if (const int number = DecimalValue(message.pathId); number >= kFirstUserPort) {
        return number % 2 == 0 ? RouteLocalUserData(message, number + 1) : DeliverUserData(message, number - 1);
    }

    // Anyone may have a probe answered under a name that we do not know. Under a member's name, only a probe that came
    // by one of its roads is answered, and tells of the member.
    StunNode* member = FindStunNodeByName(message.source);
    const Voice voice = member != nullptr ? TakeVoice(*member, Sender()) : Voice::None;
    if (member != nullptr && voice == Voice::None) return DoubtWhereMemberIs(*member);
    if (member != nullptr) NoteHeard(*member);
    if (IsNullOrEmpty(message.server)) return;
    AnswerProbe(message, member);
    if (member != nullptr) LearnFromProbe(*member, message, voice);
}

/// The answer goes back the way that the probe came. A stranger's goes only to where it came from. Under a node that
/// only a Hello made, whose server anyone may have named, the answer's number shows nothing of the counter.
void CStunClient::AnswerProbe(const PathTestMessage& probe, const StunNode* member) {
    const bool known = member != nullptr;
    const auto answerTo = [&](const ACE_INET_Addr& destination, CMessageBuilder& answer) {
        if (!known) {
            AnswerUnproven(destination, answer, Proof::Carried);
        } else if (member->IsConfirmed()) {
            SendTo(destination, answer, FrameType::Unreliable);
        } else {
            socket_->SendWithDrawnNumber(answer.Body(), destination);
        }
    };
    CMessageBuilder answer("PathTestAck",
                           {settings_->groupname, probe.source, settings_->username, probe.messageId, probe.pathId});
    if (probe.pathId != kPathPeerServer) {
        answerTo(Sender(), answer);
    } else if (IsNullOrEmpty(probe.externalAddress)) {
        const auto server = known ? ParseEndpoint(probe.server) : std::optional(Sender());
        if (!server) return;
        LogDebug("Send back PathTestAck for pathid 2 to peer's server\n");
        answerTo(*server, answer);
    } else if (const auto prober = ParseEndpoint(probe.externalAddress)) {
        LogDebug("Send back PathTestAck for pathid 2 to my server, Peer's Ext IPPort: %s\n", probe.externalAddress);
        CMessageBuilder forward("FwdMsg", {"U", IpOf(*prober).Text(), std::to_string(prober->get_port_number())});
        forward.AddRawField(answer.Body().View());
        answerTo(Sender(), forward);
    }
}

/// The member's server is the one that the server's word named; a probe tells only of its port.
void CStunClient::LearnFromProbe(StunNode& member, const PathTestMessage& probe, Voice voice) {
    if (probe.pathId == kPathDirect && voice == Voice::Own) NoteDirectContact(member, Sender());
    if (probe.pathId == kPathPeerServer && voice == Voice::Server)
        GreetSecondLine(member, OrEmpty(probe.externalAddress));
    const auto server = ParseEndpoint(probe.server);
    if (server && member.RegSrvInfo) DoubtMembersServer(member, *server);
}

/// A member that our server sees at another address than its own server does has two lines; the second may be direct.
/// Only a server that relayed the probe can tell of it.
void CStunClient::GreetSecondLine(StunNode& member, const char* externalAddress) {
    LogDebug("Check peer's dual line\n");
    const auto line = ParseEndpoint(externalAddress);
    if (!line) return;
    const bool elsewhere = IpOf(*line) != member.External;
    if (elsewhere) {
        LogDebug("Peer's dual line found: one is %s, the other is %s\n", EndpointText(member.Address()).c_str(),
                 externalAddress);
    }
    if (member.IsConfirmed()) FollowSecondLine(member, IpOf(*line));
    if (elsewhere && !socket_->HasPendingFor(*line)) SendHello(*line, /*lanMark=*/false, HelloKind::Probe);
}

}  // namespace velto
