#include "platform/Routes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/Descriptor.h"
#include "platform/linux/Files.h"
#include "platform/linux/Netlink.h"

namespace platform {
namespace {

static_assert(MIB_IPFORWARDROW::kStaticProtocol == RTPROT_STATIC);

constexpr char kResolverFile[] = "/etc/resolv.conf";
constexpr char kUpstreamResolverFile[] = "/run/systemd/resolve/resolv.conf";
constexpr std::size_t kLongestResolverFile = 0x10000;
constexpr char kStrictFilter = '1';
constexpr char kLooseFilter = '2';

void KeepDetail(MIB_IPFORWARDROW& row, const netlink::Attributes& attributes, std::uint16_t type) {
    const netlink::Bytes payload = attributes.Payload(type);
    if (!payload.empty()) row.details[type].assign(payload.begin(), payload.end());
}

/// Takes the first of several next hops for the row's own, and drops from each what the kernel reports about its
/// link but refuses in an order.
void ReadNextHops(MIB_IPFORWARDROW& row, std::vector<char>& hops) {
    for (std::size_t at = 0; at + sizeof(rtnexthop) <= hops.size();) {
        rtnexthop hop{};
        std::memcpy(&hop, &hops[at], sizeof hop);
        if (hop.rtnh_len < sizeof hop || at + hop.rtnh_len > hops.size()) return;
        hop.rtnh_flags &= RTNH_F_ONLINK;
        std::memcpy(&hops[at], &hop, sizeof hop);
        if (at == 0) {
            const netlink::Attributes attributes(netlink::Bytes(hops).subspan(sizeof hop, hop.rtnh_len - sizeof hop));
            row.nextHop = attributes.Get<in_addr_t>(RTA_GATEWAY).value_or(0);
            row.interfaceIndex = hop.rtnh_ifindex;
            row.onLink = hop.rtnh_flags != 0;
        }
        at += RTNH_ALIGN(hop.rtnh_len);
    }
}

MIB_IPFORWARDROW ReadRow(const rtmsg& header, const netlink::Attributes& attributes) {
    MIB_IPFORWARDROW row{
        .destination = attributes.Get<in_addr_t>(RTA_DST).value_or(0),
        .mask = netlink::MaskOfPrefix(header.rtm_dst_len),
        .nextHop = attributes.Get<in_addr_t>(RTA_GATEWAY).value_or(0),
        .interfaceIndex = attributes.Get<int>(RTA_OIF).value_or(0),
        .metric1 = std::min(attributes.Get<std::uint32_t>(RTA_PRIORITY).value_or(0), UINT32_MAX - 1) + 1,
        .source = attributes.Get<in_addr_t>(RTA_PREFSRC).value_or(0),
        .onLink = (header.rtm_flags & RTNH_F_ONLINK) != 0,
        .protocol = header.rtm_protocol,
        .scope = header.rtm_scope,
    };
    for (const auto type : {RTA_METRICS, RTA_FLOW, RTA_VIA, RTA_MULTIPATH, RTA_ENCAP_TYPE, RTA_ENCAP, RTA_NH_ID}) {
        KeepDetail(row, attributes, type);
    }
    if (row.details.contains(RTA_MULTIPATH)) ReadNextHops(row, row.details[RTA_MULTIPATH]);
    return row;
}

Error Order(std::uint16_t type, std::uint16_t flags, const MIB_IPFORWARDROW& row) {
    const auto prefix = netlink::PrefixOfMask(row.mask);
    if (!prefix || row.metric1 == 0) return ERROR_INVALID_PARAMETER;

    // A next-hop object, or a list of hops, stands in the place of the single hop, and the kernel refuses both at once.
    const bool hasHopObject = row.details.contains(RTA_NH_ID);
    const bool hasSingleHop = !hasHopObject && !row.details.contains(RTA_MULTIPATH);

    rtmsg header{};
    header.rtm_family = AF_INET;
    header.rtm_dst_len = *prefix;
    header.rtm_table = RT_TABLE_MAIN;
    header.rtm_protocol = row.protocol;
    header.rtm_scope = row.scope;
    header.rtm_type = RTN_UNICAST;
    header.rtm_flags = hasSingleHop && row.onLink ? RTNH_F_ONLINK : 0;

    netlink::Request request(type, flags, header);
    request.Put(RTA_DST, row.destination).Put(RTA_PRIORITY, row.metric1 - 1);
    if (row.source != 0) request.Put(RTA_PREFSRC, row.source);
    if (hasSingleHop && row.nextHop != 0) request.Put(RTA_GATEWAY, row.nextHop);
    if (hasSingleHop && row.interfaceIndex != 0) request.Put(RTA_OIF, row.interfaceIndex);
    for (const auto& [detail, bytes] : row.details) {
        if (hasHopObject && detail != RTA_NH_ID && detail != RTA_METRICS) continue;
        request.PutBytes(detail, bytes.data(), bytes.size());
    }
    return request.Send();
}

std::string FilterFile(const std::string& adapter) {
    return "/proc/sys/net/ipv4/conf/" + adapter + "/rp_filter";
}

char FilterMode(const std::string& adapter) {
    return ReadBytes(FilterFile(adapter), 1).value.c_str()[0];
}

std::vector<in_addr_t> NameServersIn(const std::string& text) {
    std::vector<in_addr_t> servers;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::string keyword;
        std::string value;
        std::istringstream(line) >> keyword >> value;
        in_addr address{};
        if (keyword == "nameserver" && inet_pton(AF_INET, value.c_str(), &address) == 1) {
            servers.push_back(address.s_addr);
        }
    }
    return servers;
}

}  // namespace

