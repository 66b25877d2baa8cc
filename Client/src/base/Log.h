#pragma once

#include <string>

/// STUN.LOG beside the host's executable. Any thread may write; lines never interleave.
namespace velto {

/// The folder of the host's executable, without a trailing slash.
std::string GetExeDirectory();

[[gnu::format(printf, 1, 2)]] int LogAlways(const char* format, ...);
/// Writes only while debug logging is on. While it is off, nothing is formatted and no system call is made.
[[gnu::format(printf, 1, 2)]] int LogDebug(const char* format, ...);

/// Whether LogDebug would write: for callers whose arguments cost something to make.
bool IsDebugLogOn();
/// Sets the debug level. Turning it on writes a banner.
void SwitchDebugLog(bool on);

}  // namespace velto
