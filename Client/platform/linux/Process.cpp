#include "platform/Process.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace platform {

std::string StateFolder() {
    const char* home = secure_getenv("VELTO_HOME");
    std::string folder = home != nullptr && *home != '\0' ? home : "/var/lib/velto";
    while (folder.ends_with('/')) folder.pop_back();
    return folder;
}

std::string GetModuleFileName() {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/exe", ignored);
}

std::uint32_t GetCurrentProcessId() {
    return getpid();
}

std::uint32_t ProcessIdToSessionId(std::uint32_t processId) {
    const pid_t session = getsid(static_cast<pid_t>(processId));
    return session < 0 ? 0 : session;
}

void AtForkInChild(void (*handler)()) {
    pthread_atfork(nullptr, nullptr, handler);
}

}  // namespace platform
