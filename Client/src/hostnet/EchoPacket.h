#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/Ipv4.h"

/// ICMP echoes as they stand on a raw socket, from the first byte of the IP header.
namespace velto {

/// What ties a reply to its request.
struct EchoTag {
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;

    bool operator==(const EchoTag&) const = default;
};

struct EchoRequest {
    Ipv4 source;
    Ipv4 destination;
    std::uint8_t typeOfService = 0;
    std::uint8_t timeToLive = 0;
    bool dontFragment = false;
    EchoTag tag;
};

std::vector<std::uint8_t> BuildEchoRequest(const EchoRequest& request, std::string_view payload);

struct IcmpMessage {
    enum class Kind { Partial, EchoReply, HopsExceeded, ReassemblyTimeExceeded, Other };

    Kind kind = Kind::Partial;
    /// The words of its own header that hold the tag in an echo.
    EchoTag tag{};
    /// In the two kinds that report a time exceeded, the tag of the echo that they quote.
    EchoTag quotedTag{};
};

/// Takes any bytes.
IcmpMessage ReadIcmpMessage(std::span<const std::uint8_t> datagram);

}  // namespace velto
