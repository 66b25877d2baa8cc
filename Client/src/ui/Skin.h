#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Window.h"

namespace velto {

/// The folder "skins" beside the host's executable, with a trailing slash.
std::string GetSkinsDir();

/// The image in a BMP file's bytes: 1, 4 or 8 bits with a palette, plain or run-length coded, or 16, 24 or 32 bits.
/// None when the bytes are cut short or malformed, or a side is longer than 2048 pixels.
std::optional<platform::Bitmap> DecodeBmp(std::string_view bytes);

/// None also when the file cannot be read.
std::optional<platform::Bitmap> LoadSkin(const std::string& path);

}  // namespace velto
