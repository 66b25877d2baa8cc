#include "platform/Hardware.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/linux/Files.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define VELTO_PC_HARDWARE
#endif

// The kernel keeps what each drive answered when it was attached, so no drive is opened or woken here.
namespace platform {
namespace {

using std::filesystem::path;

constexpr std::size_t kLongestAttribute = 1024;
/// Where the identify data lie in the product-data page "ATA Information".
constexpr std::size_t kAtaPageHeader = 60;
/// Where the text lies in the product-data page "Unit Serial Number".
constexpr std::size_t kSerialPageHeader = 4;

std::string ReadAttribute(const path& file) {
    return ReadBytes(file, kLongestAttribute).value;
}

std::string ReadLine(const path& file) {
    const std::string text = ReadAttribute(file);
    return text.substr(0, text.find('\n'));
}

/// Drives that come and go would change the identity, and so would the order of their names.
std::vector<path> BuiltInDrives() {
    std::vector<path> drives;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/sys/block", error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code ignored;
        const path place = std::filesystem::canonical(entry->path(), ignored);
        const bool pluggable = place.native().find("/usb") != std::string::npos || ReadLine(place / "removable") == "1";
        if (!place.empty() && !pluggable && std::filesystem::exists(place / "device", ignored)) drives.push_back(place);
    }
    std::ranges::sort(drives);
    return drives;
}

std::optional<IdentifyData> AtaIdentifyData(const path& device) {
    const std::string page = ReadAttribute(device / "vpd_pg89");
    IdentifyData data{};
    if (page.size() < kAtaPageHeader + data.size()) return std::nullopt;
    page.copy(data.data(), data.size(), kAtaPageHeader);
    return data;
}

std::optional<IdentifyData> IdentifyDataOf(std::string_view serial, std::string_view model) {
    if (serial.empty()) return std::nullopt;
    IdentifyData data{};
    for (const auto& [field, text] : {std::pair(kSerialNumber, serial), std::pair(kModelNumber, model)}) {
        std::fill_n(data.data() + field.offset, field.size, ' ');
        text.copy(data.data() + field.offset, field.size);
    }
    return data;
}

}  // namespace

std::optional<IdentifyData> SmartIdentifyCommand(int drive) {
    const std::vector<path> drives = BuiltInDrives();
    if (static_cast<std::size_t>(drive) >= drives.size()) return std::nullopt;
    const path device = drives[drive] / "device";
    if (auto data = AtaIdentifyData(device)) return data;

    // NVMe and MMC name the serial number at the device, virtio at the drive.
    std::string serial = ReadLine(device / "serial");
    if (serial.empty()) serial = ReadLine(drives[drive] / "serial");
    return IdentifyDataOf(serial, ReadLine(device / "model"));
}

std::optional<IdentifyData> ScsiMiniportIdentify(int port, int target) {
    const path device = "/sys/class/scsi_device/" + std::to_string(port) + ":0:" + std::to_string(target) + ":0/device";
    if (auto data = AtaIdentifyData(device)) return data;
    return IdentifyDataOf(ReadAttribute(device / "vpd_pg80").erase(0, kSerialPageHeader), ReadLine(device / "model"));
}

#ifdef VELTO_PC_HARDWARE

std::optional<ProcessorIdentity> IdentifyProcessor() {
    unsigned unused = 0;
    std::array<unsigned, 3> vendor{};
    unsigned features = 0;
    if (__get_cpuid(0, &unused, &vendor[0], &vendor[2], &vendor[1]) == 0 ||
        __get_cpuid(1, &unused, &unused, &unused, &features) == 0) {
        return std::nullopt;
    }
    return ProcessorIdentity{features, std::string(reinterpret_cast<const char*>(vendor.data()), sizeof vendor)};
}

std::string ReadFirmwareSegment() {
    return ReadBytes("/dev/mem", 0xFFFF, 0xF0000).value;
}

#else

std::optional<ProcessorIdentity> IdentifyProcessor() {
    return std::nullopt;
}

// On other machines that address may belong to a device that a read upsets.
std::string ReadFirmwareSegment() {
    return {};
}

#endif

}  // namespace platform
