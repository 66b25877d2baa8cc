#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/Descriptor.h"
#include "platform/Process.h"

// The blocks are files in a folder where only their user and root can make names, as only they can in the system's
// global namespace: whoever got there first with a name would otherwise decide what the block holds.
//
// Every user of a block holds a shared flock on it, which the kernel drops however the process ends. Whoever gets
// the exclusive lock therefore knows that no user is left, and only he may remove the name.
namespace platform {
namespace {

constexpr char kFolderName[] = "velto-shm";
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kBlockMode = 0600;
/// An attempt is repeated only when another process made or removed the block at the same moment.
constexpr int kCreateAttempts = 16;

/// The folder that holds a user's own: the runtime folder that XDG_RUNTIME_DIR names when it is that and closed to
/// others, as the system makes it at login.
bool IsOwnRuntimeFolder(const char* path) {
    struct stat status {};
    return path != nullptr && path[0] == '/' && stat(path, &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == geteuid() && (status.st_mode & 0777) == kFolderMode;
}

/// Root's folder lies in /run. Another user's lies in its runtime folder, which lives in memory and goes at shutdown,
/// or, for a user without one (a service, or a program started for the user by root), in the state folder: the library
/// keeps its settings there, so it belongs to the library's user alone. The system's runtime folder for the user is
/// not taken when the environment does not name it: the system removes it at the user's last logout.
std::string BlockFolder() {
    std::string parent;
    if (geteuid() == 0) {
        parent = "/run";
    } else if (const char* runtime = secure_getenv("XDG_RUNTIME_DIR"); IsOwnRuntimeFolder(runtime)) {
        parent = runtime;
    } else {
        parent = StateFolder();
    }
    while (parent.ends_with('/')) parent.pop_back();
    return parent + "/" + kFolderName;
}

enum class Making { Folder, Nothing };

struct Folder {
    std::string path;
    Descriptor descriptor;
};

/// A folder that somebody else could add names to counts as absent.
Result<Folder> OpenBlockFolder(std::string path, Making making) {
    if (making == Making::Folder) {
        // Only a state folder can be missing, since the runtime folder was seen; it is made as the settings make it.
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        std::error_code ignored;
        std::filesystem::create_directories(parent.parent_path(), ignored);
        mkdir(parent.c_str(), kFolderMode);
        if (mkdir(path.c_str(), kFolderMode) != 0 && errno != EEXIST) return {ErrorFromErrno(errno)};
    }
    Descriptor folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return {ErrorFromErrno(errno)};
    struct stat status {};
    if (fstat(folder.Get(), &status) != 0 || status.st_uid != geteuid() ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return {ERROR_ACCESS_DENIED};
    }
    return {NO_ERROR, {std::move(path), std::move(folder)}};
}

struct Unmap {
    std::size_t size = 0;
    void operator()(void* view) const { munmap(view, size); }
};
using MappedView = std::unique_ptr<void, Unmap>;

MappedView Map(const Descriptor& block, std::size_t size, int protection) {
    void* view = mmap(nullptr, size, protection, MAP_SHARED, block.Get(), 0);
    return MappedView(view == MAP_FAILED ? nullptr : view, Unmap{size});
}

Result<Descriptor> OpenOwnBlock(const Descriptor& folder, const std::string& name, int creationFlags = 0) {
    if (name.empty() || name.find('/') != std::string::npos) return {ERROR_BAD_PATHNAME};
    Descriptor block(openat(folder.Get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | creationFlags, kBlockMode));
    if (!block) return {ErrorFromErrno(errno)};
    struct stat status {};
    if (fstat(block.Get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        return {ERROR_FILE_NOT_FOUND};
    }
    return {NO_ERROR, std::move(block)};
}

bool StillNamed(const Descriptor& block) {
    struct stat status {};
    return fstat(block.Get(), &status) == 0 && status.st_nlink > 0;
}

bool RemoveIfAbandoned(const Descriptor& folder, const std::string& name, const Descriptor& block) {
    if (flock(block.Get(), LOCK_EX | LOCK_NB) != 0) return false;
    if (StillNamed(block)) unlinkat(folder.Get(), name.c_str(), 0);
    return true;
}

void RemoveIfAbandoned(const Descriptor& folder, const std::string& name) {
    if (const auto block = OpenOwnBlock(folder, name)) RemoveIfAbandoned(folder, name, block.value);
}

class PosixFileMapping final : public FileMapping {
public:
    PosixFileMapping(std::string folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {}
    ~PosixFileMapping() override { ReleaseName(); }

    void* View() const override { return view_.get(); }

    void ReleaseName() override {
        if (!lockHolder_) return;
        lockHolder_.reset();
        if (const auto folder = OpenBlockFolder(folder_, Making::Nothing)) {
            RemoveIfAbandoned(folder.value.descriptor, name_);
        }
    }

    Error Join(const Descriptor& folder, Descriptor block, std::size_t size, MappingAccess access) {
        if (TEMP_FAILURE_RETRY(flock(block.Get(), LOCK_SH)) != 0) return ErrorFromErrno(errno);
        if (!StillNamed(block)) return ERROR_FILE_NOT_FOUND;
        lockHolder_ = Map(block, 1, PROT_NONE);
        if (!lockHolder_) return ErrorFromErrno(errno);
        // Taking the pages now turns a full memory file system into an error instead of a SIGBUS.
        if (const int number = posix_fallocate(block.Get(), 0, static_cast<off_t>(size))) return ErrorFromErrno(number);

        // The view is mapped through a second opening, so that it can outlive the lock.
        const auto unlocked = OpenOwnBlock(folder, name_);
        if (!unlocked) return unlocked.error;
        view_ = Map(unlocked.value, size, access == MappingAccess::Read ? PROT_READ : PROT_READ | PROT_WRITE);
        return view_ ? NO_ERROR : ErrorFromErrno(errno);
    }

private:
    /// Where the block was found: the folder that the environment names may change in the meantime.
    std::string folder_;
    std::string name_;
    /// A mapping keeps the lock alive as a descriptor would, but a host that closes all descriptors cannot drop it.
    MappedView lockHolder_;
    MappedView view_;
};

Result<std::unique_ptr<FileMapping>> Join(const Folder& folder, const std::string& name, Descriptor block,
                                          std::size_t size, MappingAccess access) {
    auto mapping = std::make_unique<PosixFileMapping>(folder.path, name);
    if (const Error error = mapping->Join(folder.descriptor, std::move(block), size, access)) return {error};
    return {NO_ERROR, std::move(mapping)};
}

Result<std::unique_ptr<FileMapping>> OpenFileMapping(const Folder& folder, const std::string& name, std::size_t size,
                                                     MappingAccess access) {
    auto block = OpenOwnBlock(folder.descriptor, name);
    if (!block) return {block.error};
    if (RemoveIfAbandoned(folder.descriptor, name, block.value)) return {ERROR_FILE_NOT_FOUND};
    return Join(folder, name, std::move(block.value), size, access);
}

}  // namespace

Result<std::unique_ptr<FileMapping>> OpenFileMapping(const std::string& name, std::size_t size, MappingAccess access) {
    const auto folder = OpenBlockFolder(BlockFolder(), Making::Nothing);
    if (!folder) return {folder.error};
    return OpenFileMapping(folder.value, name, size, access);
}

Result<std::unique_ptr<FileMapping>> CreateFileMapping(const std::string& name, std::size_t size) {
    const auto folder = OpenBlockFolder(BlockFolder(), Making::Folder);
    if (!folder) return {folder.error};
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        auto block = OpenOwnBlock(folder.value.descriptor, name, O_CREAT | O_EXCL);
        if (!block && block.error != ERROR_OBJECT_ALREADY_EXISTS) return {block.error};
        auto mapping = block ? Join(folder.value, name, std::move(block.value), size, MappingAccess::ReadWrite)
                             : OpenFileMapping(folder.value, name, size, MappingAccess::ReadWrite);
        if (mapping.error != ERROR_FILE_NOT_FOUND) return mapping;
    }
    // The name is taken by another user.
    return {ERROR_ACCESS_DENIED};
}

void RemoveAbandonedMappings(std::string_view suffix) {
    const auto folder = OpenBlockFolder(BlockFolder(), Making::Nothing);
    if (!folder) return;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder.value.path, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename();
        if (name.ends_with(suffix)) RemoveIfAbandoned(folder.value.descriptor, name);
    }
}

}  // namespace platform
