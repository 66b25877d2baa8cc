#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <vector>

#include "platform/Errors.h"

/// The host's IPv4 routing table. Addresses and masks are in network order.
namespace platform {

/// A row that was read holds all it takes to create it again as it was.
struct MIB_IPFORWARDROW {
    static constexpr std::uint8_t kStaticProtocol = 4;

    in_addr_t destination = 0;
    in_addr_t mask = 0;
    /// Zero for a destination on the link. Of a row with several next hops, the first.
    in_addr_t nextHop = 0;
    int interfaceIndex = 0;
    /// The system's priority plus one.
    std::uint32_t metric1 = 1;
    /// The preferred source address, or zero.
    in_addr_t source = 0;
    /// The next hop is on the link although it lies in none of the adapter's subnets.
    bool onLink = false;
    /// Who made the row.
    std::uint8_t protocol = kStaticProtocol;
    std::uint8_t scope = 0;
    /// The rest, such as path metrics and further next hops, in the system's own form.
    std::map<std::uint16_t, std::vector<char>> details{};

    bool operator==(const MIB_IPFORWARDROW&) const = default;
};

/// The rows that forward ordinary traffic; of equal ones, the one in force comes first.
Result<std::vector<MIB_IPFORWARDROW>> GetIpForwardTable();
/// The new row goes in front of rows with the same destination, mask and metric.
/// ERROR_OBJECT_ALREADY_EXISTS when the very same row is there.
Error CreateIpForwardEntry(const MIB_IPFORWARDROW& row);
/// Deletes exactly this row, never a similar one: ERROR_NOT_FOUND when it is not there.
Error DeleteIpForwardEntry(const MIB_IPFORWARDROW& row);

/// Has an adapter take packets from senders to which the table leads through another adapter.
Error AcceptAsymmetricPaths(int interfaceIndex);

/// The host's DNS servers. A resolver on the host itself stands for the servers that it asks, where it names them.
Result<std::vector<in_addr_t>> GetNetworkParams();

}  // namespace platform
