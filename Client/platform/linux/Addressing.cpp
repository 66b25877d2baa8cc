#include "platform/Addressing.h"

#include <net/if.h>

#include "platform/linux/Netlink.h"

namespace platform {
namespace {

using netlink::Attributes;
using netlink::Request;

constexpr int kLongestPrefixWithBroadcast = 30;

Error SetSyntheticMac(int index, in_addr_t address) {
    MacAddress mac{};
    std::memcpy(&mac[2], &address, sizeof address);
    ifinfomsg link{};
    link.ifi_index = index;
    return Request(RTM_SETLINK, 0, link).Put(IFLA_ADDRESS, mac).Send();
}

Error ChangeAddress(std::uint16_t order, std::uint16_t flags, const AddressContext& context) {
    const auto [address, mask] = context.address;
    const auto prefix = netlink::PrefixOfMask(mask);
    if (!prefix) return ERROR_INVALID_PARAMETER;

    ifaddrmsg row{};
    row.ifa_family = AF_INET;
    row.ifa_prefixlen = *prefix;
    row.ifa_index = context.index;
    Request request(order, flags, row);
    request.Put(IFA_LOCAL, address).Put(IFA_ADDRESS, address);
    if (*prefix <= kLongestPrefixWithBroadcast) request.Put(IFA_BROADCAST, address | ~mask);
    return request.Send();
}

}  // namespace

Result<std::vector<IP_ADAPTER_INDEX_MAP>> GetInterfaceInfo() {
    const auto adapters = GetAdaptersInfo();
    Result<std::vector<IP_ADAPTER_INDEX_MAP>> table{adapters.error, {}};
    for (const AdapterInfo& adapter : adapters.value) table.value.push_back({adapter.index, adapter.name});
    return table;
}

Result<MIB_IFROW> GetIfEntry(int index) {
    Result<MIB_IFROW> row{ERROR_NOT_FOUND};
    const Error error = netlink::Dump(RTM_GETLINK, ifinfomsg{}, [&](const ifinfomsg& link, const Attributes& values) {
        if (link.ifi_index != index) return;
        const auto status = (link.ifi_flags & IFF_UP) != 0 ? AdminStatus::Up : AdminStatus::Down;
        row = {NO_ERROR, {index, values.Get<std::uint32_t>(IFLA_MTU).value_or(0), status}};
    });
    return error == NO_ERROR ? row : Result<MIB_IFROW>{error};
}

Error SetIfEntry(const MIB_IFROW& row) {
    ifinfomsg link{};
    link.ifi_index = row.index;
    link.ifi_change = IFF_UP;
    if (row.adminStatus == AdminStatus::Up) link.ifi_flags = IFF_UP;
    return Request(RTM_SETLINK, 0, link).Send();
}

Error FlushIpNetTable(int index) {
    Error failure = NO_ERROR;
    ndmsg filter{};
    filter.ndm_family = AF_INET;
    const Error error = netlink::Dump(RTM_GETNEIGH, filter, [&](const ndmsg& row, const Attributes& attributes) {
        const auto neighbour = attributes.Get<in_addr_t>(NDA_DST);
        if (row.ndm_ifindex != index || !neighbour) return;
        if (const Error refusal = Request(RTM_DELNEIGH, 0, row).Put(NDA_DST, *neighbour).Send()) failure = refusal;
    });
    return error == NO_ERROR ? failure : error;
}

Result<AddressContext> AddIPAddress(const AdapterAddress& address, int index) {
    if (address.address == INADDR_ANY || address.address == INADDR_NONE) return {ERROR_INVALID_PARAMETER};
    if (const Error error = SetSyntheticMac(index, address.address)) return {error};
    const AddressContext context{index, address};
    return {ChangeAddress(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE, context), context};
}

Error DeleteIPAddress(const AddressContext& context) {
    return ChangeAddress(RTM_DELADDR, 0, context);
}

}  // namespace platform
