#include "platform/Sockets.h"

#include <netdb.h>
#include <unistd.h>

#include <array>

namespace platform {

Error WSAStartup() {
    // The kernel's sockets need no start.
    return NO_ERROR;
}

std::optional<in_addr_t> GetHostByName(const std::string& name) {
    addrinfo wish{};
    wish.ai_family = AF_INET;
    wish.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &wish, &found) != 0) return std::nullopt;
    const in_addr_t address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return address;
}

std::string GetHostName() {
    std::array<char, 512> name{};
    return gethostname(name.data(), name.size() - 1) == 0 ? name.data() : "";
}

}  // namespace platform
