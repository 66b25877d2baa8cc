// Punching holes to members, and keeping them open.

#include <algorithm>

#include "CStunClient/CStunClient.h"
#include "base/Log.h"
#include "base/Text.h"

namespace velto {
namespace {

constexpr int kHighestProbedPort = 65534;
constexpr std::size_t kKeepAliveFillerSize = 10;

// Without the index server's list anyone's Hello makes a node, so those nodes are bounded. An introduction is not.
constexpr std::size_t kMaxMembersByHello = 2048;
constexpr std::size_t kMaxTextsByHello = 512;

}  // namespace

int CStunClient::SendHello(const ACE_INET_Addr& destination, bool lanMark, HelloKind kind) {
    if (!MayGreet(destination)) return -1;
    CMessageBuilder hello = HelloTo(lanMark, kind, LocalAddressList(), EndpointText(MyServer()));
    SendTo(destination, hello, FrameType::Reliable);
    return 0;
}

/// 0.0.0.0 is no road: the system would deliver the Hello to this host.
bool CStunClient::MayGreet(const ACE_INET_Addr& destination) const {
    if (settings_->ForceForward == 1 || !socket_ || IpOf(destination).IsZero()) return false;
    if (Verbose()) {
        LogDebug("Now send hello message to %s/%d\n", IpOf(destination).Text().c_str(), destination.get_port_number());
    }
    return true;
}

CMessageBuilder CStunClient::HelloTo(bool lanMark, HelloKind kind, std::string_view localAddresses,
                                     std::string_view server) const {
    return CMessageBuilder("Hello",
                           {settings_->username, virtualAddress_.IPText(), lanMark ? "1" : "0", ISPIdentityCode,
                            kind == HelloKind::Answer ? "1" : "0", kCoreVersion, localAddresses, server});
}

/// Our addresses help only a member that punches through to us, and they are the most of the answer, so they are the
/// first to be left out; our server next.
void CStunClient::AnswerUnprovenHello(bool lanMark) {
    if (!MayGreet(Sender())) return;
    struct Fields {
        std::string_view addresses;
        std::string_view server;
    };
    const std::string& addresses = LocalAddressList();
    const std::string server = EndpointText(MyServer());
    for (const Fields fields : {Fields{addresses, server}, Fields{{}, server}, Fields{}}) {
        CMessageBuilder answer = HelloTo(lanMark, HelloKind::Answer, fields.addresses, fields.server);
        if (AnswerUnproven(Sender(), answer, Proof::Carried)) return;
    }
}

std::vector<ACE_INET_Addr> CStunClient::LanAddressesOf(const char* localAddresses) {
    std::string list = OrEmpty(localAddresses);
    CMessageParser items({list.data(), list.size() + 1}, kSubSeparator);
    const std::uint16_t localPort = PortValue(OrEmpty(items.FirstField()));
    std::vector<ACE_INET_Addr> addresses;
    while (const char* item = items.NextField()) {
        if (const auto ip = Ipv4::Parse(item)) addresses.push_back(MakeEndpoint(*ip, localPort));
    }
    return addresses;
}

/// The member's addresses on its LAN are kept: its probes may come from there.
void CStunClient::GreetNewMember(const MemberDescription& member, const char* localAddresses) {
    std::vector<ACE_INET_Addr> lan = LanAddressesOf(localAddresses);
    SendHelloBurst(member.external, member.port, lan);
    if (StunNode* node = FindStunNodeByName(member.name)) node->LanAddresses = std::move(lan);
}

void CStunClient::SendHelloBurst(Ipv4 external, std::uint16_t port, const std::vector<ACE_INET_Addr>& lan) {
    for (const ACE_INET_Addr& address : lan) SendHello(address, /*lanMark=*/true, HelloKind::Probe);

    if (Verbose()) LogDebug("Now send message to \"%s:(%u-%u)\"\n", external.Text().c_str(), port, port + 1);
    if (port == 0) return;
    // Some routers give each new destination the next port.
    for (int probed = port; probed <= std::min(port + 1, kHighestProbedPort); ++probed) {
        SendHello(MakeEndpoint(external, probed), /*lanMark=*/false, HelloKind::Probe);
    }
}

void CStunClient::RxHello(const HelloMessage& hello) {
    const MemberDescription& sender = hello.member;
    if (Verbose()) {
        LogDebug("RX Hello from: \"%s(InterIP:%s,ExtAddr:%s/%d)\"\n", sender.name.c_str(),
                 sender.internal.Text().c_str(), sender.external.Text().c_str(), sender.port);
    }
    if (myGroup_ == nullptr) return;
    if (!virtualAddress_.Contains(sender.internal) || sender.name == settings_->username) return;
    LogDebug("We are in the same Virtual LAN\n");

    StunNode* member = FindStunNodeByName(sender.name);
    if (member == nullptr) {
        AdmitByHello(hello);
        if (hello.isProbe) AnswerUnprovenHello(hello.lanMark);
        return;
    }
    // An answer from elsewhere would make the member believe in a direct road that we do not take. A node that only a
    // Hello made is worth no more than none, and is answered as a name without a node is.
    const Voice voice = TakeVoice(*member, Sender());
    if (voice == Voice::None) {
        const bool byHelloOnly = !member->IsConfirmed();
        DoubtWhereMemberIs(*member);
        if (byHelloOnly && hello.isProbe) AnswerUnprovenHello(hello.lanMark);
        return;
    }
    NoteHelloFrom(*member, hello, voice);
    if (!hello.isProbe) return;
    const std::uint16_t port = member->MappedPort != 0 ? member->MappedPort : sender.port;
    SendHello(MakeEndpoint(sender.external, port), hello.lanMark, HelloKind::Answer);
}

void CStunClient::NoteHelloFrom(StunNode& member, const HelloMessage& hello, Voice voice) {
    NoteHeard(member);
    if (voice != Voice::Own) return;
    member.ChangeStatus(RX_HELLO_EVENT);
    member.LastContact = platform::Now();

    // A member on our LAN stays at its LAN address, although its Hellos also come round by the router.
    const bool fromPrivate = IsPrivateIP(hello.member.external);
    if (member.SameLan && !fromPrivate) return;
    if (hello.lanMark && hello.isAnswer && fromPrivate) {
        LogDebug("We are in the same LAN: %s:%u\n", hello.member.external.Text().c_str(), hello.member.port);
        member.SameLan = true;
    }
    if (member.MappedPort == 0) MoveMember(member, Sender());
}

/// The node waits for the server's word on where the member is, which we ask for. It usually comes anyway: the member
/// greets us because the server has just introduced us to it, and so it will introduce it to us.
void CStunClient::AdmitByHello(const HelloMessage& hello) {
    const MemberDescription& sender = hello.member;
    if (Status() != ONLINE_STATUS) return;
    if (connectedMembers_.empty()) {
        if (sender.name.size() > kMaxTextsByHello) return;
        // The address would stay with the stranger. If it has really passed on, an introduction will say so, and
        // strangers who took the address or the room do not keep the name from being asked about.
        if (myGroup_->size() >= kMaxMembersByHello || FindStunNodeByIP(sender.internal) != nullptr)
            return AskAboutNameWithoutNode(sender.name);
    } else {
        const auto listed = connectedMembers_.find(sender.internal.Text());
        if (listed == connectedMembers_.end() || listed->second != sender.name) return;
    }
    if (sender.version.size() + sender.ispIdentityCode.size() > kMaxTextsByHello) return;

    CreateStunNode(sender, {}, Told::ByHello);
    AskAboutNodeByHello(sender.name, sender.internal);
}

bool CStunClient::IsPrivateIP(Ipv4 address) {
    struct Network {
        std::uint32_t first;
        int prefix;
    };
    constexpr Network kPrivate[] = {
        {0x0A000000, 8},   // 10.0.0.0
        {0xAC100000, 12},  // 172.16.0.0
        {0xC0A80000, 16},  // 192.168.0.0
        {0xA9FE0000, 16},  // 169.254.0.0
        {0x7F000001, 32},  // 127.0.0.1
    };
    return std::ranges::any_of(kPrivate, [value = ntohl(address.Value())](const Network& network) {
        return (value ^ network.first) >> (32 - network.prefix) == 0;
    });
}

void CStunClient::KeepAlivePeers() {
    const std::chrono::seconds interval(settings_->heartBeatToPeersTxInterval / 1000);
    for (const auto& [name, member] : *myGroup_) {
        if (!member->IsDirect()) {
            CheckPeerServerPath(*member);
        } else if (IsOlderThan(member->LastContact, interval) &&
                   SendHello(member->Address(), member->SameLan, HelloKind::Probe) == 0) {
            member->LastContact = platform::Now();
        }
    }
}

/// A member that was reached only through its server and has gone quiet must answer soon, or it expires.
void CStunClient::CheckPeerServerPath(StunNode& member) {
    if (!member.IsReachableByItsServer()) return;
    if (std::int64_t{member.Life} + kUnconfirmedLife >= settings_->maxLifeValue) return;
    member.Life = std::min(member.Life, kUnconfirmedLife);
    LogDebug("Trying path 2 is reachable or not by sending PathTest ID 2\n");
    SendProbe(*member.RegSrvInfo, member, "0", kPathPeerServer, kKeepAliveFillerSize);
}

}  // namespace velto
