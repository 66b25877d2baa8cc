#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/IPAndNetmask.h"
#include "platform/TapDriver.h"

namespace velto {

using ConnectionList = std::vector<platform::NetworkConnection>;

/// Null when no connection has that instance id.
const char* FindConnectionName(const ConnectionList& connections, const std::string& instanceId);

/// Finds, opens and addresses one virtual adapter. Every client has a module of its own, and so an adapter and a
/// temporary address of its own.
class TapModule {
public:
    /// The instance ids of the adapters with exactly this component id.
    std::vector<std::string> FindTapAdapters(const std::string& componentId) const;
    ConnectionList GetNetworkConnections() const { return driver_.EnumConnections(); }
    int GetTapAdapterIndex(const std::string& instanceId) const;

    /// Sets nothing unless both texts are plain dotted addresses.
    void RunNetshStaticAddress(const IPAndNetmask& address) const;
    bool TapDhcpRenew(int index) const;

    /// The device, or the invalid handle. It stays open whether or not it could be addressed. Without the static flag
    /// this blocks for a second, and for two more when the lease cannot be had.
    platform::Handle TapOpenDevice(const std::string& instanceId, const char* connectionName,
                                   const IPAndNetmask& address, bool isStatic);
    void TapCloseDevice(platform::Handle device);

private:
    void AddressByDhcp(platform::Handle device, const std::string& instanceId, const IPAndNetmask& address);
    void ConnectMedia(platform::Handle device);
    void AddTemporaryAddress(int index, const std::string& instanceId, const IPAndNetmask& address);
    void DeleteTemporaryAddress();

    platform::TapDriver driver_;
    std::optional<platform::AddressContext> temporaryAddress_;
};

}  // namespace velto
