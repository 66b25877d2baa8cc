#include "ui/NoticeText.h"

#include <array>
#include <bit>

#include "platform/CodePage.h"

namespace velto {
namespace {

bool IsContinuation(char byte) {
    return (byte & 0xC0) == 0x80;
}

/// The length of the UTF-8 character that the text starts with; 0 when it starts with none.
std::size_t CharacterLength(std::string_view text) {
    constexpr std::array<char32_t, 5> kLeastOfLength{0, 0, 0x80, 0x800, 0x10000};
    const auto lead = static_cast<unsigned char>(text.front());
    const std::size_t length = std::countl_one(lead);
    if (length == 0) return 1;
    if (length == 1 || length > 4 || length > text.size()) return 0;

    char32_t value = lead & (0x7F >> length);
    for (const char byte : text.substr(1, length - 1)) {
        if (!IsContinuation(byte)) return 0;
        value = value << 6 | (byte & 0x3F);
    }
    const bool isSurrogate = value >= 0xD800 && value <= 0xDFFF;
    return value >= kLeastOfLength[length] && value <= 0x10FFFF && !isSurrogate ? length : 0;
}

bool IsUtf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = CharacterLength(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

}  // namespace

std::string ToUtf8(std::string_view text) {
    return IsUtf8(text) ? std::string(text) : platform::GbkToUtf8(text);
}

std::string CutText(std::string_view text, std::size_t maxBytes) {
    if (text.size() > maxBytes && IsUtf8(text)) {
        while (IsContinuation(text[maxBytes])) --maxBytes;
    }
    return std::string(text.substr(0, maxBytes));
}

}  // namespace velto
