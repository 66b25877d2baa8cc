#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/Descriptor.h"
#include "platform/Errors.h"

namespace platform {

/// A raw ICMP socket. It receives every ICMP datagram for this host, with its IP header. Addresses are in network
/// order. One thread may send while another receives.
class RawSocket {
public:
    struct Datagram {
        /// What was stored of it: a datagram that is longer than the buffer is cut.
        std::size_t length = 0;
        in_addr_t sender = 0;
    };

    Error Open();
    void Close() { socket_ = Descriptor(); }

    /// From now on the caller writes the IP header.
    Error IncludeHeader();
    Error SetTimeToLive(int hops);
    Error SetSendTimeout(std::chrono::milliseconds timeout);
    Error SetReceiveTimeout(std::chrono::milliseconds timeout);
    Error BindToAnyAddress();

    /// The number of bytes sent. Sending and receiving give WSAETIMEDOUT when their time-out passes.
    Result<std::size_t> SendTo(std::span<const std::uint8_t> packet, in_addr_t destination);
    Result<Datagram> ReceiveFrom(std::span<std::uint8_t> buffer);

private:
    Descriptor socket_;
};

/// The source address that the host gives a UDP datagram, broadcasts included, for a destination. Sends nothing.
std::optional<in_addr_t> SourceAddressFor(in_addr_t destination, std::uint16_t port);

}  // namespace platform
