#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Descriptor.h"
#include "platform/Errors.h"

/// The machine's registry. A key is a folder below registry/ in the state folder, its backslash-separated path
/// lower-cased; a value is a file that holds the text and one newline, its name matched without regard to case.
/// A path or a name that would lead out of that folder is an error. A file that is empty, or whose name begins with a
/// dot, is no value.
namespace platform {

struct RegistryKey {
    Descriptor folder;
    /// Whether RegCreateKeyEx had to make the key.
    bool created = false;
};

Result<RegistryKey> RegCreateKeyEx(std::string_view path);
Result<RegistryKey> RegOpenKeyEx(std::string_view path);
Error RegCloseKey(RegistryKey& key);

/// The names of the key's values, in byte order. Of files that differ in case only, the first is the value.
Result<std::vector<std::string>> RegEnumValue(const RegistryKey& key);
/// The text up to its first NUL. A value of more bytes than asked for gives ERROR_MORE_DATA and its beginning.
Result<std::string> RegQueryValueEx(const RegistryKey& key, std::string_view name, std::size_t longest = 0xFFFF);
/// Replaces the value in one step: a reader sees the old text or the new one.
Error RegSetValueEx(const RegistryKey& key, std::string_view name, std::string_view text);

}  // namespace platform
