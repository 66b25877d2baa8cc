#include "platform/RawSocket.h"

#include <cerrno>

#include "platform/BlockingSockets.h"
#include "platform/linux/SocketCalls.h"

namespace platform {
namespace {

Error ErrorOf(ssize_t result) {
    if (result >= 0) return NO_ERROR;
    // The socket blocks, so these mean that a wait ended with nothing done.
    if (errno == EAGAIN || errno == EINTR) return WSAETIMEDOUT;
    return SocketErrorFromErrno(errno);
}

}  // namespace

Error RawSocket::Open() {
    const Handle handle = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (handle == kInvalidHandle) return SocketErrorFromErrno(errno);
    socket_ = Descriptor(handle);
    return NO_ERROR;
}

Error RawSocket::IncludeHeader() {
    return SetOption(socket_.Get(), IPPROTO_IP, IP_HDRINCL, 1);
}

Error RawSocket::SetTimeToLive(int hops) {
    return SetOption(socket_.Get(), IPPROTO_IP, IP_TTL, hops);
}

Error RawSocket::SetSendTimeout(std::chrono::milliseconds timeout) {
    return SetTimeout(socket_.Get(), SO_SNDTIMEO, timeout);
}

Error RawSocket::SetReceiveTimeout(std::chrono::milliseconds timeout) {
    return SetTimeout(socket_.Get(), SO_RCVTIMEO, timeout);
}

Error RawSocket::BindToAnyAddress() {
    SocketAddress any;
    return ErrorOf(bind(socket_.Get(), any.Get(), sizeof any));
}

Result<std::size_t> RawSocket::SendTo(std::span<const std::uint8_t> packet, in_addr_t destination) {
    SocketAddress to(destination);
    const ssize_t sent = sendto(socket_.Get(), packet.data(), packet.size(), MSG_NOSIGNAL, to.Get(), sizeof to);
    if (const Error error = ErrorOf(sent)) return {error};
    return {NO_ERROR, static_cast<std::size_t>(sent)};
}

Result<RawSocket::Datagram> RawSocket::ReceiveFrom(std::span<std::uint8_t> buffer) {
    SocketAddress from;
    socklen_t size = sizeof from;
    const ssize_t length = recvfrom(socket_.Get(), buffer.data(), buffer.size(), 0, from.Get(), &size);
    if (const Error error = ErrorOf(length)) return {error};
    return {NO_ERROR, {static_cast<std::size_t>(length), from.sin_addr.s_addr}};
}

std::optional<in_addr_t> SourceAddressFor(in_addr_t destination, std::uint16_t port) {
    const Descriptor probe = OpenBroadcastSocket();
    SocketAddress remote(destination, port);
    SocketAddress local;
    socklen_t size = sizeof local;
    if (!probe || connect(probe.Get(), remote.Get(), sizeof remote) != 0 ||
        getsockname(probe.Get(), local.Get(), &size) != 0) {
        return std::nullopt;
    }
    return local.sin_addr.s_addr;
}

}  // namespace platform
