#include "base/CPacketBuffer.h"

#include <cstring>

#include "base/CEtherFrame.h"

namespace velto {

std::unique_ptr<CPacketBuffer> CPacketBuffer::InitArpReply() {
    // Ethertype ARP; hardware Ethernet; protocol IPv4; the lengths of their addresses.
    constexpr std::uint8_t kFixedPart[] = {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04};
    auto frame = std::make_unique<CPacketBuffer>();
    frame->push_end_index(ether::kArpFrameSize);
    std::memcpy(frame->getBuffer() + ether::kType, kFixedPart, sizeof kFixedPart);
    return frame;
}

void CPacketBuffer::SetSenderMac(const std::uint8_t* mac) {
    std::memcpy(getBuffer() + ether::kSourceMac, mac, ether::kMacSize);
    std::memcpy(getBuffer() + ether::kArpSenderMac, mac, ether::kMacSize);
}

void CPacketBuffer::SetTargetMac(const std::uint8_t* mac) {
    std::memcpy(getBuffer() + ether::kDestMac, mac, ether::kMacSize);
    std::memcpy(getBuffer() + ether::kArpTargetMac, mac, ether::kMacSize);
}

}  // namespace velto
