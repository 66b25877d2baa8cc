// The front end's datagram service between members. Its datagrams travel as "PathTest" messages.

#include "CStunClient/CStunClient.h"
#include "base/Log.h"
#include "base/Text.h"

namespace velto {
namespace {

/// Where a TCP header has its flags. Data with the urgent flag there go both directly and through a server.
constexpr std::size_t kTcpFlagsOffset = 13;
constexpr unsigned kTcpUrgentFlag = 0x20;

bool IsUrgent(std::string_view data) {
    return data.size() > kTcpFlagsOffset && (data[kTcpFlagsOffset] & kTcpUrgentFlag) != 0;
}

ACE_INET_Addr LoopbackAt(std::uint16_t port) {
    return MakeEndpoint(Ipv4(htonl(INADDR_LOOPBACK)), port);
}

}  // namespace

std::shared_ptr<CReceiverSlot> CStunClient::OpenUserPort(int port) {
    const auto lock = Lock();
    if (userPorts_.contains(port)) return nullptr;
    return userPorts_[port] = std::make_shared<CReceiverSlot>();
}

bool CStunClient::CloseUserPort(int port, const CReceiverSlot& slot) {
    const auto lock = Lock();
    // A socket from before the last login may have the number of one that is open now.
    const auto entry = userPorts_.find(port);
    if (entry == userPorts_.end() || entry->second.get() != &slot) return false;
    userPorts_.erase(entry);
    return true;
}

CMessageBuilder CStunClient::UserDataMessage(std::string_view peer, int port, std::string_view data) const {
    CMessageBuilder message("PathTest", {settings_->groupname, peer, settings_->username, "1", std::to_string(port)});
    message.AddRawField(data);
    return message;
}

/// Sends the datagram to our own port, so that the loop's thread routes it.
bool CStunClient::SendUsrData(int port, const char* peer, std::string_view data) {
    const auto lock = Lock();
    CMessageBuilder message = UserDataMessage(peer, port, data);
    LogDebug("####SendUsrData to %s by port: %u#####\n", peer, LocalPort());
    if (!message.IsComplete() || SendTo(LoopbackAt(LocalPort()), message, FrameType::Unreliable) < 0) return false;
    LogDebug("#####SendUsrData success####\n");
    return true;
}

void CStunClient::RouteLocalUserData(const PathTestMessage& message, int port) {
    // These leave under our name, so only our own socket may hand them in.
    if (Sender() != LoopbackAt(LocalPort())) return;
    CMessageBuilder outgoing = UserDataMessage(message.destination, port, message.userData);

    const StunNode* member = FindStunNodeByName(message.destination);
    if (member == nullptr) {
        SendMsgToServer(outgoing.Body(), FrameType::Unreliable);
        LogDebug("####Relay local pkt through my server####\n");
        SendIntroduceReq(message.destination, Introduce::ByName);
        return;
    }

    const bool twice = IsUrgent(message.userData);
    if (twice && IsSteered(*member)) {
        LogDebug("TCP Flag value: %.2x\n", kTcpUrgentFlag);
        if (member->IsDirect()) SendUserDataOn(Road::Direct, outgoing, *member);
        SendUserDataOn(member->CurrPathID == kPathOwnServer ? Road::OwnServer : Road::PeerServer, outgoing, *member);
    } else if (const auto road = ChosenRoad(*member)) {
        SendUserDataOn(*road, outgoing, *member);
    } else {
        SendUserDataByReach(outgoing, *member, twice);
    }
}

void CStunClient::SendUserDataOn(Road road, CMessageBuilder message, const StunNode& member) {
    switch (road) {
        case Road::Direct:
            LogDebug("Send packet to peer directly by pathtest\n");
            SendTo(member.Address(), message, FrameType::Unreliable);
            break;
        case Road::OwnServer:
            LogDebug("Send packet to my server by pathtest\n");
            SendMsgToServer(message.Body(), FrameType::Unreliable);
            break;
        case Road::PeerServer:
            LogDebug("Send packet to peer's server by pathtest\n");
            SendMsgToPeerServer(message.Body(), FrameType::Unreliable, member.RegSrvInfo);
            break;
    }
}

void CStunClient::SendUserDataByReach(CMessageBuilder message, const StunNode& member, bool twice) {
    if (twice || member.IsDirect()) {
        if (!twice) LogDebug("#####Send pathid pkt to peer directly#####\n");
        CMessageBuilder copy = message;
        if (SendTo(member.Address(), copy, FrameType::Unreliable) >= 0) {
            LogDebug("#####Send pathid pkt to peer directly success#####\n");
        }
        if (!twice) return;
    }
    if (RelayRoad(member) == Road::PeerServer) {
        SendMsgToPeerServer(message.Body(), FrameType::Unreliable, member.RegSrvInfo);
        LogDebug("####Relay local pkt throgh peer's server####\n");
    } else {
        SendMsgToServer(message.Body(), FrameType::Unreliable);
        LogDebug("####Relay local pkt throgh my server####\n");
    }
}

void CStunClient::DeliverUserData(const PathTestMessage& message, int port) {
    StunNode* member = FindStunNodeByName(message.source);
    if (message.destination == settings_->username) {
        if (member == nullptr) LogIfRelayedByMyServer(message.source, Sender());
        const bool taken = member != nullptr ? TakeTrafficFrom(*member, message.source, Sender())
                                             : MayCarryWithoutNode(message.source, Sender());
        const auto entry = userPorts_.find(port);
        if (taken && entry != userPorts_.end()) {
            // The receiver may close its socket.
            const std::shared_ptr slot = entry->second;
            slot->Deliver(message.source, message.userData, [&message] {
                LogDebug("@@@@VeltoRecv: %d @@@@\n", static_cast<int>(message.userData.size() + kFrameEnd.size()));
            });
        }
    }
    if (member == nullptr) AskAboutNameWithoutNode(message.source);
}

}  // namespace velto
