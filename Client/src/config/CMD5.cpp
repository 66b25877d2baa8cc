#include "config/CMD5.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "base/Text.h"

namespace velto {
namespace {

constexpr int kSteps = 64;
constexpr int kRotations[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

std::array<std::uint32_t, kSteps> MakeSineTable() {
    std::array<std::uint32_t, kSteps> table{};
    for (int step = 0; step < kSteps; ++step) {
        table[step] = static_cast<std::uint32_t>(std::ldexp(std::fabs(std::sin(step + 1.0)), 32));
    }
    return table;
}

class Md5Context {
public:
    /// The block may hold a password.
    ~Md5Context() {
        for (volatile std::uint32_t& word : block_) word = 0;
        for (volatile std::uint32_t& word : state_) word = 0;
    }

    void Update(std::string_view bytes) {
        for (const char byte : bytes) Add(byte);
    }

    std::array<std::uint8_t, 16> Finalise() {
        const std::uint64_t bits = count_ * 8;
        Add(0x80);
        while (count_ % sizeof block_ != sizeof block_ - sizeof bits) Add(0);
        for (int shift = 0; shift < 64; shift += 8) Add(bits >> shift);

        std::array<std::uint8_t, 16> digest{};
        for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = state_[i / 4] >> (i % 4 * 8);
        return digest;
    }

private:
    void Add(std::uint8_t byte) {
        // After four bytes the first has reached the low end of its word.
        std::uint32_t& word = block_[count_ / 4 % block_.size()];
        word = word >> 8 | std::uint32_t{byte} << 24;
        if (++count_ % sizeof block_ == 0) MixBlock();
    }

    void MixBlock() {
        static const auto kSines = MakeSineTable();
        auto [a, b, c, d] = state_;
        for (int step = 0; step < kSteps; ++step) {
            const int round = step / 16;
            const std::uint32_t mixed[] = {(b & c) | (~b & d), (b & d) | (c & ~d), b ^ c ^ d, c ^ (b | ~d)};
            const int word[] = {step, 5 * step + 1, 3 * step + 5, 7 * step};
            const std::uint32_t sum = a + mixed[round] + kSines[step] + block_[word[round] % 16];
            a = d;
            d = c;
            c = b;
            b += std::rotl(sum, kRotations[round][step % 4]);
        }
        state_ = {state_[0] + a, state_[1] + b, state_[2] + c, state_[3] + d};
    }

    std::array<std::uint32_t, 4> state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::array<std::uint32_t, 16> block_{};
    std::uint64_t count_ = 0;
};

}  // namespace

bool CMD5::Digest(const char* text) {
    text_ = text;
    valid_ = Compute();
    return valid_;
}

bool CMD5::Compute() {
    Md5Context context;
    context.Update(OrEmpty(text_));
    hex_.clear();
    for (const unsigned byte : context.Finalise()) hex_ += Format("%02x", byte);
    return true;
}

std::string Md5Hex(const std::string& text) {
    CMD5 md5;
    md5.Digest(text.c_str());
    return OrEmpty(md5.GetHexDigest());
}

}  // namespace velto
