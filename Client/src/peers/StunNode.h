#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/Endpoint.h"
#include "base/Time.h"
#include "peers/CCryptogram.h"

namespace velto {

/// Whether a member answers on its own address. The numbers are shown to the front end.
enum DirectReachState { REACH_UNTESTED = 0, CAN_BE_REACHED = 1, REACH_FAILED = 2 };
enum DirectReachEvent : int { RX_HELLO_EVENT = 0, RX_DIRECT_TRAFFIC_EVENT = 1, TX_DIRECT_FAILED_EVENT = 2 };

/// The three ways to a member, as the wire and the front end name them.
inline constexpr std::string_view kPathDirect = "0";
inline constexpr std::string_view kPathOwnServer = "1";
inline constexpr std::string_view kPathPeerServer = "2";

inline constexpr std::string_view kUnknownIsp = "0";

/// What an introduction or a Hello tells of a member.
struct MemberDescription {
    std::string name;
    Ipv4 internal;
    Ipv4 external;
    std::uint16_t port = 0;
    std::uint16_t mappedPort = 0;
    std::string ispIdentityCode;
    std::optional<ACE_INET_Addr> server;
    std::string version;
};

/// The record of one other member. Copies are deep.
struct StunNode {
    explicit StunNode(int life);
    /// With encrypt, the node gets a cryptogram, whose numbers are made when the first offer needs them.
    StunNode(const MemberDescription& member, int life, bool encrypt);
    StunNode(const StunNode&) = default;
    StunNode& operator=(const StunNode&) = default;
    ~StunNode();

    /// Forgets all that was learnt about the member but its name, addresses and life.
    void Reset();
    /// 0 when the event is allowed in the present state, else -1.
    int ChangeStatus(DirectReachEvent event);
    /// The member's direct road is to be tested anew, as a new node's is. No send to it has failed.
    void MarkUntested() { DirectReach = REACH_UNTESTED; }

    ACE_INET_Addr Address() const { return MakeEndpoint(External, ExternalPort); }
    bool IsAt(const ACE_INET_Addr& address) const {
        return External == IpOf(address) && ExternalPort == address.get_port_number();
    }
    /// 0.0.0.0 when the member's server is not known.
    Ipv4 ServerIp() const { return RegSrvInfo ? IpOf(*RegSrvInfo) : Ipv4(); }
    bool IsDirect() const { return DirectReach == CAN_BE_REACHED; }
    bool IsReachableByItsServer() const { return RegSrvInfo && IsPath2Reachable; }
    /// Null until a key is agreed.
    CCryptogram* ReadyCryptogram() { return Crypt && Crypt->IsReady() ? &*Crypt : nullptr; }
    /// Whether a server has told of the member. Until then only a Hello has, which anyone can send.
    bool IsConfirmed() const { return ToldByServer; }

    std::string UserName;
    /// The virtual address.
    Ipv4 Internal;
    Ipv4 External;
    std::uint16_t ExternalPort = 0;
    /// The member's fixed public port. While it is not 0, the address is not relearnt from datagrams.
    std::uint16_t MappedPort = 0;
    std::optional<ACE_INET_Addr> RegSrvInfo;
    /// Set by the server's word alone, whatever address the word gave.
    bool ToldByServer = false;
    /// The public address that a server gave for the member: its datagrams come from there, from any port. Zero for a
    /// node that only a Hello made, and when the word gave none. External is always this, the second line or a LAN
    /// address, once it is set.
    Ipv4 PublicIp;
    /// The member's other public address, as a server that relayed its probe saw it.
    Ipv4 SecondLine;
    /// Where the member said it is on its own LAN, as its introduction gave it.
    std::vector<ACE_INET_Addr> LanAddresses;
    /// Whether those are the member's roads: only when the member is behind our own public address.
    bool LanIsOurs = false;
    /// The port that the last datagram in the member's own voice came from: his NAT's, which may not be his mapped
    /// port's. 0 until one came.
    std::uint16_t OwnPort = 0;
    /// An acknowledgement from his public IP at another port than his own datagrams came from, of what is pending at
    /// his mapped port: his NAT may have given him that port, which his next datagram will show.
    struct HeldAck {
        std::uint16_t port;
        int sequence;
        ACE_Time_Value time;
    };
    /// A few, oldest first.
    std::vector<HeldAck> HeldAcks;
    /// The last datagram that came by one of the member's roads.
    ACE_Time_Value LastHeard;
    /// The last direct exchange.
    ACE_Time_Value LastContact;
    /// A node that only a Hello made lives a fixed time from here, however often its name is heard.
    ACE_Time_Value Made;
    /// Empty until the path tests have chosen.
    std::string CurrPathID;
    bool IsPath2Reachable = false;
    std::optional<CCryptogram> Crypt;
    std::string Version;
    DirectReachState DirectReach = REACH_UNTESTED;
    /// In seconds.
    int Life;
    bool SameLan = false;
    std::string ISPIdentityCode;
};

}  // namespace velto
