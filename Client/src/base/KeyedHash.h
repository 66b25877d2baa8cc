#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace velto {

/// A keyed hash under a secret that nobody else holds: its values cannot be foreseen by anyone who does not know the
/// secret, and they can be computed again at will. It is SipHash-2-4 of libcrypto, built once, so that a value costs
/// no allocation. The owner's lock guards it.
class KeyedHash {
public:
    static constexpr std::size_t kSecretSize = 16;
    using Secret = std::array<std::uint8_t, kSecretSize>;

    /// Under a secret drawn from the system's randomness, or from libcrypto's when the system gives none.
    KeyedHash();
    explicit KeyedHash(const Secret& secret);
    KeyedHash(const KeyedHash&) = delete;
    KeyedHash& operator=(const KeyedHash&) = delete;
    ~KeyedHash();

    /// Nothing when no secret could be drawn, or libcrypto failed.
    std::optional<std::uint64_t> Of(std::span<const std::uint8_t> bytes) const;
    /// The next value of a stream that nobody without the secret can tell from random: the hash of a count.
    std::optional<std::uint64_t> Next();

private:
    struct Context;
    std::unique_ptr<Context> context_;
    std::uint64_t drawn_ = 0;
};

}  // namespace velto
