#include "config/LocalAddresses.h"

#include "base/Address.h"
#include "base/Ipv4.h"
#include "base/Log.h"

namespace velto {
namespace {

std::optional<std::vector<platform::AdapterInfo>> ReadAdapterList() {
    auto adapters = platform::GetAdaptersInfo();
    if (adapters) return std::move(adapters.value);
    LogDebug("GetAdaptersInfo() error:%d\n", adapters.error);
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<platform::AdapterAddress>> ReadPhysicalAddresses(const std::string& virtualName) {
    const auto adapters = ReadAdapterList();
    if (!adapters) return std::nullopt;
    std::vector<platform::AdapterAddress> addresses;
    for (const platform::AdapterInfo& adapter : *adapters) {
        if (adapter.description.find(virtualName) != std::string::npos) continue;
        for (const platform::AdapterAddress& own : adapter.addresses) {
            if (own.address != 0) addresses.push_back(own);
        }
    }
    return addresses;
}

std::string GetFirstGatewayAddress(const std::vector<platform::AdapterInfo>& adapters) {
    for (const platform::AdapterInfo& adapter : adapters) {
        for (const in_addr_t gateway : adapter.gateways) {
            if (gateway != 0) return Ipv4(gateway).Text();
        }
    }
    return {};
}

std::string GetAdapterIPInSubnet(const std::vector<platform::AdapterInfo>& adapters, const std::string& address) {
    const Ipv4 wanted(InetAddrOfString(address));
    for (const platform::AdapterInfo& adapter : adapters) {
        for (const auto& [own, mask] : adapter.addresses) {
            if (address.empty() || (mask != 0 && wanted.SharesSubnet(Ipv4(own), Ipv4(mask)))) return Ipv4(own).Text();
        }
    }
    return {};
}

in_addr_t GetLocalAddressAndGateway(in_addr_t* gateway) {
    const auto adapters = ReadAdapterList();
    if (!adapters) return 0;
    const std::string firstGateway = GetFirstGatewayAddress(*adapters);
    if (gateway != nullptr) *gateway = InetAddrOfString(firstGateway);
    return InetAddrOfString(GetAdapterIPInSubnet(*adapters, firstGateway));
}

}  // namespace velto
