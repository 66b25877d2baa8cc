#pragma once

#include <optional>
#include <string>

#include "platform/Addressing.h"

/// The steps of setting up an adapter that need only its index. Each reports its own failures and copes with
/// kUnknownIndex.
namespace velto {

inline constexpr int kUnknownIndex = -1;

std::optional<platform::AdapterInfo> GetAdapterInfoByIndex(int index);
/// The adapter's name; empty when there is no such adapter.
std::string GetAdapterGuidByIndex(int index);
std::optional<platform::IP_ADAPTER_INDEX_MAP> GetAdapterIndexMap(int index);

void SetNicAdminStatus(int index, bool up);
/// Deletes every address of the adapter.
void DeleteTempAddresses(int index);

/// Notes a lease under the adapter's TCP/IP key.
void WriteDhcpRegistryValues(int index, const std::string& ip, const std::string& mask, const std::string& server);
void WriteRegistryString(const std::string& keyPath, const std::string& name, const std::string& text);

/// Cuts the text to the buffer and always ends it with a NUL. Gives the count of characters stored.
[[gnu::format(printf, 3, 4)]] int FormatBounded(char* buffer, std::size_t size, const char* format, ...);

}  // namespace velto
