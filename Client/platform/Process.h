#pragma once

#include <cstdint>
#include <string>

namespace platform {

/// The folder of the registry and the debug marker: $VELTO_HOME, else /var/lib/velto. No trailing slash.
std::string StateFolder();

/// The full path of the host's executable.
std::string GetModuleFileName();

std::uint32_t GetCurrentProcessId();
std::uint32_t ProcessIdToSessionId(std::uint32_t processId);

/// Has the handler run in every child that the host forks from now on. It may only set flags.
void AtForkInChild(void (*handler)());

}  // namespace platform
