#include "platform/Window.h"

#include <dlfcn.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "platform/linux/window/Module.h"

namespace platform {
namespace {

using Path = std::array<char, PATH_MAX>;

/// Empty when it cannot be found.
Path FindThisLibrary() noexcept {
    Dl_info library{};
    Path path{};
    const bool found = dladdr(reinterpret_cast<void*>(&FindThisLibrary), &library) != 0 &&
                       realpath(library.dli_fname, path.data()) != nullptr;
    return found ? path : Path{};
}

// Taken while the library loads: the name that it was loaded by may be relative, and the host may change its folder.
const Path kThisLibrary = FindThisLibrary();

/// The module is never unloaded, because the libraries under it keep threads and types of their own.
decltype(&VeltoCreateWindow) LoadModule() {
    if (kThisLibrary.front() == '\0') return nullptr;
    const auto file = std::filesystem::path(kThisLibrary.data()).replace_filename(kWindowModuleFile);
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<decltype(&VeltoCreateWindow)>(dlsym(module, "VeltoCreateWindow"));
}

}  // namespace

bool HasDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

std::unique_ptr<Window> CreateWindowEx() {
    if (!HasDisplay()) return nullptr;
    static const auto create = LoadModule();
    return std::unique_ptr<Window>(create != nullptr ? create() : nullptr);
}

}  // namespace platform
