#pragma once

#include <functional>
#include <string>

#include "base/CBiDirectionString.h"
#include "base/Ipv4.h"

namespace velto {

struct MemberAddresses {
    Ipv4 external;
    /// The member's registration server; zero when it has none.
    Ipv4 server;
};

/// What the routing-table thread and its pings need of the client. Each operation takes the client's lock itself.
class IRouteOwner {
public:
    /// Sends an IPv4 packet through a member. The buffer stays the caller's.
    virtual void InjectIpPacket(CBiDirectionString* packet, Ipv4 gateway) = 0;
    virtual std::string CopyVirtualIP() = 0;
    /// Whether host routes get their gateways by ping, which any EnableStaticIP but 0 asks for. Takes no lock.
    virtual bool ChoosesGateways() const = 0;
    /// Visits under the lock.
    virtual void ForEachMember(const std::function<void(const MemberAddresses&)>& visit) = 0;

protected:
    ~IRouteOwner() = default;
};

}  // namespace velto
