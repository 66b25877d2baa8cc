#pragma once

#include <cstdint>

#include "base/CBiDirectionString.h"

namespace velto {

/// Sizes, and offsets from the first byte of an Ethernet frame.
namespace ether {

inline constexpr int kMacSize = 6;
inline constexpr int kHeaderSize = 14;
inline constexpr int kArpFrameSize = 42;

inline constexpr int kDestMac = 0;
inline constexpr int kSourceMac = 6;
inline constexpr int kType = 12;
inline constexpr int kIpChecksum = 24;
inline constexpr int kIpSource = 26;
inline constexpr int kIpTarget = 30;
inline constexpr int kArpOpcode = 20;
inline constexpr int kArpSenderMac = 22;
inline constexpr int kArpSenderIp = 28;
inline constexpr int kArpTargetMac = 32;
inline constexpr int kArpTargetIp = 38;

inline constexpr std::uint16_t kTypeIPv4 = 0x0800;
inline constexpr std::uint16_t kTypeArp = 0x0806;
inline constexpr std::uint16_t kArpRequest = 1;
inline constexpr std::uint16_t kArpReply = 2;

}  // namespace ether

/// A read-only view of the Ethernet frame in a buffer. It follows the buffer's changes. What the frame is too short
/// to hold reads as null or 0.
class CEtherFrame {
public:
    explicit CEtherFrame(const CBiDirectionString& frame) : frame_(frame) {}

    bool IsIPv4() const;
    std::uint16_t GetEtherType() const { return WordAt(ether::kType); }
    std::uint16_t GetArpOpcode() const { return WordAt(ether::kArpOpcode); }

    const std::uint8_t* GetDestMac() const { return BytesAt(ether::kDestMac, ether::kMacSize); }
    const std::uint8_t* GetSourceMac() const { return BytesAt(ether::kSourceMac, ether::kMacSize); }
    const std::uint8_t* GetSourceIP() const { return AddressAt(ether::kIpSource, ether::kArpSenderIp); }
    const std::uint8_t* GetTargetIP() const { return AddressAt(ether::kIpTarget, ether::kArpTargetIp); }

private:
    const std::uint8_t* BytesAt(int offset, int count) const;
    std::uint16_t WordAt(int offset) const;
    const std::uint8_t* AddressAt(int offsetInIPv4, int offsetInArp) const;

    const CBiDirectionString& frame_;
};

}  // namespace velto
