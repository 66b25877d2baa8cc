#include "hostnet/TapModule.h"

#include <array>
#include <cstdio>

#include "base/Log.h"
#include "base/Text.h"
#include "base/Time.h"
#include "hostnet/NicSetup.h"
#include "hostnet/Win32ErrorText.h"

namespace velto {
namespace {

constexpr char kAdapterClassKey[] = R"(SYSTEM\CurrentControlSet\Control\Class\{4D36E972-E325-11CE-BFC1-08002BE10318})";
constexpr std::uint32_t kLeaseSeconds = 86400;
constexpr std::uint8_t kDhcpServerThirdOctet = 254;
constexpr auto kNicDownTime = 1000ms;
constexpr auto kFallbackDelay = 2000ms;

platform::AdapterAddress ValuesOf(const IPAndNetmask& address) {
    return {address.IP().Value(), address.Netmask().Value()};
}

Ipv4 DhcpServerOf(Ipv4 address) {
    std::array<std::uint8_t, 4> octets{};
    address.ToBytes(octets.data());
    octets[2] = kDhcpServerThirdOctet;
    return Ipv4::FromBytes(octets.data());
}

void RestartNic(int index) {
    SetNicAdminStatus(index, false);
    platform::Sleep(kNicDownTime);
    SetNicAdminStatus(index, true);
}

void FlushArpCache(int index, const std::string& instanceId) {
    if (index == kUnknownIndex) return;
    if (const platform::Error error = platform::FlushIpNetTable(index)) {
        LogDebug("NOTE: FlushIpNetTable failed on interface [%u] %s (status=%u) : %s", index, instanceId.c_str(), error,
                 Win32ErrorText(error).c_str());
    } else {
        LogDebug("Successful ARP Flush on interface [%u] %s", index, instanceId.c_str());
    }
}

}  // namespace

const char* FindConnectionName(const ConnectionList& connections, const std::string& instanceId) {
    for (const auto& connection : connections) {
        if (connection.instanceId == instanceId) return connection.name.c_str();
    }
    return nullptr;
}

std::vector<std::string> TapModule::FindTapAdapters(const std::string& componentId) const {
    const auto adapters = driver_.EnumAdapterClass();
    if (!adapters) std::fprintf(stderr, "Error opening registry key(1): %s\n", kAdapterClassKey);
    std::vector<std::string> instanceIds;
    for (const auto& adapter : adapters.value) {
        if (adapter.ComponentId == componentId) instanceIds.push_back(adapter.NetCfgInstanceId);
    }
    return instanceIds;
}

int TapModule::GetTapAdapterIndex(const std::string& instanceId) const {
    const std::string name = R"(\DEVICE\TCPIP_)" + instanceId;
    const auto index = driver_.GetAdapterIndex(name);
    if (index) return index.value;
    std::fprintf(stderr, "NOTE: could not get adapter index for %s, status=%u\n", name.c_str(), index.error);
    return kUnknownIndex;
}

void TapModule::RunNetshStaticAddress(const IPAndNetmask& address) const {
    const auto ip = Ipv4::Parse(address.IPText());
    const auto mask = Ipv4::Parse(address.NetmaskText());
    if (!ip || !mask) {
        LogDebug("Static address not set: the IP or the netmask is not a dotted IPv4 address\n");
    } else if (const auto error =
                   driver_.SetStaticAddress(platform::kVirtualAdapterName, {ip->Value(), mask->Value()})) {
        LogDebug("Static address not set: %s (code=%u)\n", Win32ErrorText(error).c_str(), error);
    }
}

bool TapModule::TapDhcpRenew(int index) const {
    LogDebug("Now in dhcp_renew 0\n");
    if (index == kUnknownIndex) return false;
    LogDebug("Now in dhcp_renew 1\n");
    const auto adapter = GetAdapterIndexMap(index);
    if (!adapter) return false;
    LogDebug("Now in dhcp_renew 2\n");
    if (const platform::Error error = driver_.IpRenewAddress(*adapter)) {
        LogDebug("WARNING: Failed to renew DHCP IP address lease on TAP-Win32 adapter: %s (code=%u)\n",
                 Win32ErrorText(error).c_str(), error);
        return false;
    }
    LogDebug("TAP: DHCP address renewal succeeded\n");
    return true;
}

platform::Handle TapModule::TapOpenDevice(const std::string& instanceId, const char* connectionName,
                                          const IPAndNetmask& address, bool isStatic) {
    std::array<char, 256> path{};
    FormatBounded(path.data(), path.size(), R"(\\.\Global\%s.tap)", instanceId.c_str());
    const auto device = driver_.CreateFile(path.data());
    if (!device) {
        LogDebug("CreateFile failed on TAP device: %s\n", path.data());
        return platform::kInvalidHandle;
    }
    std::printf("TAP-WIN32 device [%s] opened: %s\n", OrEmpty(connectionName), path.data());
    if (const auto mtu = driver_.GetMtu()) LogDebug("TAP-Win32 MTU=%d\n", static_cast<int>(mtu.value));

    if (isStatic) {
        ConnectMedia(device.value);
    } else {
        AddressByDhcp(device.value, instanceId, address);
    }
    return device.value;
}

void TapModule::AddressByDhcp(platform::Handle device, const std::string& instanceId, const IPAndNetmask& address) {
    const Ipv4 server = DhcpServerOf(address.IP());
    if (driver_.ConfigDhcpMasq({ValuesOf(address), server.Value(), kLeaseSeconds}) != platform::NO_ERROR) {
        LogDebug("ERROR: The TAP-Win32 driver rejected a DeviceIoControl call to set TAP_IOCTL_CONFIG_DHCP_MASQ mode");
    }
    const int index = GetTapAdapterIndex(instanceId);
    WriteDhcpRegistryValues(index, address.IPText(), address.NetmaskText(), server.Text());
    RestartNic(index);
    ConnectMedia(device);
    FlushArpCache(index, instanceId);
    if (TapDhcpRenew(index)) return;

    platform::Sleep(kFallbackDelay);
    DeleteTempAddresses(index);
    AddTemporaryAddress(index, instanceId, address);
}

void TapModule::ConnectMedia(platform::Handle device) {
    if (driver_.SetMediaStatus(device, true) != platform::NO_ERROR) {
        LogDebug("WARNING: The TAP-Win32 driver rejected a TAP_IOCTL_SET_MEDIA_STATUS DeviceIoControl call.\n");
    }
}

void TapModule::AddTemporaryAddress(int index, const std::string& instanceId, const IPAndNetmask& address) {
    const char* ip = address.IPText().c_str();
    const char* mask = address.NetmaskText().c_str();
    const auto added = platform::AddIPAddress(ValuesOf(address), index);
    if (!added) {
        LogDebug("ERROR: AddIPAddress %s/%s failed on interface %s, index=%d, status=%u:%s\n", ip, mask,
                 instanceId.c_str(), index, added.error, Win32ErrorText(added.error).c_str());
        return;
    }
    LogDebug("Succeeded in adding a temporary IP/netmask of %s/%s to interface %s using the Win32 IP Helper API\n", ip,
             mask, instanceId.c_str());
    temporaryAddress_ = added.value;
}

void TapModule::DeleteTemporaryAddress() {
    const auto context = std::exchange(temporaryAddress_, std::nullopt);
    if (!context) return;
    if (const platform::Error error = platform::DeleteIPAddress(*context)) {
        LogDebug("Warning: DeleteIPAddress[%u] failed on TAP-Win32 adapter, status=%u\n", context->index, error);
    }
}

void TapModule::TapCloseDevice(platform::Handle device) {
    DeleteTemporaryAddress();
    if (device == platform::kInvalidHandle) return;
    LogDebug("Attempting CancelIO on TAP-Win32 adapter\n");
    if (!platform::CancelIo(device)) LogDebug("Warning: CancelIO failed on TAP-Win32 adapter\n");
    LogDebug("Attempting CloseHandle on TAP-Win32 adapter\n");
    if (!platform::CloseHandle(device)) LogDebug("Warning: CloseHandle failed on TAP-Win32 adapter\n");
}

}  // namespace velto
