#include "platform/BlockingSockets.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace platform {
namespace {

/// On a blocking socket, "try again" and "in progress" both say that its time limit ran out.
Error LastError() {
    return errno == EAGAIN || errno == EINPROGRESS || errno == EALREADY ? WSAETIMEDOUT : SocketErrorFromErrno(errno);
}

/// Calls with a time limit are interrupted even by a stop and continue of the process.
template <class Call>
auto Uninterrupted(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR) result = call();
    return result;
}

sockaddr_in Endpoint(in_addr_t address, std::uint16_t port) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_addr.s_addr = address;
    endpoint.sin_port = htons(port);
    return endpoint;
}

Error SetTimeout(Handle socket, int option, std::chrono::milliseconds limit) {
    const timeval value{limit.count() / 1000, limit.count() % 1000 * 1000};
    return setsockopt(socket, SOL_SOCKET, option, &value, sizeof value) == 0 ? NO_ERROR : LastError();
}

}  // namespace

Descriptor OpenBroadcastSocket() {
    Descriptor opened(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    if (opened) setsockopt(opened.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    return opened;
}

Error SendTo(Handle socket, std::string_view datagram, in_addr_t address, std::uint16_t port) {
    const sockaddr_in to = Endpoint(address, port);
    const auto sent = Uninterrupted([&] {
        return sendto(socket, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    });
    return sent >= 0 ? NO_ERROR : LastError();
}

Result<Descriptor> Connect(in_addr_t address, std::uint16_t port, std::chrono::milliseconds limit) {
    Descriptor opened(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!opened) return {LastError()};
    if (const Error error = SetTimeout(opened.Get(), SO_SNDTIMEO, limit)) return {error};

    const sockaddr_in to = Endpoint(address, port);
    if (Uninterrupted([&] { return connect(opened.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to); }) != 0) {
        return {LastError()};
    }
    return {NO_ERROR, std::move(opened)};
}

Error Send(Handle socket, std::string_view bytes) {
    const auto sent = Uninterrupted([&] { return send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
    if (sent < 0) return LastError();
    return static_cast<std::size_t>(sent) == bytes.size() ? NO_ERROR : WSAETIMEDOUT;
}

Error SetReceiveTimeout(Handle socket, std::chrono::milliseconds limit) {
    return SetTimeout(socket, SO_RCVTIMEO, limit);
}

Result<Received> Receive(Handle socket, std::span<char> buffer) {
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    const auto size = Uninterrupted([&] {
        return recvfrom(socket, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
    });
    if (size < 0) return {LastError()};
    return {NO_ERROR, {static_cast<std::size_t>(size), from.sin_addr.s_addr}};
}

}  // namespace platform
