#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <string>

/// Conversions between IPv4 texts and values that are as lenient as the C library. Texts from peers go through
/// Ipv4::Parse instead.
namespace velto {

/// The buffer, or null with errno set when the family is not AF_INET or the text does not fit.
const char* FormatIPv4(int family, const void* address, char* buffer, std::size_t size);

/// In network order; INADDR_NONE when the text is not an address.
in_addr_t InetAddrOfString(const std::string& text);
/// Shortened forms such as "10.1" pass; "255.255.255.255" does not.
bool IsDottedIPv4(const char* text);

/// A name that does not begin with a letter comes back as it is; one that cannot be resolved gives "0.0.0.0".
std::string ResolveHostToDotted(const std::string& name);
/// An address comes back as it is; a name that cannot be resolved gives the empty text.
std::string ResolveHostToDottedCString(const std::string& name);

}  // namespace velto
