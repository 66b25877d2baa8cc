#include "hostnet/AdapterQueries.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "base/Address.h"
#include "base/Ipv4.h"
#include "base/Log.h"
#include "base/ProcessWide.h"
#include "base/Text.h"
#include "config/CClientSettings.h"
#include "config/LocalAddresses.h"
#include "platform/Adapters.h"

namespace velto {
namespace {

struct AdapterName {
    std::mutex lock;
    std::string text;
};

std::string AdapterNameText() {
    auto& name = ProcessWide<AdapterName>();
    const std::lock_guard guard(name.lock);
    return name.text;
}

std::optional<platform::AdapterInfo> FindVirtualNic() {
    const auto adapters = platform::GetAdaptersInfo();
    if (!adapters) LogAlways("GetAdaptersInfo() error:%d\n", adapters.error);
    const std::string name = AdapterNameText();
    for (const platform::AdapterInfo& adapter : adapters.value) {
        std::string description = adapter.description;
        UpperCaseString(description);
        if (description.find(name) != std::string::npos) return adapter;
    }
    return std::nullopt;
}

}  // namespace

void SetAdapterNameText(const std::string& upperCased) {
    auto& name = ProcessWide<AdapterName>();
    const std::lock_guard guard(name.lock);
    name.text = upperCased;
}

bool IsOnLocalSubnet(const std::string& ip) {
    const auto addresses = ReadPhysicalAddresses(GetVirtualNicName());
    const auto holdsIt = [asked = Ipv4(InetAddrOfString(ip))](const platform::AdapterAddress& own) {
        return asked.SharesSubnet(Ipv4(own.address), Ipv4(own.mask));
    };
    return addresses && std::any_of(addresses->begin(), addresses->end(), holdsIt);
}

int IsVirtualNicAddressed() {
    const auto adapter = FindVirtualNic();
    const auto isSet = [](const platform::AdapterAddress& entry) { return entry.address != 0; };
    return adapter && std::any_of(adapter->addresses.begin(), adapter->addresses.end(), isSet) ? 1 : 0;
}

std::string GetVirtualNicIndex() {
    const auto adapter = FindVirtualNic();
    if (!adapter) return {};
    LogDebug("Find velto nic card, index: %d\n", adapter->index);
    return std::to_string(adapter->index);
}

}  // namespace velto
