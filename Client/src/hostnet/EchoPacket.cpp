#include "hostnet/EchoPacket.h"

#include <algorithm>
#include <cstring>

#include "base/Checksum.h"

namespace velto {
namespace {

constexpr std::size_t kIpHeaderSize = 20;
constexpr std::size_t kIcmpHeaderSize = 8;
constexpr std::uint16_t kIdentification = 4321;
constexpr std::uint16_t kDontFragment = 0x4000;

constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kTimeExceeded = 11;
constexpr std::uint8_t kInReassembly = 1;

void PutBigEndian(std::uint8_t* at, std::uint16_t word) {
    at[0] = word >> 8;
    at[1] = word & 0xFF;
}

void PutChecksum(std::uint8_t* at, std::span<const std::uint8_t> covered) {
    const std::uint16_t checksum = InternetChecksum(covered.data(), covered.size());
    std::memcpy(at, &checksum, sizeof checksum);
}

// Only this host reads the tag, and it travels with the low byte first.
void PutTag(std::span<std::uint8_t> icmp, EchoTag tag) {
    icmp[4] = tag.identifier & 0xFF;
    icmp[5] = tag.identifier >> 8;
    icmp[6] = tag.sequence & 0xFF;
    icmp[7] = tag.sequence >> 8;
}

EchoTag TagOf(std::span<const std::uint8_t> icmp) {
    return {static_cast<std::uint16_t>(icmp[4] | icmp[5] << 8), static_cast<std::uint16_t>(icmp[6] | icmp[7] << 8)};
}

}  // namespace

std::vector<std::uint8_t> BuildEchoRequest(const EchoRequest& request, std::string_view payload) {
    std::vector<std::uint8_t> packet(kIpHeaderSize + kIcmpHeaderSize + payload.size());

    const auto icmp = std::span(packet).subspan(kIpHeaderSize);
    icmp[0] = kEchoRequest;
    PutTag(icmp, request.tag);
    std::copy(payload.begin(), payload.end(), icmp.begin() + kIcmpHeaderSize);
    PutChecksum(&icmp[2], icmp);

    const auto ip = std::span(packet).first(kIpHeaderSize);
    ip[0] = 0x45;
    ip[1] = request.typeOfService;
    PutBigEndian(&ip[2], packet.size());
    PutBigEndian(&ip[4], kIdentification);
    PutBigEndian(&ip[6], request.dontFragment ? kDontFragment : 0);
    ip[8] = request.timeToLive;
    ip[9] = IPPROTO_ICMP;
    request.source.ToBytes(&ip[12]);
    request.destination.ToBytes(&ip[16]);
    PutChecksum(&ip[10], ip);
    return packet;
}

IcmpMessage ReadIcmpMessage(std::span<const std::uint8_t> datagram) {
    using Kind = IcmpMessage::Kind;
    const std::size_t headerSize = datagram.empty() ? 0 : 4 * (datagram[0] & 0x0F);
    if (datagram.size() < headerSize + kIcmpHeaderSize) return {Kind::Partial};

    const auto icmp = datagram.subspan(headerSize);
    if (icmp[0] == kEchoReply) return {Kind::EchoReply, TagOf(icmp)};
    if (icmp[0] != kTimeExceeded) return {Kind::Other};

    constexpr std::size_t kQuotedEcho = kIcmpHeaderSize + kIpHeaderSize;
    if (icmp.size() < kQuotedEcho + kIcmpHeaderSize) return {Kind::Partial};
    const Kind kind = icmp[1] == kInReassembly ? Kind::ReassemblyTimeExceeded : Kind::HopsExceeded;
    return {kind, TagOf(icmp), TagOf(icmp.subspan(kQuotedEcho))};
}

}  // namespace velto
