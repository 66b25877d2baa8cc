#pragma once

#include <string>

#include "platform/Errors.h"

namespace velto {

/// An error number in words, on one line.
std::string Win32ErrorText(platform::Error code);

}  // namespace velto
