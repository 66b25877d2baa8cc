#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Errors.h"

/// The host's network adapters. Loopback is not one. Addresses and masks are in network order.
namespace platform {

using MacAddress = std::array<std::uint8_t, 6>;

/// The description and the connection name of the virtual adapter.
inline constexpr char kVirtualAdapterName[] = "Velto Network Adaptor";

struct AdapterAddress {
    in_addr_t address = 0;
    in_addr_t mask = 0;
};

struct AdapterInfo {
    int index = 0;
    std::string name;
    /// Contains "Velto" for the virtual adapter and for no other.
    std::string description;
    /// Empty for an adapter without an IPv4 address.
    std::vector<AdapterAddress> addresses;
    /// The next hops of the default routes that leave through this adapter, best first.
    std::vector<in_addr_t> gateways;
};

/// Every adapter, in the order of their indexes.
Result<std::vector<AdapterInfo>> GetAdaptersInfo();

/// The hardware address of a neighbour, asking the network when it is not known yet. One that stays silent for
/// a second gives ERROR_BAD_NET_NAME; an address on no adapter's link gives ERROR_NOT_FOUND.
Result<MacAddress> SendARP(in_addr_t neighbour);

}  // namespace platform
