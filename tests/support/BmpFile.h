#pragma once

#include <cstdint>
#include <string>

namespace velto::test {

inline std::string LittleEndian(std::uint32_t value, int length = 4) {
    std::string bytes;
    for (; length > 0; --length, value >>= 8) bytes += static_cast<char>(value);
    return bytes;
}

/// The fields of a BMP file, put together whether they agree or not.
struct BmpFile {
    int width = 0;
    int height = 0;
    int bits = 24;
    int compression = 0;
    std::string table{};  ///< The palette or the masks.
    std::string pixels{};

    std::string Bytes() const {
        const auto start = 54 + table.size();
        return "BM" + LittleEndian(start + pixels.size()) + LittleEndian(0) + LittleEndian(start) + LittleEndian(40) +
               LittleEndian(width) + LittleEndian(height) + LittleEndian(1, 2) + LittleEndian(bits, 2) +
               LittleEndian(compression) + std::string(12, '\0') + LittleEndian(bits <= 8 ? table.size() / 4 : 0) +
               LittleEndian(0) + table + pixels;
    }
};

}  // namespace velto::test
