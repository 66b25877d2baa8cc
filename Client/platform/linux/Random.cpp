#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>

namespace platform {

int BCryptGenRandom(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t filled = getrandom(bytes.data(), bytes.size(), 0);
        if (filled < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(filled));
    }
    return 0;
}

}  // namespace platform
