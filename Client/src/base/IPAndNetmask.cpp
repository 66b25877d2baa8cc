#include "base/IPAndNetmask.h"

#include "base/Address.h"

namespace velto {

IPAndNetmask::IPAndNetmask(std::string_view ip, std::string_view netmask) {
    if (ip.empty() || netmask.empty()) return;
    ipText_ = ip;
    netmaskText_ = netmask;
    ip_ = Ipv4(InetAddrOfString(ipText_));
    netmask_ = Ipv4(InetAddrOfNetmask(*this));
}

in_addr_t InetAddrOfNetmask(const IPAndNetmask& record) {
    return InetAddrOfString(record.NetmaskText());
}

}  // namespace velto
