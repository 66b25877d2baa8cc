#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>

#include "platform/Errors.h"

namespace platform {

/// Makes sockets usable in this process.
Error WSAStartup();

/// The first IPv4 address of a host name or a dotted text, in network order. May block on the resolver.
std::optional<in_addr_t> GetHostByName(const std::string& name);
/// The host's own name; empty when it has none.
std::string GetHostName();

}  // namespace platform
