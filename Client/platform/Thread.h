#pragma once

#include <functional>
#include <thread>

namespace platform {

enum class ThreadPriority { Normal, Highest };

/// Starts a thread that takes none of the host's signals and that an exception ends quietly, without ending the host.
/// The result is not joinable when the thread could not be started. The priority is a wish: it may need a privilege.
std::thread CreateThread(std::function<void()> procedure, ThreadPriority priority = ThreadPriority::Normal);

}  // namespace platform
