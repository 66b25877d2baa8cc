#pragma once

#include <cstdint>
#include <span>

namespace platform {

/// Fills the bytes from the system's randomness, which nobody who does not share this host can foresee. It never waits
/// for the system to gather it. 0, or the error number.
int BCryptGenRandom(std::span<std::uint8_t> bytes);

}  // namespace platform
