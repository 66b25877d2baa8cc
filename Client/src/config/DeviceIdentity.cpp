#include "config/DeviceIdentity.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "base/Text.h"
#include "platform/Hardware.h"

namespace velto {
namespace {

constexpr std::size_t kDiskPartCapacity = 1024;
constexpr int kSmartDrives = 4;
constexpr int kScsiPorts = 2;
constexpr int kScsiTargets = 2;
constexpr std::size_t kLongestFirmwareText = 127;

std::string_view WithoutTrailingBlanks(const platform::IdentifyData& data, platform::IdentifyField field) {
    const std::string_view text(data.data() + field.offset, field.size);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

bool AppendDrives(const std::vector<platform::IdentifyData>& drives, std::string& identity, std::size_t capacity) {
    bool appended = false;
    for (const platform::IdentifyData& drive : drives) {
        if (identity.size() + platform::kSerialNumber.size > capacity) break;
        identity += WithoutTrailingBlanks(drive, platform::kSerialNumber);
        identity += WithoutTrailingBlanks(drive, platform::kModelNumber).substr(0, capacity - identity.size());
        appended = true;
    }
    return appended;
}

std::string DiskPart() {
    std::string part;
    if (!ReadDiskIdentitySmart(part, kDiskPartCapacity)) ReadScsiDiskIdentity(part, kDiskPartCapacity);
    return part;
}

std::string ProcessorPart() {
    const auto processor = platform::IdentifyProcessor();
    if (!processor) return {};
    std::string part;
    for (int shift = 0; shift < 32; shift += 8) part += static_cast<char>(processor->features >> shift);
    return part + processor->vendor;
}

std::string FirmwarePart() {
    const std::string segment = platform::ReadFirmwareSegment();
    for (const auto find : {FindBiosStringSlash, FindBiosStringDash, FindBiosStringDot}) {
        if (const std::string_view text = find(segment); !text.empty()) return std::string(text);
    }
    return {};
}

/// The first printable text at one of the offsets that has the mark at both positions.
std::string_view FindMarkedText(std::string_view segment, std::initializer_list<std::size_t> offsets, char mark,
                                std::size_t first, std::size_t second) {
    for (const std::size_t offset : offsets) {
        std::string_view text = segment.substr(std::min(offset, segment.size()), kLongestFirmwareText);
        text = text.substr(0, text.find('\0'));
        const bool printable = std::ranges::all_of(text, [](char c) { return c >= ' ' && c <= '~'; });
        if (printable && text.size() > second && text[first] == mark && text[second] == mark) return text;
    }
    return {};
}

}  // namespace

std::string GetMachineFingerprint() {
    std::string fingerprint;
    for (const unsigned char byte : DiskPart() + ProcessorPart() + FirmwarePart()) fingerprint += Format("%.2X", byte);
    return fingerprint;
}

bool ReadDiskIdentitySmart(std::string& identity, std::size_t capacity) {
    std::vector<platform::IdentifyData> drives;
    for (int drive = 0; drive < kSmartDrives; ++drive) {
        if (const auto data = platform::SmartIdentifyCommand(drive)) drives.push_back(*data);
    }
    return AppendDrives(drives, identity, capacity);
}

bool ReadScsiDiskIdentity(std::string& identity, std::size_t capacity) {
    std::vector<platform::IdentifyData> drives;
    for (int port = 0; port < kScsiPorts; ++port) {
        for (int target = 0; target < kScsiTargets; ++target) {
            const auto data = platform::ScsiMiniportIdentify(port, target);
            if (data && (*data)[platform::kModelNumber.offset] != '\0') drives.push_back(*data);
        }
    }
    return AppendDrives(drives, identity, capacity);
}

std::string_view FindBiosStringSlash(std::string_view segment) {
    return FindMarkedText(segment, {0xEC71}, '/', 2, 5);
}

std::string_view FindBiosStringDash(std::string_view segment) {
    return FindMarkedText(segment, {0xF3FA}, '-', 2, 7);
}

std::string_view FindBiosStringDot(std::string_view segment) {
    return FindMarkedText(segment, {0x6577, 0x7196, 0x7550}, '.', 7, 11);
}

}  // namespace velto
