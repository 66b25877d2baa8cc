#include "base/CRunMonitorMem.h"

#include <atomic>
#include <cstdlib>

#include "base/Log.h"
#include "base/ProcessWide.h"

namespace velto {
namespace {

constexpr std::size_t kLongestName = 254;
constexpr std::uint32_t kCounterLimit = 0xFFFFFFF0;

struct ProcessRunMonitor {
    ProcessRunMonitor() {
        std::atexit([] { RunMonitor().ReleaseName(); });
    }

    CRunMonitorMem block{"TarnwellVPNRunMonitor", platform::MappingAccess::ReadWrite};
};

}  // namespace

CRunMonitorMem::CRunMonitorMem(const std::string& name, platform::MappingAccess access) {
    Open(name, access);
}

void CRunMonitorMem::Open(const std::string& name, platform::MappingAccess access) {
    const std::string fullName = ("Global\\" + (name.empty() ? "WindowEventForSession" : name)).substr(0, kLongestName);
    auto block = platform::OpenFileMapping(fullName, sizeof *word_, access);
    if (!block) {
        LogDebug("OpenFileMapping failed (%d),Create one\n", block.error);
        block = platform::CreateFileMapping(fullName, sizeof *word_);
        if (!block) LogDebug("CreateFileMapping failed (%d)\n", block.error);
    }
    mapping_ = std::move(block.value);
    word_ = mapping_ ? static_cast<std::uint32_t*>(mapping_->View()) : nullptr;
    writable_ = mapping_ && access == platform::MappingAccess::ReadWrite;
}

void CRunMonitorMem::ReleaseName() {
    if (mapping_) mapping_->ReleaseName();
}

std::uint32_t CRunMonitorMem::Read() const {
    return word_ != nullptr ? std::atomic_ref(*word_).load() : 0;
}

void CRunMonitorMem::Write(std::uint32_t value) {
    if (writable_) std::atomic_ref(*word_).store(value);
}

void CRunMonitorMem::Advance() {
    if (!writable_) return;
    const std::atomic_ref counter(*word_);
    std::uint32_t seen = counter;
    while (!counter.compare_exchange_weak(seen, seen < kCounterLimit ? seen + 1 : kLoggedIn)) {
    }
}

CRunMonitorMem& RunMonitor() {
    return ProcessWide<ProcessRunMonitor>().block;
}

}  // namespace velto
