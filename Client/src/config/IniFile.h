#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto {

/// Nothing when the path names no ordinary file that can be read.
std::optional<std::string> ReadTextFile(const std::string& path);

/// Looks a value up by the rules of a profile file, which differ from those of CConfigStore: names match without
/// regard to case, the first match holds, ";" begins a comment line, and quotes around a value are dropped.
/// Empty when there is no such key.
std::string_view GetPrivateProfileString(std::string_view content, std::string_view section, std::string_view key);

}  // namespace velto
