#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

/// The characters of an XML text: its tokens and its entities.
namespace velto {

inline constexpr std::string_view kXMLWhiteSpace = " \t\r\n";

/// The tags around a stretch that is kept unparsed. The open tag ignores case; the close tag does not.
struct XMLClearTag {
    std::string_view open;
    std::string_view close;
};

struct XMLToken {
    enum class Kind { Text, QuotedText, TagStart, EndTagStart, TagEnd, Equals, Declaration, EmptyTagEnd, Clear, End };

    Kind kind = Kind::End;
    std::size_t start = 0;
    std::string_view text;                  ///< Quoted text includes its quotes.
    const XMLClearTag* clearTag = nullptr;  ///< For Kind::Clear.
};

/// Reads the token at or after the index, and moves the index behind it.
XMLToken NextXMLToken(std::string_view text, std::size_t& index);

/// Replaces the five predefined entities. Nothing when the text holds any other "&".
std::optional<std::string> DecodeXMLEntities(std::string_view text);

}  // namespace velto
