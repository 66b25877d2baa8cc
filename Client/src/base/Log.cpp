#include "base/Log.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <list>
#include <mutex>

#include "base/CSharedMemInt.h"
#include "base/ProcessWide.h"
#include "base/Text.h"
#include "platform/Clock.h"
#include "platform/Process.h"

namespace velto {
namespace {

constexpr std::uintmax_t kLargestKeptLog = 0xA00000;
constexpr std::size_t kLongestLine = 2047;

std::atomic<bool> debugLevelOn{false};

struct LogFile {
    const std::string path = GetExeDirectory() + "/STUN.LOG";
};

/// The text goes out in one appending write, which the system keeps whole among threads and processes alike.
int Append(std::string_view text) {
    std::FILE* file = std::fopen(ProcessWide<LogFile>().path.c_str(), "ae");
    if (file == nullptr) return 0;
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::fwrite(text.data(), 1, text.size(), file);
    return std::fclose(file);
}

[[gnu::format(printf, 1, 0)]] int WriteLine(const char* format, va_list arguments) {
    std::array<char, kLongestLine + 1> line{};
    std::vsnprintf(line.data(), line.size(), format, arguments);
    return Append(line.data());
}

void WriteBanner() {
    const std::time_t now = platform::Now().sec();
    std::tm local{};
    localtime_r(&now, &local);
    const std::string date = Format("%02d/%02d/%02d", local.tm_mon + 1, local.tm_mday, local.tm_year % 100);
    const std::string time = Format("%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    Append(Format("\n\n\n*******************New log start time: %s %s  ********************\n\n\n", date.c_str(),
                  time.c_str()));
}

void StartLog() {
    const std::string& path = ProcessWide<LogFile>().path;
    std::error_code error;
    if (const auto size = std::filesystem::file_size(path, error); !error && size > kLargestKeptLog) {
        std::filesystem::resize_file(path, 0, error);
        if (error) return;
    }
    WriteBanner();
}

/// The word through which another process turns this one's debug lines on. The first look at it also looks for the
/// marker file.
class DebugSwitch {
public:
    DebugSwitch() {
        std::error_code ignored;
        if (std::filesystem::exists(platform::StateFolder() + "/EnableDebug", ignored)) debugLevelOn = true;
        std::atexit([] { ProcessWide<DebugSwitch>().ReleaseName(); });
        platform::AtForkInChild([] { ownBlock_ = nullptr; });
    }

    bool IsOn() {
        const CSharedMemInt* block = ownBlock_;
        auto* word = static_cast<std::uint32_t*>((block != nullptr ? block : OpenOwnBlock())->Data());
        return word == nullptr || std::atomic_ref(*word).load(std::memory_order_relaxed) != 0;
    }

private:
    const CSharedMemInt* OpenOwnBlock() {
        const std::lock_guard lock(mutex_);
        if (ownBlock_ == nullptr) {
            if (!blocks_.empty()) blocks_.back().ReleaseName();
            // The name holds a process id, so nobody would come across the block of a killed process again.
            platform::RemoveAbandonedMappings("_enabledebug");
            const std::string name = Format("%u_EnableDebug", platform::GetCurrentProcessId());
            ownBlock_ = &blocks_.emplace_back(CSharedMemInt::Namespace::Global, name.c_str(), sizeof(std::uint32_t));
        }
        return ownBlock_;
    }

    void ReleaseName() {
        const std::lock_guard lock(mutex_);
        if (!blocks_.empty()) blocks_.back().ReleaseName();
    }

    /// Null until the first look, and again in a forked child, whose id asks for a block of its own.
    static inline std::atomic<const CSharedMemInt*> ownBlock_{nullptr};
    std::mutex mutex_;
    std::list<CSharedMemInt> blocks_;
};

}  // namespace

std::string GetExeDirectory() {
    const std::string path = platform::GetModuleFileName();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

int LogAlways(const char* format, ...) {
    static std::once_flag started;
    std::call_once(started, StartLog);

    va_list arguments;
    va_start(arguments, format);
    const int result = WriteLine(format, arguments);
    va_end(arguments);
    return result;
}

int LogDebug(const char* format, ...) {
    if (!IsDebugLogOn()) return 0;

    va_list arguments;
    va_start(arguments, format);
    const int result = WriteLine(format, arguments);
    va_end(arguments);
    return result;
}

bool IsDebugLogOn() {
    return ProcessWide<DebugSwitch>().IsOn() || debugLevelOn;
}

void SwitchDebugLog(bool on) {
    if (on && !debugLevelOn) WriteBanner();
    debugLevelOn = on;
}

}  // namespace velto
