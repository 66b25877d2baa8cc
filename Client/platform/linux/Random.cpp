#include "platform/Random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

/// /dev/urandom never waits, on any kernel.
ssize_t ReadUrandom(std::span<std::uint8_t> bytes) {
    const int device = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (device < 0) return -1;
    const ssize_t filled = read(device, bytes.data(), bytes.size());
    const int error = errno;
    close(device);
    errno = error;
    return filled;
}

/// Before the kernel's pool is ready a plain draw would wait for it, under whatever lock its caller holds. Then the
/// draw takes what the kernel has, which is still far more than the clock would give.
ssize_t Draw(std::span<std::uint8_t> bytes) {
    const ssize_t filled = getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK);
    if (filled >= 0 || errno != EAGAIN) return filled;
    return ReadUrandom(bytes);
}

}  // namespace

int BCryptGenRandom(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t filled = Draw(bytes);
        if (filled == 0) return EIO;
        if (filled < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(filled));
    }
    return 0;
}

}  // namespace platform
