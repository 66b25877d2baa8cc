#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/SharedMemory.h"

namespace velto {

/// A counter in shared memory, by which a watcher tells a running loop from a stalled one. Any thread may use it.
/// Without a block it reads as 0 and writes are skipped.
class CRunMonitorMem {
public:
    /// What the counter is set to at a login, and when it has run up to its limit.
    static constexpr std::uint32_t kLoggedIn = 0xFFFF;

    CRunMonitorMem(const std::string& name, platform::MappingAccess access);

    /// Joins the block or makes it.
    void Open(const std::string& name, platform::MappingAccess access);
    /// For an exiting process: the name goes, but the counter stays valid for threads that still run.
    void ReleaseName();

    std::uint32_t Read() const;
    void Write(std::uint32_t value);
    /// Counts one turn of the loop.
    void Advance();

private:
    std::unique_ptr<platform::FileMapping> mapping_;
    std::uint32_t* word_ = nullptr;
    bool writable_ = false;
};

/// The run monitor of this process, made by the first call.
CRunMonitorMem& RunMonitor();

}  // namespace velto
