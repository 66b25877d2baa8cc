#include "base/Ipv4.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace velto {

std::optional<Ipv4> Ipv4::Parse(std::string_view text) {
    std::array<std::uint8_t, 4> octets{};
    const char* at = text.data();
    const char* const end = at + text.size();
    for (std::size_t i = 0; i < octets.size(); ++i) {
        if (i > 0 && (at == end || *at++ != '.')) return std::nullopt;
        const auto [next, error] = std::from_chars(at, end, octets[i]);
        // Other readers take a leading zero for octal, so such a text names no one address.
        if (error != std::errc() || (*at == '0' && next - at > 1)) return std::nullopt;
        at = next;
    }
    if (at != end) return std::nullopt;
    return FromBytes(octets.data());
}

std::string Ipv4::Text() const {
    std::array<std::uint8_t, 4> octets{};
    ToBytes(octets.data());
    std::string text;
    for (const unsigned octet : octets) {
        if (!text.empty()) text += '.';
        text += std::to_string(octet);
    }
    return text;
}

}  // namespace velto
