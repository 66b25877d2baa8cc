#include "platform/linux/Files.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

Result<std::string> ReadBytes(const std::string& path, std::size_t most, off_t offset, Handle folder) {
    // Opening a named pipe would otherwise wait for its writer.
    const Descriptor file(openat(folder, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file || (offset != 0 && lseek(file.Get(), offset, SEEK_SET) < 0)) return {ErrorFromErrno(errno)};
    std::string bytes(most, '\0');
    std::size_t filled = 0;
    while (const ssize_t count = TEMP_FAILURE_RETRY(read(file.Get(), bytes.data() + filled, most - filled))) {
        if (count < 0) return {ErrorFromErrno(errno)};
        filled += count;
    }
    bytes.resize(filled);
    return {NO_ERROR, std::move(bytes)};
}

}  // namespace platform
