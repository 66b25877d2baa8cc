#pragma once

#include <cstddef>
#include <cstdint>

namespace velto {

/// The Internet checksum of RFC 1071, to be stored as it stands, without a change of byte order.
std::uint16_t InternetChecksum(const void* bytes, std::size_t length);
/// The same over whole 16-bit words, which need not be aligned.
std::uint16_t InternetChecksumWords(const void* words, std::size_t count);

}  // namespace velto
