#include "platform/Registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>

#include "platform/Process.h"
#include "platform/linux/Files.h"

namespace platform {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kValueMode = 0600;
/// Writers take turns, so one name serves them all and killed ones cannot pile up files.
constexpr char kUnfinishedValue[] = ".new";

Error LastError() {
    return ErrorFromErrno(errno);
}

std::string LowerCased(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    }
    return lowered;
}

bool StaysInFolder(std::string_view name) {
    return name != "." && name != ".." && name.find('/') == name.npos && name.find('\0') == name.npos;
}

bool IsValueName(std::string_view name) {
    return !name.empty() && !name.starts_with('.') && StaysInFolder(name);
}

/// The folders from the state folder down to the key.
Result<std::vector<std::string>> FoldersOf(std::string_view path) {
    std::vector<std::string> folders{"registry"};
    while (!path.empty()) {
        const std::string_view folder = path.substr(0, path.find('\\'));
        if (!StaysInFolder(folder)) return {ERROR_BAD_PATHNAME};
        if (!folder.empty()) folders.push_back(LowerCased(folder));
        path.remove_prefix(std::min(folder.size() + 1, path.size()));
    }
    if (folders.size() == 1) return {ERROR_BAD_PATHNAME};
    return {NO_ERROR, std::move(folders)};
}

Result<RegistryKey> OpenFolder(Handle parent, const std::string& name, bool create) {
    const bool created = create && mkdirat(parent, name.c_str(), kFolderMode) == 0;
    const Error creationError = create && !created && errno != EEXIST ? LastError() : NO_ERROR;
    Descriptor folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return {creationError != NO_ERROR ? creationError : LastError()};
    return {NO_ERROR, {std::move(folder), created}};
}

Result<RegistryKey> OpenKey(std::string_view path, bool create) {
    const auto folders = FoldersOf(path);
    if (!folders) return {folders.error};

    const std::filesystem::path stateFolder = StateFolder();
    std::error_code ignored;
    if (create) std::filesystem::create_directories(stateFolder.parent_path(), ignored);
    auto key = OpenFolder(AT_FDCWD, stateFolder / "", create);
    for (const std::string& folder : folders.value) {
        if (key) key = OpenFolder(key.value.folder.Get(), folder, create);
    }
    return key;
}

Result<std::set<std::string>> ListValueFiles(const RegistryKey& key) {
    // A listing moves the position of its descriptor, so it gets one of its own.
    Descriptor folder(openat(key.folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return {LastError()};
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(fdopendir(folder.Get()), closedir);
    if (!listing) return {LastError()};
    folder.Release();

    std::set<std::string> names;
    for (errno = 0; const dirent* entry = readdir(listing.get()); errno = 0) {
        struct stat status {};
        if (IsValueName(entry->d_name) && fstatat(key.folder.Get(), entry->d_name, &status, 0) == 0 &&
            S_ISREG(status.st_mode)) {
            names.insert(entry->d_name);
        }
    }
    return {LastError(), std::move(names)};
}

/// The file that holds the value, or that is to hold it.
Result<std::string> FileOfValue(const RegistryKey& key, std::string_view name) {
    if (!IsValueName(name)) return {ERROR_BAD_PATHNAME};
    const auto files = ListValueFiles(key);
    if (!files) return {files.error};
    const auto found = std::ranges::find(files.value, LowerCased(name), LowerCased);
    return {NO_ERROR, found != files.value.end() ? *found : std::string(name)};
}

Result<std::string> ReadBeginning(const RegistryKey& key, const std::string& name, std::size_t size) {
    return ReadBytes(name, size, 0, key.folder.Get());
}

Error WriteUnfinishedValue(const RegistryKey& key, std::string_view bytes) {
    unlinkat(key.folder.Get(), kUnfinishedValue, 0);
    const Descriptor file(
        openat(key.folder.Get(), kUnfinishedValue, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kValueMode));
    if (!file) return LastError();
    while (!bytes.empty()) {
        const ssize_t count = TEMP_FAILURE_RETRY(write(file.Get(), bytes.data(), bytes.size()));
        if (count < 0) return LastError();
        bytes.remove_prefix(count);
    }
    return fdatasync(file.Get()) == 0 ? NO_ERROR : LastError();
}

Error ReplaceFile(const RegistryKey& key, const std::string& name, std::string_view bytes) {
    const Handle folder = key.folder.Get();
    Error error = WriteUnfinishedValue(key, bytes);
    if (error == NO_ERROR && renameat(folder, kUnfinishedValue, folder, name.c_str()) != 0) error = LastError();
    if (error != NO_ERROR) unlinkat(folder, kUnfinishedValue, 0);
    return error;
}

/// Keeps out the key's other writers, in this process and in others.
class WritersTurn {
public:
    explicit WritersTurn(const RegistryKey& key) : folder_(key.folder.Get()) {
        TEMP_FAILURE_RETRY(flock(folder_, LOCK_EX));
    }
    WritersTurn(const WritersTurn&) = delete;
    WritersTurn& operator=(const WritersTurn&) = delete;
    ~WritersTurn() { flock(folder_, LOCK_UN); }

private:
    Handle folder_;
};

}  // namespace

Result<RegistryKey> RegCreateKeyEx(std::string_view path) {
    return OpenKey(path, true);
}

Result<RegistryKey> RegOpenKeyEx(std::string_view path) {
    return OpenKey(path, false);
}

Error RegCloseKey(RegistryKey& key) {
    return CloseHandle(key.folder.Release()) ? NO_ERROR : LastError();
}

Result<std::vector<std::string>> RegEnumValue(const RegistryKey& key) {
    const auto files = ListValueFiles(key);
    if (!files) return {files.error};
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const std::string& file : files.value) {
        if (seen.insert(LowerCased(file)).second) names.push_back(file);
    }
    return {NO_ERROR, std::move(names)};
}

Result<std::string> RegQueryValueEx(const RegistryKey& key, std::string_view name, std::size_t longest) {
    auto file = FileOfValue(key, name);
    if (!file) return {file.error};
    // Room for the newline, and for one byte that shows the value to be longer.
    auto content = ReadBeginning(key, file.value, longest + 2);
    if (!content) return content;
    std::string& text = content.value;
    if (text.empty()) return {ERROR_FILE_NOT_FOUND};

    if (text.ends_with('\n')) text.pop_back();
    if (text.size() > longest) content.error = ERROR_MORE_DATA;
    text.resize(std::min({text.size(), text.find('\0'), longest}));
    return content;
}

Error RegSetValueEx(const RegistryKey& key, std::string_view name, std::string_view text) {
    const WritersTurn turn(key);
    const auto file = FileOfValue(key, name);
    if (!file) return file.error;
    const std::string bytes = std::string(text) + '\n';
    // Most saves change nothing, and a real write waits for the disk.
    if (ReadBeginning(key, file.value, bytes.size() + 1).value == bytes) return NO_ERROR;
    return ReplaceFile(key, file.value, bytes);
}

}  // namespace platform
