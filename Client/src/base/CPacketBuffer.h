#pragma once

#include <cstdint>
#include <memory>

#include "base/CBiDirectionString.h"

namespace velto {

/// A packet on the heap: a received datagram, or a frame on its way to the adapter.
class CPacketBuffer : public CBiDirectionString {
public:
    // Not defaulted: make_unique would then zero the storage twice.
    CPacketBuffer() {}
    explicit CPacketBuffer(const CBiDirectionString& other) : CBiDirectionString(other) {}

    /// A 42-byte ARP frame for IPv4 on Ethernet, without its operation and addresses.
    static std::unique_ptr<CPacketBuffer> InitArpReply();
    /// Each sets six bytes in the Ethernet header and in the ARP body of such a frame.
    void SetSenderMac(const std::uint8_t* mac);
    void SetTargetMac(const std::uint8_t* mac);
};

}  // namespace velto
