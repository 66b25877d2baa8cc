#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/Descriptor.h"
#include "platform/Errors.h"

/// What the calls on IPv4 sockets share.
namespace platform {

/// The address is in network order, the port in host order.
struct SocketAddress : sockaddr_in {
    explicit SocketAddress(in_addr_t address = INADDR_ANY, std::uint16_t port = 0)
        : sockaddr_in{AF_INET, htons(port), {address}, {}} {}

    sockaddr* Get() { return reinterpret_cast<sockaddr*>(this); }
};

template <class T>
Error SetOption(Handle socket, int level, int option, const T& value) {
    return setsockopt(socket, level, option, &value, sizeof value) == 0 ? NO_ERROR : SocketErrorFromErrno(errno);
}

/// For SO_SNDTIMEO and SO_RCVTIMEO.
inline Error SetTimeout(Handle socket, int option, std::chrono::milliseconds limit) {
    return SetOption(socket, SOL_SOCKET, option, timeval{limit.count() / 1000, limit.count() % 1000 * 1000});
}

}  // namespace platform
