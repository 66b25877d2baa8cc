#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <vector>

#include "platform/Errors.h"

/// The host's IPv4 routing table. Addresses and masks are in network order.
namespace platform {

struct MIB_IPFORWARDROW {
    in_addr_t destination = 0;
    in_addr_t mask = 0;
    in_addr_t nextHop = 0;
    int interfaceIndex = 0;
    /// The system's priority plus one.
    std::uint32_t metric1 = 1;
};

Result<std::vector<MIB_IPFORWARDROW>> GetIpForwardTable();
/// The new row goes in front of rows with the same destination, mask and metric.
Error CreateIpForwardEntry(const MIB_IPFORWARDROW& row);
Error DeleteIpForwardEntry(const MIB_IPFORWARDROW& row);

/// The host's DNS servers.
Result<std::vector<in_addr_t>> GetNetworkParams();

}  // namespace platform
