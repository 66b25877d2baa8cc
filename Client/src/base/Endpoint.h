#pragma once

#include <ace/INET_Addr.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Ipv4.h"

/// An IPv4 address with a port. Make each here: one that ACE makes by itself is IPv6, or asks a resolver.
namespace velto {

ACE_INET_Addr MakeEndpoint(Ipv4 ip, std::uint16_t port);

/// Takes a dotted address, ":" and a port of 1 to 65535.
std::optional<ACE_INET_Addr> ParseEndpoint(std::string_view text);

inline Ipv4 IpOf(const ACE_INET_Addr& endpoint) {
    return Ipv4(htonl(endpoint.get_ip_address()));
}

/// "address:port"
std::string EndpointText(const ACE_INET_Addr& endpoint);

/// The low 16 bits of the text's decimal value.
std::uint16_t PortValue(std::string_view text);

struct HostAndPort {
    std::string host;
    std::string port;
};

/// The first two ":"-separated parts of a text, when both are there.
std::optional<HostAndPort> SplitHostAndPort(std::string_view text);

}  // namespace velto
