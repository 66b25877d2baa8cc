#pragma once

#include "platform/Window.h"

namespace platform {

/// The window module lies in the library's own folder.
inline constexpr char kWindowModuleFile[] = "libvelto_window.so";

}  // namespace platform

/// The module's one export: a new window that the caller owns, or null when the display cannot be used.
extern "C" [[gnu::visibility("default")]] platform::Window* VeltoCreateWindow();
