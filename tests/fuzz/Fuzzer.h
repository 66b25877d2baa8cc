#pragma once

#include <string_view>
#include <utility>

namespace velto::test {

/// Each fuzzer defines this. A failed expectation is a finding, like a crash.
void Fuzz(std::string_view input);

/// Takes from the text what stands before the separator, or all of it.
inline std::string_view TakeUntil(std::string_view& text, std::string_view separator) {
    const auto end = text.find(separator);
    if (end == std::string_view::npos) return std::exchange(text, {});
    return std::exchange(text, text.substr(end + separator.size())).substr(0, end);
}

/// 0 when the text is empty.
inline unsigned char TakeByte(std::string_view& text) {
    return text.empty() ? 0 : std::exchange(text, text.substr(1)).front();
}

}  // namespace velto::test