Result<std::vector<MIB_IPFORWARDROW>> GetIpForwardTable() {
    rtmsg filter{};
    filter.rtm_family = AF_INET;
    Result<std::vector<MIB_IPFORWARDROW>> table;
    table.error = netlink::Dump(RTM_GETROUTE, filter, [&](const rtmsg& header, const netlink::Attributes& attributes) {
        const bool isOrdinary = header.rtm_table == RT_TABLE_MAIN && header.rtm_type == RTN_UNICAST &&
                                header.rtm_tos == 0 && (header.rtm_flags & RTM_F_CLONED) == 0;
        if (isOrdinary) table.value.push_back(ReadRow(header, attributes));
    });
    return table;
}

Error CreateIpForwardEntry(const MIB_IPFORWARDROW& row) {
    return Order(RTM_NEWROUTE, NLM_F_CREATE, row);
}

Error DeleteIpForwardEntry(const MIB_IPFORWARDROW& row) {
    // To the kernel a zero priority, next hop or source means "any", so it would take a similar row for a missing one.
    const auto table = GetIpForwardTable();
    if (!table) return table.error;
    if (std::find(table.value.begin(), table.value.end(), row) == table.value.end()) return ERROR_NOT_FOUND;
    return Order(RTM_DELROUTE, 0, row);
}

Error AcceptAsymmetricPaths(int interfaceIndex) {
    std::array<char, IF_NAMESIZE> name{};
    if (if_indextoname(interfaceIndex, name.data()) == nullptr) return ERROR_NOT_FOUND;
    // The higher of the two modes is in force, so this one adapter can be loosened whatever the others do.
    if (std::max(FilterMode("all"), FilterMode(name.data())) != kStrictFilter) return NO_ERROR;
    const Descriptor file(open(FilterFile(name.data()).c_str(), O_WRONLY | O_CLOEXEC));
    return file && write(file.Get(), &kLooseFilter, 1) == 1 ? NO_ERROR : ErrorFromErrno(errno);
}

Result<std::vector<in_addr_t>> GetNetworkParams() {
    const auto settings = ReadBytes(kResolverFile, kLongestResolverFile);
    if (!settings) return {settings.error};
    std::vector<in_addr_t> servers = NameServersIn(settings.value);
    if (std::erase_if(servers, [](in_addr_t server) { return ntohl(server) >> 24 == IN_LOOPBACKNET; }) > 0) {
        const auto upstream = NameServersIn(ReadBytes(kUpstreamResolverFile, kLongestResolverFile).value);
        servers.insert(servers.end(), upstream.begin(), upstream.end());
    }
    return {NO_ERROR, servers};
}

}  // namespace platform
