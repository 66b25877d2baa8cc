#pragma once

#include <string>
#include <string_view>

/// A notice's texts come as bytes: one that is valid UTF-8 is taken as such, any other as GBK.
namespace velto {

std::string ToUtf8(std::string_view text);

/// At most that many bytes. UTF-8 is cut between characters, or what is left would be taken for GBK.
std::string CutText(std::string_view text, std::size_t maxBytes);

}  // namespace velto
