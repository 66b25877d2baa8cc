#pragma once

#include <map>
#include <string>
#include <utility>

#include "platform/Routes.h"

namespace velto {

inline constexpr char kDefaultDestination[] = "0.0.0.0";
inline constexpr char kHostMask[] = "255.255.255.255";

/// One change of the routing table: a destination is reached through a member. The command owns the rows that it
/// writes, deletes no others, and takes them with it. Its manager's lock guards it.
class CRouteCommand {
public:
    CRouteCommand(const char* destination, const char* mask, const char* gateway);
    CRouteCommand(const CRouteCommand&) = delete;
    CRouteCommand& operator=(const CRouteCommand&) = delete;
    ~CRouteCommand() { Restore(); }

    const std::string& Destination() const { return destination_; }
    const std::string& Mask() const { return mask_; }
    const std::string& Gateway() const { return gateway_; }

    /// Applies the command, or whatever part of it the table has lost.
    void Modify();
    /// Undoes it.
    void Restore();

    /// For the default-route command: counts the reasons why an address must stay on the physical route.
    void KeepAddress(const std::string& address);
    void ReleaseAddress(const std::string& address);
    void CollectDnsServers();

    /// Writes a route. The first one for the default destination takes the host's default route out of the table.
    void SetGateway(const std::string& destination, const std::string& mask, const std::string& gateway,
                    const char* interfaceIndex);
    /// Deletes the row that this command wrote for the destination and mask, if any.
    void DeleteRoute(const std::string& destination, const std::string& mask);
    /// The next hop and interface of the row in force; both empty when there is none. 0 or -1.
    static int getRoutingInfo(const std::string& destination, const std::string& mask, std::string& gateway,
                              std::string& interfaceIndex);

private:
    bool IsDefaultRoute() const { return destination_ == kDefaultDestination; }
    void RememberPriorRoute(std::string gateway, std::string interfaceIndex);
    void RouteKeptAddresses();
    bool WriteRow(const platform::MIB_IPFORWARDROW& row);
    void EraseRow(in_addr_t destination, in_addr_t mask);

    std::map<std::string, int> keptAddresses_;
    std::string priorGateway_;
    std::string priorInterfaceIndex_;
    std::string destination_;
    std::string mask_;
    std::string gateway_;
    /// By destination and mask.
    std::map<std::pair<in_addr_t, in_addr_t>, platform::MIB_IPFORWARDROW> writtenRows_;
};

}  // namespace velto
