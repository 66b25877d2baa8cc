#pragma once

#include <netinet/in.h>

#include <compare>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

/// An IPv4 address or mask; 0.0.0.0 when unset.
class Ipv4 {
public:
    constexpr Ipv4() = default;
    constexpr explicit Ipv4(in_addr_t networkOrder) : value_(networkOrder) {}

    /// Takes exactly four decimal numbers of 0 to 255 between single dots, and never asks a resolver.
    static std::optional<Ipv4> Parse(std::string_view text);

    static Ipv4 FromBytes(const void* fourBytes) {
        Ipv4 address;
        std::memcpy(&address.value_, fourBytes, sizeof address.value_);
        return address;
    }
    void ToBytes(void* fourBytes) const { std::memcpy(fourBytes, &value_, sizeof value_); }

    /// In network order.
    constexpr in_addr_t Value() const { return value_; }
    std::string Text() const;

    constexpr bool IsZero() const { return value_ == 0; }
    constexpr bool SharesSubnet(Ipv4 other, Ipv4 mask) const { return ((value_ ^ other.value_) & mask.value_) == 0; }

    constexpr auto operator<=>(const Ipv4&) const = default;

private:
    in_addr_t value_ = 0;
};

}  // namespace velto
