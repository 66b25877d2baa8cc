#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/Descriptor.h"
#include "platform/Errors.h"

/// IPv4 sockets for a worker thread that can afford to wait. Addresses are in network order, ports in host order.
/// A wait that runs out gives WSAETIMEDOUT.
namespace platform {

struct Received {
    std::size_t size = 0;  ///< 0 on a connection: the other side has closed it.
    in_addr_t sender = 0;  ///< Of a datagram.
};

/// A UDP socket that may also send to broadcast addresses; invalid when the system has none to give.
Descriptor OpenBroadcastSocket();
/// Multicast datagrams leave by the adapter that the routing table names, and go no further than its link.
Error SendTo(Handle socket, std::string_view datagram, in_addr_t address, std::uint16_t port);

/// One try at a TCP connection, on a socket of its own. The limit also holds for each Send on it.
Result<Descriptor> Connect(in_addr_t address, std::uint16_t port, std::chrono::milliseconds limit);
/// Raises no signal when the other side has gone.
Error Send(Handle socket, std::string_view bytes);

/// Limits each later Receive. The limit must be positive.
Error SetReceiveTimeout(Handle socket, std::chrono::milliseconds limit);
/// Takes one datagram, cut to the buffer's size, or the next bytes of a connection.
Result<Received> Receive(Handle socket, std::span<char> buffer);

}  // namespace platform
