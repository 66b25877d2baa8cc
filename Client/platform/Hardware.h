#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

/// What tells this machine from others. A source that is absent or forbidden gives nothing.
namespace platform {

/// The answer to the ATA command IDENTIFY DEVICE. For a drive of another kind only the two text fields are filled.
using IdentifyData = std::array<char, 512>;

struct IdentifyField {
    std::size_t offset;
    std::size_t size;
};
/// Both are padded with blanks.
inline constexpr IdentifyField kSerialNumber{20, 20};
inline constexpr IdentifyField kModelNumber{54, 40};

/// Asks one of the built-in drives, which are numbered from 0 in the order of their places on the buses.
std::optional<IdentifyData> SmartIdentifyCommand(int drive);
/// Asks a target of a SCSI host adapter.
std::optional<IdentifyData> ScsiMiniportIdentify(int port, int target);

struct ProcessorIdentity {
    /// EDX of leaf 1.
    std::uint32_t features = 0;
    /// The 12 characters of leaf 0.
    std::string vendor;
};
std::optional<ProcessorIdentity> IdentifyProcessor();

/// The 0xFFFF bytes at physical address 0xF0000.
std::string ReadFirmwareSegment();

}  // namespace platform
