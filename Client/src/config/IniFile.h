#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto {

/// Bytes from 0x80 up are never white space, so that multi-byte texts stay whole.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

/// Nothing when the path names no ordinary file that can be read.
std::optional<std::string> ReadTextFile(const std::string& path);

/// Looks a value up by the rules of a profile file, which differ from those of CConfigStore: names match without
/// regard to case, the first match holds, ";" begins a comment line, and quotes around a value are dropped.
/// Empty when there is no such key.
std::string_view GetPrivateProfileString(std::string_view content, std::string_view section, std::string_view key);

}  // namespace velto
