#pragma once

#include <string>
#include <string_view>

namespace platform {

/// Code page 936 as UTF-8. A byte that begins no character becomes "?"; half a character at the end is dropped.
std::string GbkToUtf8(std::string_view text);

}  // namespace platform
