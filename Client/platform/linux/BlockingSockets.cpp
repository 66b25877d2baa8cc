#include "platform/BlockingSockets.h"

#include <cerrno>

#include "platform/linux/SocketCalls.h"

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

}  // namespace

Descriptor OpenBroadcastSocket() {
    Descriptor opened(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (opened) SetOption(opened.Get(), SOL_SOCKET, SO_BROADCAST, 1);
    return opened;
}

Error SendTo(Handle socket, std::string_view datagram, in_addr_t address, std::uint16_t port) {
    SocketAddress to(address, port);
    const auto sent =
        Uninterrupted([&] { return sendto(socket, datagram.data(), datagram.size(), 0, to.Get(), sizeof to); });
    return sent >= 0 ? NO_ERROR : LastError();
}

Result<Descriptor> Connect(in_addr_t address, std::uint16_t port, std::chrono::milliseconds limit) {
    Descriptor opened(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!opened) return {LastError()};
    if (const Error error = SetTimeout(opened.Get(), SO_SNDTIMEO, limit)) return {error};

    SocketAddress to(address, port);
    if (Uninterrupted([&] { return connect(opened.Get(), to.Get(), sizeof to); }) != 0) {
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
    SocketAddress from;
    socklen_t fromSize = sizeof from;
    const auto size =
        Uninterrupted([&] { return recvfrom(socket, buffer.data(), buffer.size(), 0, from.Get(), &fromSize); });
    if (size < 0) return {LastError()};
    return {NO_ERROR, {static_cast<std::size_t>(size), from.sin_addr.s_addr}};
}

}  // namespace platform
