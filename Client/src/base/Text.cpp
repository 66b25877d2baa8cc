#include "base/Text.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace velto {
namespace {

constexpr bool IsUpper(char c) {
    return c >= 'A' && c <= 'Z';
}

constexpr bool IsLower(char c) {
    return c >= 'a' && c <= 'z';
}

constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string_view Trimmed(std::string_view text) {
    text.remove_prefix(std::min(text.find_first_not_of(kWhiteSpace), text.size()));
    return text.substr(0, text.find_last_not_of(kWhiteSpace) + 1);
}

void LowerCaseInPlace(char* text) {
    for (; !IsNullOrEmpty(text); ++text) {
        if (IsUpper(*text)) *text += 'a' - 'A';
    }
}

void UpperCaseString(std::string& text) {
    for (char& c : text) {
        if (IsLower(c)) c -= 'a' - 'A';
    }
}

bool EqualIgnoringCase(std::string_view one, std::string_view other) {
    const auto lower = [](char c) { return IsUpper(c) ? c + ('a' - 'A') : c; };
    return std::ranges::equal(one, other, {}, lower, lower);
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view start) {
    return EqualIgnoringCase(text.substr(0, start.size()), start);
}

int ReplaceAllSubstrings(std::string& text, std::string_view search, std::string_view replacement) {
    if (search.empty()) return -1;
    for (auto at = text.find(search); at != std::string::npos; at = text.find(search, at + replacement.size())) {
        text.replace(at, search.size(), replacement);
    }
    return -1;
}

int DecimalValue(std::string_view text) {
    text = Trimmed(text);
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) text.remove_prefix(1);

    const std::int64_t limit = negative ? -std::int64_t{INT_MIN} : INT_MAX;
    std::int64_t magnitude = 0;
    for (const char c : text) {
        if (!IsDigit(c)) break;
        magnitude = std::min(magnitude * 10 + (c - '0'), limit);
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

std::string Format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);

    std::string text(std::max(length, 0), '\0');
    va_start(arguments, format);
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    return text;
}

std::string PercentEncode(std::string_view value) {
    std::string encoded;
    for (const char c : value) {
        if (IsUpper(c) || IsLower(c) || IsDigit(c) || std::string_view("-._~").find(c) != std::string_view::npos) {
            encoded += c;
        } else {
            encoded += Format("%%%02X", static_cast<unsigned char>(c));
        }
    }
    return encoded;
}

}  // namespace velto
