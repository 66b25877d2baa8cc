#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velto {

/// The disks' serial and model numbers, the processor's identification and a firmware text, as upper-case
/// hexadecimal digits. A source that fails leaves its part out.
std::string GetMachineFingerprint();

// Both append serial and model number of each drive that answers, up to the capacity. False when none did.
bool ReadDiskIdentitySmart(std::string& identity, std::size_t capacity);
bool ReadScsiDiskIdentity(std::string& identity, std::size_t capacity);

// Each gives the text that one kind of firmware keeps in its segment, or nothing. The segment may be of any size.
std::string_view FindBiosStringSlash(std::string_view segment);
std::string_view FindBiosStringDash(std::string_view segment);
std::string_view FindBiosStringDot(std::string_view segment);

}  // namespace velto
