#pragma once

#include <fcntl.h>

#include <cstddef>
#include <string>

#include "platform/Descriptor.h"
#include "platform/Errors.h"

namespace platform {

/// A file's bytes from an offset on, up to its end or the given number. A relative path starts at the folder.
Result<std::string> ReadBytes(const std::string& path, std::size_t most, off_t offset = 0, Handle folder = AT_FDCWD);

}  // namespace platform
