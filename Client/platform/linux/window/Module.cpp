#include "platform/linux/window/Module.h"

#include "platform/linux/window/X11Window.h"

platform::Window* VeltoCreateWindow() {
    auto display = platform::X11Display::Open();
    return display ? new platform::X11Window(std::move(display)) : nullptr;
}
