#include "wire/StunFrame.h"

#include "base/Log.h"
#include "base/Text.h"
#include "wire/CMessageBuilder.h"

namespace velto {
namespace {

constexpr char kMagic[] = "STUN";
constexpr std::size_t kMagicSize = 4;
constexpr std::size_t kSequenceOffset = 5;
constexpr std::size_t kSequenceDigits = 9;
constexpr std::size_t kTypeOffset = 15;
constexpr std::size_t kSliceDigits = 3;

/// The value of exactly that many digits and a separator, or -1.
int NumberAt(std::string_view frame, std::size_t offset, std::size_t digits) {
    if (frame.size() <= offset + digits || frame[offset + digits] != kSeparator) return -1;
    int value = 0;
    for (const char c : frame.substr(offset, digits)) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

unsigned Byte(char c) {
    return static_cast<unsigned char>(c);
}

}  // namespace

bool SeqLess::operator()(int x, int y) const {
    constexpr int kJustBeforeWrap = 999'999'000;
    constexpr int kJustAfterWrap = 1000;
    if (x >= kJustBeforeWrap && y < kJustAfterWrap) return true;
    if (y >= kJustBeforeWrap && x < kJustAfterWrap) return false;
    return x < y;
}

std::string FrameHeader(int sequence, FrameType type) {
    return Format("%s;%.9d;%c;", kMagic, sequence, static_cast<char>(type));
}

std::string SliceHeader(int sequence, int index, int count) {
    return FrameHeader(sequence, FrameType::Slice) + Format("%.3d;%.3d;", index, count);
}

bool CheckStunFrame(std::string_view frame) {
    LogDebug("Received packet length: %u\n", static_cast<unsigned>(frame.size()));
    if (frame.size() < kFrameHeaderSize) {
        LogDebug("Warning Packet not long enough!\n");
    } else if (const char afterMagic = frame[kMagicSize]; afterMagic != kSeparator) {
        LogDebug("Warning dataBuf[end]!=;, its value:%c(%.2X)\n", afterMagic, Byte(afterMagic));
    } else if (!frame.starts_with(kMagic)) {
        LogDebug("Warning Packet with wrong header:%s\n", std::string(frame.substr(0, kMagicSize)).c_str());
    } else if (frame.back() != '\0') {
        LogDebug("Warning dataBuf[DataLen-1] is not %.2X(%.2X)!\n", 0, Byte(frame.back()));
    } else if (const char last = frame[frame.size() - 2]; last != kSeparator) {
        LogDebug("Warning dataBuf[DataLen-2] is not %c(%c ==> %.2X)!\n", kSeparator, last, Byte(last));
    } else {
        return true;
    }
    return false;
}

FrameType ParseFrameType(std::string_view frame) {
    return static_cast<FrameType>(frame[kTypeOffset + 1] == kSeparator ? frame[kTypeOffset] : '\0');
}

int ParseStunSeq(std::string_view frame) {
    return NumberAt(frame, kSequenceOffset, kSequenceDigits);
}

int ParseSliceHeader(std::string_view frame, int& index, int& count) {
    index = NumberAt(frame, kFrameHeaderSize, kSliceDigits);
    count = NumberAt(frame, kFrameHeaderSize + kSliceDigits + 1, kSliceDigits);
    return index < 0 || count < 0 ? -1 : 0;
}

std::string DumpFrame(std::string_view frame) {
    constexpr std::size_t kHead = 40;
    constexpr std::size_t kTail = 3;
    std::string dump;
    for (std::size_t at = 0; at < frame.size(); ++at) {
        if (at == kHead) dump += " . . . ";
        if (at < kHead || at + kTail >= frame.size()) dump += frame[at] >= ' ' && frame[at] <= '~' ? frame[at] : '.';
    }
    return dump;
}

}  // namespace velto
