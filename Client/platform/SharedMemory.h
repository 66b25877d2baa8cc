#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Errors.h"

namespace platform {

enum class MappingAccess { Read, ReadWrite };

/// A mapped block of named shared memory. Only its user and root can make a name, only its user's processes can open
/// it, and it ends with the last of them; a forked child counts as one. A user whose folder of blocks cannot be had
/// has none.
class FileMapping {
public:
    virtual ~FileMapping() = default;
    virtual void* View() const = 0;
    /// Stops counting as a user, for a process that is exiting. The view stays valid for threads that still run.
    virtual void ReleaseName() = 0;
};

/// Opens a block that a living process holds. One that another user owns counts as absent.
Result<std::unique_ptr<FileMapping>> OpenFileMapping(const std::string& name, std::size_t size, MappingAccess access);
/// Makes a block of zero bytes, or joins the one that another process has just made.
Result<std::unique_ptr<FileMapping>> CreateFileMapping(const std::string& name, std::size_t size);
/// Clears away what killed processes left of the blocks whose names end in the suffix.
void RemoveAbandonedMappings(std::string_view suffix);

}  // namespace platform
