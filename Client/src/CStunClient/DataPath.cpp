// The road of the Ethernet frames between the adapter and the members. Every frame of the user's traffic passes here:
// nothing is copied or parsed from text on the way, and no log line is prepared while the log is off.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CStunClient/CStunClient.h"
#include "base/Checksum.h"
#include "base/Log.h"
#include "base/Text.h"
#include "platform/Adapters.h"

namespace velto {
namespace {

/// The virtual LAN's hardware addresses are two zero bytes and then a member's virtual address.
constexpr int kAddressInMac = 2;

platform::MacAddress SyntheticMac(Ipv4 address) {
    platform::MacAddress mac{};
    address.ToBytes(&mac[kAddressInMac]);
    return mac;
}

void PutWord(char* at, std::uint16_t value) {
    at[0] = static_cast<char>(value >> 8);
    at[1] = static_cast<char>(value);
}

bool PushFront(CBiDirectionString& buffer, std::initializer_list<std::string_view> parts) {
    for (auto part = std::rbegin(parts); part != std::rend(parts); ++part) {
        if (std::ssize(*part) > buffer.FrontRoom()) return false;
        buffer.push_front(*part);
    }
    return true;
}

struct DataHeader {
    /// Lies in the frame's buffer, in front of the data.
    const char* user;
    bool encrypted;
    int declaredLength;
};

/// Reads a data frame's fields, and leaves only its body in the buffer.
std::optional<DataHeader> TakeDataHeader(CPacketBuffer& frame) {
    CMessageParser fields({frame.getBuffer(), frame.View().size()});
    const char* user = fields.FirstField();
    const char* kind = fields.NextField();
    const char* length = fields.NextField();
    const auto rest = std::ssize(fields.RestOfBuffer());
    if (length == nullptr || rest < std::ssize(kFrameEnd)) return std::nullopt;

    const DataHeader header{user, *kind == 'E', DecimalValue(length)};
    frame.pop_front(frame.length() - static_cast<int>(rest));
    frame.push_end_index(-static_cast<int>(kFrameEnd.size()));
    const bool namesItsSender = *user != '\0' || CEtherFrame(frame).GetSourceMac() != nullptr;
    if (header.declaredLength < 0 || !namesItsSender) return std::nullopt;
    return header;
}

/// A member that was started anew, or turned its encryption off, speaks plainly and cannot read what we encrypt. It
/// need not ask for an introduction itself, so we do.
bool HasLostItsKey(StunNode& member) {
    const CCryptogram* crypt = member.ReadyCryptogram();
    return crypt != nullptr && crypt->IsUsedByMember();
}

bool IsKnownIsp(std::string_view code) {
    return !code.empty() && code != kUnknownIsp;
}

}  // namespace

void CStunClient::ProcessTapFrame(CBiDirectionString& frame) {
    if (!virtualAddress_.HasValidIP() || frame.length() < ether::kHeaderSize) return;
    const CEtherFrame view(frame);
    if (ProcessArpRequest(view) != 0) ProcessUnicastPacket(view, frame);
}

/// Answers for every address but our own. -1 when the frame is not an ARP request.
int CStunClient::ProcessArpRequest(const CEtherFrame& view) {
    if (view.GetEtherType() != ether::kTypeArp || view.GetArpOpcode() != ether::kArpRequest) return -1;
    if (view.GetTargetIP() == nullptr) return 0;
    const Ipv4 asked = Ipv4::FromBytes(view.GetTargetIP());
    if (asked == virtualAddress_.IP()) return 0;

    auto reply = CPacketBuffer::InitArpReply();
    PutWord(reply->getBuffer() + ether::kArpOpcode, ether::kArpReply);
    reply->SetSenderMac(SyntheticMac(asked).data());
    asked.ToBytes(reply->getBuffer() + ether::kArpSenderIp);
    reply->SetTargetMac(view.GetSourceMac());
    Ipv4::FromBytes(view.GetSourceIP()).ToBytes(reply->getBuffer() + ether::kArpTargetIp);
    WriteToAdapter(std::move(reply));
    return 0;
}

/// -1 when the destination cannot be a member.
int CStunClient::ProcessUnicastPacket(const CEtherFrame& view, CBiDirectionString& frame) {
    const Ipv4 destination = Ipv4::FromBytes(view.GetDestMac() + kAddressInMac);
    if (destination.Value() == INADDR_BROADCAST) return -1;
    if (Verbose()) LogDebug("\n\nProcessing a unicast packet to %s!\n", destination.Text().c_str());
    if (!virtualAddress_.Contains(destination)) {
        LogDebug("The dst IP is not in the same network with me\n");
        return -1;
    }

    StunNode* member = FindStunNodeByIP(destination);
    // Anyone's Hello can make a node at any address: until the server's word comes, the frame asks for it as if there
    // were none.
    if (member != nullptr && !member->IsConfirmed()) member = nullptr;
    if (settings_->ForceForward == 0) {
        member != nullptr ? SendFrameToMember(frame, destination, *member) : SendFrameToStranger(frame, destination);
    } else if (MayBeAMember(destination)) {
        if (Verbose()) LogDebug("Force Server Forward this packet!\n");
        member != nullptr ? ForceForwardToNode(frame, destination, *member)
                          : ForceForwardByMyServer(frame, destination);
    }
    return 0;
}

bool CStunClient::MayBeAMember(Ipv4 destination) const {
    return connectedMembers_.empty() || connectedMembers_.contains(destination.Text());
}

void CStunClient::SendFrameToMember(CBiDirectionString& frame, Ipv4 destination, StunNode& member) {
    if (!AppendDataTrailer(frame, &member)) return;
    if (Verbose()) LogDebug("The destination exists in local cache!\n");

    // In the order of Road.
    constexpr const char* kChosenLines[] = {"Send packet to peer directly\n", "Send packet to my server\n",
                                            "Send packet to peer's server\n"};
    constexpr const char* kReachLines[] = {"The status of this user is CAN_BE_REACHED, send data to it directly!\n",
                                           "The status of this user is not CAN_BE_REACHED!\n",
                                           "The status of this user is not CAN_BE_REACHED! Send to peer's server\n"};
    if (const auto chosen = ChosenRoad(member)) {
        LogDebug("%s", kChosenLines[static_cast<int>(*chosen)]);
        SendFrameOn(*chosen, frame, destination, member);
    } else if (const auto road = RoadByReach(member)) {
        if (Verbose()) LogDebug("%s", kReachLines[static_cast<int>(*road)]);
        SendFrameOn(*road, frame, destination, member);
    }
}

/// The server carries the first frames, while the introduction is under way.
void CStunClient::SendFrameToStranger(CBiDirectionString& frame, Ipv4 destination) {
    if (!MayBeAMember(destination)) return;
    if (Verbose()) LogDebug("The user does not exist in local cache!\n");
    if (MyRank >= 2 && AppendDataTrailer(frame, nullptr)) ForwardByMyServer(frame, destination);
    SendIntroduceReq(destination.Text(), Introduce::ByIP);
}

bool CStunClient::IsSteered(const StunNode& member) const {
    return MyRank >= 3 && !member.CurrPathID.empty();
}

/// The road that the path tests chose, when they steer and it is still open.
std::optional<CStunClient::Road> CStunClient::ChosenRoad(const StunNode& member) const {
    if (!IsSteered(member)) return std::nullopt;
    if (member.CurrPathID == kPathDirect) return member.IsDirect() ? std::optional(Road::Direct) : std::nullopt;
    if (member.CurrPathID == kPathOwnServer) return Road::OwnServer;
    if (member.CurrPathID == kPathPeerServer) return Road::PeerServer;
    LogDebug("Warning pathID: %s, StunnodeStatus: %d\n", member.CurrPathID.c_str(), member.DirectReach);
    return std::nullopt;
}

/// Between two providers a server is taken to be the better road. A client that may not relay has one road or none.
std::optional<CStunClient::Road> CStunClient::RoadByReach(const StunNode& member) const {
    const bool otherIsp =
        IsKnownIsp(member.ISPIdentityCode) && IsKnownIsp(ISPIdentityCode) && member.ISPIdentityCode != ISPIdentityCode;
    if (MyRank >= 2 && (!member.IsDirect() || otherIsp)) return RelayRoad(member);
    return member.IsDirect() ? std::optional(Road::Direct) : std::nullopt;
}

CStunClient::Road CStunClient::RelayRoad(const StunNode& member) {
    return member.IsReachableByItsServer() ? Road::PeerServer : Road::OwnServer;
}

void CStunClient::SendFrameOn(Road road, CBiDirectionString& frame, Ipv4 destination, const StunNode& member) {
    switch (road) {
        case Road::Direct:
            if (!member.IsAt(lastDirectTarget_)) lastDirectTarget_ = member.Address();
            return socket_->SendRepeated(frame, lastDirectTarget_, 1);
        case Road::OwnServer:
            return ForwardByMyServer(frame, destination);
        case Road::PeerServer:
            return ForwardByPeerServer(frame, destination, member.RegSrvInfo);
    }
}

void CStunClient::ForceForwardToNode(CBiDirectionString& frame, Ipv4 destination, StunNode& member) {
    if (AppendDataTrailer(frame, &member)) SendFrameOn(RelayRoad(member), frame, destination, member);
}

void CStunClient::ForceForwardByMyServer(CBiDirectionString& frame, Ipv4 destination) {
    if (CheckOnline() && AppendDataTrailer(frame, nullptr)) ForwardByMyServer(frame, destination);
}

/// Turns an Ethernet frame into a data frame, in place. False when the buffer has no room for that.
bool CStunClient::AppendDataTrailer(CBiDirectionString& frame, StunNode* member) {
    const std::string length = std::to_string(frame.length());
    CCryptogram* crypt = settings_->enable_encrypt != 0 && member != nullptr ? member->ReadyCryptogram() : nullptr;
    if (crypt != nullptr && (!PushFront(frame, {crypt->KeyCheckBytes()}) || crypt->EncryptMsg(frame) != 0))
        return false;

    if (frame.BackRoom() < std::ssize(kFrameEnd)) return false;
    frame.push_back(kFrameEnd);
    return PushFront(frame, {dataHeader_, crypt != nullptr ? "E;" : "P;", length, ";"});
}

void CStunClient::ForwardByMyServer(CBiDirectionString& frame, Ipv4 destination) {
    if (PrepareRelay(frame, destination)) SendToServerAddress(frame, FrameType::Unreliable);
}

void CStunClient::ForwardByPeerServer(CBiDirectionString& frame, Ipv4 destination, const ServerInfo& server) {
    if (PrepareRelay(frame, destination)) SendMsgToPeerServer(frame, FrameType::Unreliable, server);
}

/// Charges a data frame to the rate limit and turns it into a relay message. False when it is to be dropped.
bool CStunClient::PrepareRelay(CBiDirectionString& frame, Ipv4 destination) {
    const ACE_Time_Value now = platform::Now();
    int level = 0;
    if (!CheckOnline() || !CheckPktRate(now, frame.length(), level)) return false;
    relayLevel_ = level;
    relayTime_ = now;

    const std::string destinationText = destination.Text();
    if (Verbose()) LogDebug("Let Server Forward packet for %s\n", destinationText.c_str());
    // The relay message's own frame brings the final NUL.
    frame.push_end_index(-1);
    return PushFront(frame, {relayHeader_, destinationText, ";"});
}

/// A leaky bucket of bits.
bool CStunClient::CheckPktRate(const ACE_Time_Value& now, int byteCount, int& newLevel) const {
    if (MyMaxPktRate <= 0) return true;
    // Taken by its size: a clock that was set back would otherwise fill the bucket and stop all relaying.
    const double elapsed = std::abs(std::chrono::duration<double, std::milli>(Between(relayTime_, now)).count());
    const double level = relayLevel_ - std::trunc(elapsed * MyMaxPktRate) + 8.0 * byteCount;
    if (level > kRelayBucketBits) return false;
    newLevel = static_cast<int>(std::max(level, 0.0));
    return true;
}

int CStunClient::SendMsgToPeerServer(CBiDirectionString& body, FrameType type, const ServerInfo& server) {
    if (!server) {
        LogDebug("Dst Server Info is empty\n");
        SendMsgToServer(body, type);
        return 0;
    }
    if (IsDebugLogOn()) {
        LogDebug("Now send message to peer's server: %s:%s\n", IpOf(*server).Text().c_str(),
                 std::to_string(server->get_port_number()).c_str());
    }
    return socket_->sendMessage(body, type, *server, kSendLimit);
}

void CStunClient::ProcessDataMsg(std::unique_ptr<CPacketBuffer> frame, const ACE_INET_Addr& sender) {
    if (Verbose()) {
        LogDebug("\nReceived %d data from:%s/%d\n", frame->length(), IpOf(sender).Text().c_str(),
                 sender.get_port_number());
    }
    const auto header = TakeDataHeader(*frame);
    if (!header) return;

    StunNode* member = IdentifySender(header->user, *frame);
    if (member != nullptr) {
        if (!TakeTrafficFrom(*member, header->user, sender)) return;
    } else {
        if (Verbose())
            LogDebug("We got a packet from:%s, but we do not have a stunnode here in cache!\n", header->user);
        if (settings_->ForceForward != 1) AskAboutNameWithoutNode(header->user);
        if (!MayCarryWithoutNode(header->user, sender)) return;
    }

    if (header->encrypted) {
        if (!Decrypt(*frame, member, header->declaredLength)) return;
    } else {
        if (Verbose()) LogDebug("This packet is an plaintext packet!\n");
        if (member != nullptr && HasLostItsKey(*member)) AskForNewKeys(member);
    }
    if (Verbose()) LogDebug("Now write data to tap device\n");
    WriteToAdapter(std::move(frame));
}

StunNode* CStunClient::IdentifySender(const char* user, const CPacketBuffer& body) const {
    if (*user != '\0') return FindStunNodeByName(user);
    const Ipv4 source = Ipv4::FromBytes(CEtherFrame(body).GetSourceMac() + kAddressInMac);
    if (IsDebugLogOn()) LogDebug("This packet is from: %s\n", source.Text().c_str());
    return FindStunNodeByIP(source);
}

/// Leaves the Ethernet frame in the buffer. False when the frame is to be dropped.
bool CStunClient::Decrypt(CPacketBuffer& body, StunNode* member, int declaredLength) {
    if (Verbose()) LogDebug("This packet is an encrypted packet!\n");
    CCryptogram* crypt = member != nullptr ? member->ReadyCryptogram() : nullptr;
    if (crypt == nullptr) {
        if (Verbose()) LogDebug("While the encryption is not enabled for this node, discard the packet!\n");
        AskForNewKeys(member);
        return false;
    }
    if (Verbose()) LogDebug("Descrypt the incoming packet!\n");
    if (crypt->DecryptMsg(body) != 0 || !crypt->CheckKeyBytes(body.View())) {
        LogDebug("Decrypt failed!!!!!!!!!!!!!!!!\n");
        AskForNewKeys(member);
        return false;
    }
    crypt->NoteUsedByMember();
    body.pop_front(CCryptogram::kKeyCheckSize);
    if (declaredLength > body.length()) return false;
    body.push_end_index(declaredLength - body.length());
    return true;
}

/// Crossed introductions, or a restart, can leave two members with different keys. An introduction agrees on new ones.
/// Anyone can send a frame under a member's name, so the requests take from the share of the known, in turn by the
/// IP that sent the frame; the pending introductions pace each member's, however many frames come.
void CStunClient::AskForNewKeys(const StunNode* member) {
    if (member == nullptr || settings_->enable_encrypt == 0) return;
    AskDrawn({member->UserName, IpOf(Sender()), CQuestionDesk::Share::Known, /*namePaced=*/false});
}

void CStunClient::WriteToAdapter(std::unique_ptr<CPacketBuffer> frame) {
    if (adapter_) adapter_->WriteFrame(std::move(frame));
}

/// Sends an IP packet to a member as if the host had routed it there.
void CStunClient::InjectIpPacket(CBiDirectionString* packet, Ipv4 gateway) {
    const auto lock = Lock();
    if (packet == nullptr || gateway.IsZero() || !virtualAddress_.HasValidIP()) return;
    const CEtherFrame view(*packet);
    if (packet->pop_front(-ether::kHeaderSize) != 0 || !view.IsIPv4()) return;
    char* frame = packet->getBuffer();
    char* ipHeader = frame + ether::kHeaderSize;
    const int headerWords = (*ipHeader & 0x0F) * 2;
    if (ether::kHeaderSize + headerWords * 2 > packet->length()) return;

    std::ranges::copy(SyntheticMac(gateway), frame + ether::kDestMac);
    std::ranges::copy(SyntheticMac(virtualAddress_.IP()), frame + ether::kSourceMac);
    PutWord(frame + ether::kType, ether::kTypeIPv4);
    virtualAddress_.IP().ToBytes(frame + ether::kIpSource);
    PutWord(frame + ether::kIpChecksum, 0);
    const std::uint16_t checksum = InternetChecksumWords(ipHeader, headerWords);
    std::memcpy(frame + ether::kIpChecksum, &checksum, sizeof checksum);
    ProcessUnicastPacket(view, *packet);
}

}  // namespace velto
