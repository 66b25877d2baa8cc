#include "hostnet/NicSetup.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "base/Ipv4.h"
#include "base/Log.h"
#include "hostnet/Win32ErrorText.h"
#include "platform/Registry.h"

namespace velto {
namespace {

constexpr char kInterfacesKey[] = R"(SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\Interfaces\)";

template <class Entry>
std::optional<Entry> EntryWithIndex(const std::vector<Entry>& entries, int index) {
    for (const Entry& entry : entries) {
        if (entry.index == index) return entry;
    }
    return std::nullopt;
}

}  // namespace

std::optional<platform::AdapterInfo> GetAdapterInfoByIndex(int index) {
    const auto adapters = platform::GetAdaptersInfo();
    if (!adapters) std::fprintf(stderr, "GetAdaptersInfo #2 failed (status=%u)\n", adapters.error);
    return EntryWithIndex(adapters.value, index);
}

std::string GetAdapterGuidByIndex(int index) {
    const auto adapter = GetAdapterInfoByIndex(index);
    return adapter ? adapter->name : "";
}

std::optional<platform::IP_ADAPTER_INDEX_MAP> GetAdapterIndexMap(int index) {
    const auto table = platform::GetInterfaceInfo();
    if (!table)
        LogDebug("GetInterfaceInfo #2 failed (status=%u) : %s", table.error, Win32ErrorText(table.error).c_str());
    return EntryWithIndex(table.value, index);
}

void SetNicAdminStatus(int index, bool up) {
    auto row = platform::GetIfEntry(index);
    if (!row) {
        LogDebug("GetIfEntry error in \"setupMAC\"\n");
        return;
    }
    row.value.adminStatus = up ? platform::AdminStatus::Up : platform::AdminStatus::Down;
    if (platform::SetIfEntry(row.value) != platform::NO_ERROR) LogDebug("Failed to enable/disable NIC card!\n");
}

void DeleteTempAddresses(int index) {
    const auto adapter = GetAdapterInfoByIndex(index);
    if (!adapter) return;
    for (const platform::AdapterAddress& address : adapter->addresses) {
        const std::string ip = Ipv4(address.address).Text();
        const std::string mask = Ipv4(address.mask).Text();
        if (const platform::Error error = platform::DeleteIPAddress({index, address})) {
            std::fprintf(stderr, "NOTE: could not delete previously set dynamic IP/netmask: %s/%s (status=%u)\n",
                         ip.c_str(), mask.c_str(), error);
        } else {
            std::printf("Successfully deleted previously set dynamic IP/netmask: %s/%s\n", ip.c_str(), mask.c_str());
        }
    }
}

void WriteDhcpRegistryValues(int index, const std::string& ip, const std::string& mask, const std::string& server) {
    if (index == kUnknownIndex || ip.empty() || mask.empty() || server.empty()) return;
    const std::string name = GetAdapterGuidByIndex(index);
    if (name.empty()) return;
    const std::string key = kInterfacesKey + name;
    WriteRegistryString(key, "DhcpIPAddress", ip);
    WriteRegistryString(key, "DhcpSubnetMask", mask);
    WriteRegistryString(key, "DhcpServer", server);
}

void WriteRegistryString(const std::string& keyPath, const std::string& name, const std::string& text) {
    if (keyPath.empty() || name.empty() || text.empty()) return;
    LogDebug("Now write registry value for: %s, %s, %s\n", keyPath.c_str(), name.c_str(), text.c_str());
    if (const auto key = platform::RegCreateKeyEx(keyPath)) platform::RegSetValueEx(key.value, name, text);
}

int FormatBounded(char* buffer, std::size_t size, const char* format, ...) {
    if (size == 0) return 0;
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    buffer[size - 1] = '\0';
    return std::clamp(length, 0, static_cast<int>(size - 1));
}

}  // namespace velto
