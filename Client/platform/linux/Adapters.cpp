#include "platform/Adapters.h"

#include <net/if.h>

#include <chrono>
#include <map>
#include <thread>

#include "platform/Descriptor.h"
#include "platform/linux/Netlink.h"
#include "platform/linux/SocketCalls.h"

namespace platform {
namespace {

using netlink::Attributes;
using AdaptersByIndex = std::map<int, AdapterInfo>;

// Not the interface's name or alias: callers look for the product's name in it, in any letter case.
constexpr char kOrdinaryDescription[] = "Network Adapter";

constexpr std::chrono::seconds kArpWait{1};
constexpr std::chrono::milliseconds kArpPollInterval{5};
constexpr std::uint16_t kDiscardPort = 9;

Error ReadLinks(AdaptersByIndex& adapters) {
    return netlink::Dump(RTM_GETLINK, ifinfomsg{}, [&](const ifinfomsg& link, const Attributes& attributes) {
        if ((link.ifi_flags & IFF_LOOPBACK) != 0) return;
        AdapterInfo& adapter = adapters[link.ifi_index];
        adapter.index = link.ifi_index;
        adapter.name = attributes.Text(IFLA_IFNAME);
        const bool isVirtual = attributes.Text(IFLA_IFALIAS) == kVirtualAdapterName;
        adapter.description = isVirtual ? kVirtualAdapterName : kOrdinaryDescription;
    });
}

Error ReadAddresses(AdaptersByIndex& adapters) {
    ifaddrmsg filter{};
    filter.ifa_family = AF_INET;
    return netlink::Dump(RTM_GETADDR, filter, [&](const ifaddrmsg& row, const Attributes& attributes) {
        const auto adapter = adapters.find(static_cast<int>(row.ifa_index));
        const auto address = attributes.Get<in_addr_t>(IFA_LOCAL);
        if (adapter == adapters.end() || !address) return;
        adapter->second.addresses.push_back({*address, netlink::MaskOfPrefix(row.ifa_prefixlen)});
    });
}

void AddGateway(AdaptersByIndex& adapters, int index, const Attributes& nextHop) {
    const auto adapter = adapters.find(index);
    const auto gateway = nextHop.Get<in_addr_t>(RTA_GATEWAY);
    if (adapter != adapters.end() && gateway) adapter->second.gateways.push_back(*gateway);
}

void AddMultipathGateways(AdaptersByIndex& adapters, netlink::Bytes hops) {
    while (hops.size() >= sizeof(rtnexthop)) {
        rtnexthop hop{};
        std::memcpy(&hop, hops.data(), sizeof hop);
        if (hop.rtnh_len < sizeof hop || hop.rtnh_len > hops.size()) return;
        AddGateway(adapters, hop.rtnh_ifindex, Attributes(hops.first(hop.rtnh_len).subspan(sizeof hop)));
        hops = hops.subspan(hop.rtnh_len);
    }
}

/// The kernel lists the routes to one destination best first.
Error ReadGateways(AdaptersByIndex& adapters) {
    rtmsg filter{};
    filter.rtm_family = AF_INET;
    return netlink::Dump(RTM_GETROUTE, filter, [&](const rtmsg& route, const Attributes& attributes) {
        if (route.rtm_table != RT_TABLE_MAIN || route.rtm_dst_len != 0) return;
        AddGateway(adapters, attributes.Get<int>(RTA_OIF).value_or(0), attributes);
        AddMultipathGateways(adapters, attributes.Payload(RTA_MULTIPATH));
    });
}

/// ERROR_NOT_FOUND while the kernel has no hardware address for it.
Result<MacAddress> KnownNeighbour(in_addr_t neighbour) {
    Result<MacAddress> known{ERROR_NOT_FOUND};
    ndmsg filter{};
    filter.ndm_family = AF_INET;
    const Error error = netlink::Dump(RTM_GETNEIGH, filter, [&](const ndmsg&, const Attributes& attributes) {
        const auto mac = attributes.Get<MacAddress>(NDA_LLADDR);
        if (mac && attributes.Get<in_addr_t>(NDA_DST) == neighbour) known = {NO_ERROR, *mac};
    });
    return error == NO_ERROR ? known : Result<MacAddress>{error};
}

/// An empty datagram makes the kernel ask for the neighbour; sending the request ourselves would need a privilege.
bool ProvokeArpRequest(in_addr_t neighbour) {
    const Descriptor udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    SocketAddress target(neighbour, kDiscardPort);
    return sendto(udp.Get(), "", 0, MSG_DONTROUTE, target.Get(), sizeof target) == 0;
}

}  // namespace

Result<std::vector<AdapterInfo>> GetAdaptersInfo() {
    AdaptersByIndex adapters;
    for (const auto read : {ReadLinks, ReadAddresses, ReadGateways}) {
        if (const Error error = read(adapters)) return {error, {}};
    }
    Result<std::vector<AdapterInfo>> list;
    for (auto& [index, adapter] : adapters) list.value.push_back(std::move(adapter));
    return list;
}

Result<MacAddress> SendARP(in_addr_t neighbour) {
    if (neighbour == INADDR_ANY || neighbour == INADDR_NONE) return {ERROR_INVALID_PARAMETER};
    auto mac = KnownNeighbour(neighbour);
    if (mac.error != ERROR_NOT_FOUND || !ProvokeArpRequest(neighbour)) return mac;

    const auto deadline = std::chrono::steady_clock::now() + kArpWait;
    while (mac.error == ERROR_NOT_FOUND) {
        if (std::chrono::steady_clock::now() > deadline) return {ERROR_BAD_NET_NAME};
        std::this_thread::sleep_for(kArpPollInterval);
        mac = KnownNeighbour(neighbour);
    }
    return mac;
}

}  // namespace platform
