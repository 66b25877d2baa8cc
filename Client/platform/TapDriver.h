#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Addressing.h"
#include "platform/Descriptor.h"

namespace platform {

struct AdapterClassEntry {
    std::string ComponentId;
    std::string NetCfgInstanceId;
};

struct NetworkConnection {
    std::string name;
    std::string instanceId;
};

/// The lease that the driver hands out in the name of a DHCP server. Addresses are in network order.
struct DhcpMasquerade {
    AdapterAddress address;
    in_addr_t server = 0;
    std::uint32_t leaseSeconds = 0;
};

/// The driver of one virtual adapter, which no other driver object sees. Nothing has to be installed: the adapter
/// comes with the object, switched on but disconnected and without an address. It goes when its device is closed, or
/// with the object when that was never opened.
class TapDriver {
public:
    TapDriver();

    /// The adapter; none on a system without virtual adapters.
    Result<std::vector<AdapterClassEntry>> EnumAdapterClass() const;
    std::vector<NetworkConnection> EnumConnections() const;
    /// The name is "\DEVICE\TCPIP_" and the instance id.
    Result<int> GetAdapterIndex(std::string_view name) const;

    /// Stands in for the system's address command.
    Error SetStaticAddress(std::string_view connectionName, const AdapterAddress& address) const;

    /// The path is "\\.\Global\", the instance id and ".tap". The device can be opened once. The handle is the
    /// caller's; it never blocks, is not inherited, and carries one whole Ethernet frame in each read and write.
    Result<Handle> CreateFile(std::string_view path);

    Result<std::uint32_t> GetMtu() const;
    /// TAP_IOCTL_SET_MEDIA_STATUS. Connecting an adapter that is on waits, 2 s at most, until it carries frames.
    Error SetMediaStatus(Handle device, bool connected);
    /// TAP_IOCTL_CONFIG_DHCP_MASQ. A lease whose server would be the adapter itself is refused.
    Error ConfigDhcpMasq(const DhcpMasquerade& lease);

    /// Takes the driver's lease, which then lasts as long as the adapter. That needs the adapter on and connected.
    Error IpRenewAddress(const IP_ADAPTER_INDEX_MAP& adapter) const;

private:
    Error MakeInterface();

    Descriptor device_;
    Error driverError_ = NO_ERROR;
    Error interfaceError_ = NO_ERROR;
    std::string instanceId_;
    int index_ = 0;
    bool connected_ = false;
    std::optional<DhcpMasquerade> lease_;
};

/// A device keeps no request in the system, so this only fails for a handle that is not open.
bool CancelIo(Handle device);

}  // namespace platform
