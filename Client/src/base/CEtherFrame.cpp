#include "base/CEtherFrame.h"

namespace velto {
namespace {

constexpr int kShortestIpHeader = 20;
/// Read like ARP. This is not the ethertype of reverse ARP, which is 0x8035.
constexpr std::uint16_t kTypeArpAlike = 0x0835;

}  // namespace

bool CEtherFrame::IsIPv4() const {
    const std::uint8_t* header = BytesAt(ether::kHeaderSize, kShortestIpHeader);
    return header != nullptr && *header >> 4 == 4 && (*header & 0x0F) * 4 >= kShortestIpHeader;
}

const std::uint8_t* CEtherFrame::BytesAt(int offset, int count) const {
    if (frame_.length() < offset + count) return nullptr;
    return reinterpret_cast<const std::uint8_t*>(frame_.getBuffer()) + offset;
}

std::uint16_t CEtherFrame::WordAt(int offset) const {
    const std::uint8_t* word = BytesAt(offset, 2);
    return word != nullptr ? word[0] << 8 | word[1] : 0;
}

const std::uint8_t* CEtherFrame::AddressAt(int offsetInIPv4, int offsetInArp) const {
    switch (GetEtherType()) {
        case ether::kTypeIPv4:
            return BytesAt(offsetInIPv4, 4);
        case ether::kTypeArp:
        case kTypeArpAlike:
            return BytesAt(offsetInArp, 4);
        default:
            return nullptr;
    }
}

}  // namespace velto
