#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Adapters.h"

/// Questions about the host's own addresses. A text is dotted, or empty when there is no answer.
namespace velto {

/// The addresses of every adapter whose description does not contain the virtual one's name. Nothing, and a line in
/// the log, when the system does not tell.
std::optional<std::vector<platform::AdapterAddress>> ReadPhysicalAddresses(const std::string& virtualName);

std::string GetFirstGatewayAddress(const std::vector<platform::AdapterInfo>& adapters);
/// The first own address whose subnet holds the given one; for an empty text, the first own address of all.
std::string GetAdapterIPInSubnet(const std::vector<platform::AdapterInfo>& adapters, const std::string& address);

/// The own address on the first gateway's subnet, and that gateway when asked for: in network order, INADDR_NONE for
/// one that there is not. When the adapters cannot be read the result is 0 and the gateway is left alone.
in_addr_t GetLocalAddressAndGateway(in_addr_t* gateway);

}  // namespace velto
