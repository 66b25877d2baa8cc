#pragma once

#include <string>
#include <string_view>

/// The frame around every datagram: "STUN;" number ";" type ";" body NUL, where the body ends with ";".
namespace velto {

enum class FrameType : char { Reliable = 'R', Unreliable = 'U', Ack = 'A', Slice = 'S', Data = 'D' };

inline constexpr int kFrameHeaderSize = 17;
/// The frame's header, then index ";" count ";".
inline constexpr int kSliceHeaderSize = 25;
/// A longer body travels in slices of this size.
inline constexpr int kSliceSize = 1300;
/// How every frame ends.
inline constexpr std::string_view kFrameEnd{";\0", 2};

/// Sequence numbers run from 0 to one below this.
inline constexpr int kSequenceModulus = 999'999'999;

/// Orders sequence numbers so that those just after the wrap follow those just before it.
struct SeqLess {
    bool operator()(int x, int y) const;
};

std::string FrameHeader(int sequence, FrameType type);
std::string SliceHeader(int sequence, int index, int count);

/// Whether the frame begins and ends as it must; what is wrong goes to the debug log.
bool CheckStunFrame(std::string_view frame);
/// These read a frame that has passed the check. A frame without a type letter gives none of the known types.
FrameType ParseFrameType(std::string_view frame);
/// The number, or -1.
int ParseStunSeq(std::string_view frame);
/// 0, or -1.
int ParseSliceHeader(std::string_view frame, int& index, int& count);

/// The printable form of a frame's first and last bytes, for the log.
std::string DumpFrame(std::string_view frame);

}  // namespace velto
