#pragma once

#include <string>
#include <string_view>

#include "base/Ipv4.h"

namespace velto {

/// A virtual address and its netmask as the server worded them, with their values read once.
class IPAndNetmask {
public:
    IPAndNetmask() = default;
    /// When either text is empty, both are "0.0.0.0".
    IPAndNetmask(std::string_view ip, std::string_view netmask);

    const std::string& IPText() const { return ipText_; }
    const std::string& NetmaskText() const { return netmaskText_; }

    /// All ones when the text is not an address.
    Ipv4 IP() const { return ip_; }
    Ipv4 Netmask() const { return netmask_; }
    bool HasValidIP() const { return ip_.Value() != INADDR_NONE; }

    /// Whether the address lies in the virtual subnet. Before the first login every address does.
    bool Contains(Ipv4 address) const { return ip_.SharesSubnet(address, netmask_); }
    /// Whether the address can only be reached through the virtual adapter, so that no message may use it.
    bool IsVirtual(Ipv4 address) const { return !netmask_.IsZero() && Contains(address); }

    bool operator==(const IPAndNetmask&) const = default;

private:
    std::string ipText_ = "0.0.0.0";
    std::string netmaskText_ = "0.0.0.0";
    Ipv4 ip_;
    Ipv4 netmask_;
};

/// In network order; INADDR_NONE when the text is not an address.
in_addr_t InetAddrOfNetmask(const IPAndNetmask& record);

}  // namespace velto
