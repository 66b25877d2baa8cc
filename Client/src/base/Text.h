#pragma once

#include <string>
#include <string_view>

namespace velto {

/// Bytes from 0x80 up are never white space, so that multi-byte texts stay whole.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

/// Without white space at either end.
std::string_view Trimmed(std::string_view text);

// Letter case is that of ASCII whatever the host's locale, so that multi-byte texts stay whole.
void LowerCaseInPlace(char* text);
void UpperCaseString(std::string& text);
bool EqualIgnoringCase(std::string_view one, std::string_view other);
bool StartsWithIgnoringCase(std::string_view text, std::string_view start);

/// Replaces every occurrence; what a replacement put in is not searched again. Always gives -1.
int ReplaceAllSubstrings(std::string& text, std::string_view search, std::string_view replacement);

/// Leading white space, an optional sign, then digits up to the first other character; 0 without digits.
/// A number that does not fit gives the nearest one that does.
int DecimalValue(std::string_view text);

[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...);

/// For a value in a URL's query: every byte but letters, digits and "-._~" becomes %XX.
std::string PercentEncode(std::string_view value);

inline bool IsNullOrEmpty(const char* text) {
    return text == nullptr || *text == '\0';
}

inline const char* OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

}  // namespace velto
