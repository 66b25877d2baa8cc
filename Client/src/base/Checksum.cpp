#include "base/Checksum.h"

#include <algorithm>
#include <cstring>

namespace velto {

std::uint16_t InternetChecksum(const void* bytes, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < length; at += 2) {
        std::uint16_t word = 0;
        std::memcpy(&word, static_cast<const char*>(bytes) + at, std::min<std::size_t>(2, length - at));
        sum += word;
    }
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<std::uint16_t>(~sum);
}

std::uint16_t InternetChecksumWords(const void* words, std::size_t count) {
    return InternetChecksum(words, count * 2);
}

}  // namespace velto
