#include "hostnet/CRouteCommand.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "base/Address.h"
#include "base/Ipv4.h"
#include "base/Log.h"
#include "base/ProcessWide.h"
#include "base/Text.h"
#include "hostnet/AdapterQueries.h"

namespace velto {
namespace {

using Row = platform::MIB_IPFORWARDROW;
using Table = std::vector<Row>;

constexpr std::uint32_t kMetricLimit = 9999;

/// The host's default route while a redirect keeps it out of the table.
class SavedDefaultRoute {
public:
    std::optional<Row> Get() {
        const std::lock_guard guard(lock_);
        return row_;
    }

    /// False when the row stays in the way. While one row is saved no second one is taken, for it could never be put
    /// back; a new row wins over it all the same.
    bool TakeOutOfTable(const Row& row) {
        const std::lock_guard guard(lock_);
        if (row_) return true;
        LogDebug("Deleting default gateway\n");
        if (platform::DeleteIpForwardEntry(row) != platform::NO_ERROR) {
            LogDebug("Could not delete old gateway\n");
            return false;
        }
        LogDebug("Delete default gateway successfully\n");
        row_ = row;
        return true;
    }

    void PutBack() {
        const std::lock_guard guard(lock_);
        if (!row_) return;
        LogDebug("Restore the iriginal default gateway\n");
        const platform::Error error = platform::CreateIpForwardEntry(*row_);
        if (error == platform::NO_ERROR || error == platform::ERROR_OBJECT_ALREADY_EXISTS) {
            LogDebug("Restore the iriginal default gateway successfully\n");
        } else {
            LogDebug("Failed to restore the iriginal default gateway\n");
        }
        row_.reset();
    }

private:
    std::mutex lock_;
    std::optional<Row> row_;
};

/// The first row of the least metric among those that pass the test.
template <class Test>
const Row* ChooseRow(const Table& table, Test passes) {
    const Row* best = nullptr;
    for (const Row& row : table) {
        if (passes(row) && row.metric1 < (best != nullptr ? best->metric1 : kMetricLimit)) best = &row;
    }
    return best;
}

const Row* ChooseRow(const Table& table, in_addr_t destination, in_addr_t mask) {
    return ChooseRow(table, [&](const Row& row) { return row.destination == destination && row.mask == mask; });
}

/// The source address and the on-link mark belong to a next hop, so a row takes them only from a default route that
/// has the same one.
void InheritFromDefaultRoute(Row& row, const Table& table) {
    const Row* pattern = ChooseRow(table, [&](const Row& other) {
        return other.destination == 0 && other.nextHop == row.nextHop && other.interfaceIndex == row.interfaceIndex;
    });
    if (pattern == nullptr) return;
    row.source = pattern->source;
    row.onLink = pattern->onLink;
}

/// A host route for a loopback address would take that address off the host.
bool NeedsHostRoute(const std::string& text) {
    const auto address = Ipv4::Parse(text);
    return address && !address->IsZero() && ntohl(address->Value()) >> 24 != IN_LOOPBACKNET && !IsOnLocalSubnet(text);
}

}  // namespace

CRouteCommand::CRouteCommand(const char* destination, const char* mask, const char* gateway) {
    if (destination == nullptr || mask == nullptr || gateway == nullptr) {
        LogAlways("Invalid parameter to constructor of CRouteCommand class!\n");
        return;
    }
    destination_ = destination;
    mask_ = mask;
    gateway_ = gateway;
    if (IsDefaultRoute()) CollectDnsServers();
}

void CRouteCommand::Modify() {
    LogDebug("Now modify routing table: %s %s ==> %s\n", destination_.c_str(), mask_.c_str(), gateway_.c_str());
    std::string gateway;
    std::string index;
    if (getRoutingInfo(destination_, mask_, gateway, index) != 0) {
        LogAlways("getRoutingInfo failed!\n");
        return;
    }
    LogDebug("Get gateway for: %s(%s), result: %s, NIC index: %s\n", destination_.c_str(), mask_.c_str(),
             gateway.c_str(), index.c_str());
    if (gateway == gateway_) return RouteKeptAddresses();

    if (IsVirtualNicAddressed() == 0) {
        LogDebug("Velto virtual NIC card has not got IP address, can not set routing table now!\n");
        // An adapter that loses its address loses its rows, and the host must not wait for it without a default route.
        if (IsDefaultRoute()) ProcessWide<SavedDefaultRoute>().PutBack();
        return;
    }
    RememberPriorRoute(gateway, index);
    RouteKeptAddresses();
    SetGateway(destination_, mask_, gateway_, GetVirtualNicIndex().c_str());
}

void CRouteCommand::RememberPriorRoute(std::string gateway, std::string interfaceIndex) {
    // A redirect of only the lower part of all addresses has no row of its own to replace.
    if (gateway.empty() && IsDefaultRoute() && mask_ != kDefaultDestination) {
        getRoutingInfo(kDefaultDestination, kDefaultDestination, gateway, interfaceIndex);
    }
    // When our row was deleted, nothing is found, and the route that it replaced is still the prior one.
    if (gateway.empty()) return;
    priorGateway_ = std::move(gateway);
    priorInterfaceIndex_ = std::move(interfaceIndex);
}

void CRouteCommand::RouteKeptAddresses() {
    if (keptAddresses_.empty() || priorGateway_.empty()) return;
    const Table table = platform::GetIpForwardTable().value;
    const in_addr_t nextHop = InetAddrOfString(priorGateway_);
    for (const auto& [address, count] : keptAddresses_) {
        const auto keepsIt = [nextHop, host = InetAddrOfString(address)](const Row& row) {
            return row.destination == host && row.mask == INADDR_BROADCAST && row.nextHop == nextHop;
        };
        if (std::none_of(table.begin(), table.end(), keepsIt)) {
            SetGateway(address, kHostMask, priorGateway_, priorInterfaceIndex_.c_str());
        }
    }
}

void CRouteCommand::Restore() {
    DeleteRoute(destination_, mask_);
    if (!IsDefaultRoute()) return;
    ProcessWide<SavedDefaultRoute>().PutBack();
    for (const auto& [address, count] : keptAddresses_) DeleteRoute(address, kHostMask);
}

void CRouteCommand::KeepAddress(const std::string& address) {
    if (NeedsHostRoute(address) && ++keptAddresses_[address] == 1) RouteKeptAddresses();
}

void CRouteCommand::ReleaseAddress(const std::string& address) {
    const auto kept = keptAddresses_.find(address);
    if (kept == keptAddresses_.end() || IsOnLocalSubnet(address) || --kept->second > 0) return;
    DeleteRoute(address, kHostMask);
    keptAddresses_.erase(kept);
}

void CRouteCommand::CollectDnsServers() {
    keptAddresses_.clear();
    const auto servers = platform::GetNetworkParams();
    if (!servers) LogDebug("Call to GetNetworkParams failed. Return Value: %08x\n", servers.error);
    for (const in_addr_t server : servers.value) {
        const std::string address = Ipv4(server).Text();
        if (NeedsHostRoute(address)) keptAddresses_[address] = 1;
    }
}

void CRouteCommand::SetGateway(const std::string& destination, const std::string& mask, const std::string& gateway,
                               const char* interfaceIndex) {
    if (destination.empty() || mask.empty() || gateway.empty()) return;
    LogDebug("Set routing entry: %s(%s) ==> %s\n", destination.c_str(), mask.c_str(), gateway.c_str());
    auto [error, table] = platform::GetIpForwardTable();
    if (error != platform::NO_ERROR) {
        LogAlways("getIpForwardTable failed with error: %d\n", error);
        return;
    }
    auto& savedDefault = ProcessWide<SavedDefaultRoute>();
    const auto saved = savedDefault.Get();
    if (saved) table.push_back(*saved);

    Row row{InetAddrOfString(destination), InetAddrOfString(mask), InetAddrOfString(gateway)};
    const Row* match = ChooseRow(table, row.destination, row.mask);
    const Row* pattern =
        match != nullptr ? match : ChooseRow(table, [](const Row& any) { return any.destination == 0; });
    if (pattern == nullptr) {
        LogDebug("Impossible thing happened, no match routing entry and not default routing entry!\n");
        return;
    }
    const bool redirectsDefault = destination == kDefaultDestination;
    // The row is kept only once it is out of the table, but the line is written where it is first seen.
    if (redirectsDefault && match != nullptr && !saved) LogDebug("Save the old default route entry successfully.\n");
    if (IsNullOrEmpty(interfaceIndex)) {
        row.interfaceIndex = pattern->interfaceIndex;
        LogDebug(
            "Illegal InterfaceIndex parameter when calling  CRouteCommand::SetGateway, result may not be correct!\n");
    } else {
        row.interfaceIndex = DecimalValue(interfaceIndex);
        LogDebug("New interface: %d\n", row.interfaceIndex);
    }
    InheritFromDefaultRoute(row, table);

    if (redirectsDefault && match != nullptr && !savedDefault.TakeOutOfTable(*match)) return;
    if (!WriteRow(row) && redirectsDefault) savedDefault.PutBack();
}

bool CRouteCommand::WriteRow(const Row& row) {
    // An earlier row of ours may still be there, with another next hop or behind a newer row.
    EraseRow(row.destination, row.mask);
    const platform::Error error = platform::CreateIpForwardEntry(row);
    if (error == platform::NO_ERROR) {
        writtenRows_[{row.destination, row.mask}] = row;
        LogDebug("Gateway changed successfully\n");
    } else if (error == platform::ERROR_INVALID_PARAMETER) {
        LogAlways("CreateIpForwardEntry failed with error Invalid parameter.\n");
    } else {
        LogAlways("CreateIpForwardEntry failed with Error: %d\n", error);
    }
    return error == platform::NO_ERROR;
}

void CRouteCommand::DeleteRoute(const std::string& destination, const std::string& mask) {
    if (destination.empty() || mask.empty()) return;
    LogDebug("Delete routing entry: %s(%s)\n", destination.c_str(), mask.c_str());
    EraseRow(InetAddrOfString(destination), InetAddrOfString(mask));
}

void CRouteCommand::EraseRow(in_addr_t destination, in_addr_t mask) {
    const auto written = writtenRows_.find({destination, mask});
    if (written == writtenRows_.end()) return;
    const platform::Error error = platform::DeleteIpForwardEntry(written->second);
    if (error == platform::NO_ERROR || error == platform::ERROR_NOT_FOUND) {
        writtenRows_.erase(written);
    } else {
        LogAlways("Could not delete old gateway\n");
    }
}

int CRouteCommand::getRoutingInfo(const std::string& destination, const std::string& mask, std::string& gateway,
                                  std::string& interfaceIndex) {
    gateway.clear();
    interfaceIndex.clear();
    if (destination.empty() || mask.empty()) {
        LogDebug("Illegal parameters to CRouteCommand::getRoutingInfo!\n");
        return -1;
    }
    LogDebug("Get routing entry: %s(%s)\n", destination.c_str(), mask.c_str());
    const auto table = platform::GetIpForwardTable();
    if (!table) {
        LogAlways("\tGetIpForwardTable failed.\n");
        return -1;
    }
    if (const Row* row = ChooseRow(table.value, InetAddrOfString(destination), InetAddrOfString(mask))) {
        gateway = Ipv4(row->nextHop).Text();
        interfaceIndex = std::to_string(row->interfaceIndex);
    }
    return 0;
}

}  // namespace velto
