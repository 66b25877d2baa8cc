#include "base/Address.h"

#include <ace/OS_NS_arpa_inet.h>

#include <cctype>
#include <cerrno>

#include "base/Text.h"
#include "platform/Sockets.h"

namespace velto {
namespace {

constexpr char kUnsetAddress[] = "0.0.0.0";

std::string LookUp(const std::string& name, const char* whenUnknown) {
    const auto address = platform::GetHostByName(name);
    char text[INET_ADDRSTRLEN];
    return address ? FormatIPv4(AF_INET, &*address, text, sizeof text) : whenUnknown;
}

}  // namespace

const char* FormatIPv4(int family, const void* address, char* buffer, std::size_t size) {
    if (family != AF_INET) {
        errno = ENOTSUP;
        return nullptr;
    }
    return ACE_OS::inet_ntop(AF_INET, address, buffer, size);
}

in_addr_t InetAddrOfString(const std::string& text) {
    return inet_addr(text.c_str());
}

bool IsDottedIPv4(const char* text) {
    return !IsNullOrEmpty(text) && inet_addr(text) != INADDR_NONE;
}

std::string ResolveHostToDotted(const std::string& name) {
    if (name.empty()) return kUnsetAddress;
    if (std::isalpha(static_cast<unsigned char>(name.front())) == 0) return name;
    return LookUp(name, kUnsetAddress);
}

std::string ResolveHostToDottedCString(const std::string& name) {
    if (name.empty() || IsDottedIPv4(name.c_str())) return name;
    return LookUp(name, "");
}

}  // namespace velto
