#include "hostnet/XMLTokens.h"

#include <algorithm>
#include <array>

#include "base/Text.h"

namespace velto {
namespace {

using Kind = XMLToken::Kind;

constexpr std::array<XMLClearTag, 5> kClearTags{{
    {"<![CDATA[", "]]>"},
    {"<PRE>", "</PRE>"},
    {"<Script>", "</Script>"},
    {"<!--", "-->"},
    {"<!DOCTYPE", ">"},
}};

struct Mark {
    std::string_view text;
    Kind kind;
};

// "<" comes after the marks that begin with it.
constexpr std::array<Mark, 6> kMarks{{
    {"/>", Kind::EmptyTagEnd},
    {"</", Kind::EndTagStart},
    {"<?", Kind::Declaration},
    {"<", Kind::TagStart},
    {"=", Kind::Equals},
    {">", Kind::TagEnd},
}};

struct Entity {
    std::string_view text;
    char meaning;
};

constexpr std::array<Entity, 5> kEntities{{
    {"&lt;", '<'},
    {"&gt;", '>'},
    {"&amp;", '&'},
    {"&apos;", '\''},
    {"&quot;", '"'},
}};

bool IsWhiteSpace(char c) {
    return kXMLWhiteSpace.find(c) != std::string_view::npos;
}

std::size_t SkipWhiteSpace(std::string_view text, std::size_t index) {
    return std::min(text.find_first_not_of(kXMLWhiteSpace, index), text.size());
}

const Mark* MarkAt(std::string_view rest) {
    for (const Mark& mark : kMarks) {
        if (rest.starts_with(mark.text)) return &mark;
    }
    return nullptr;
}

/// The length with both quotes; 0 when no quote opens here, or it is not closed before the next tag.
std::size_t QuotedLength(std::string_view rest) {
    const char quote = rest.front();
    if (quote != '"' && quote != '\'') return 0;
    const auto end = rest.find_first_of(quote == '"' ? "\"<" : "'<", 1);
    return end != std::string_view::npos && rest[end] == quote ? end + 1 : 0;
}

std::size_t TextLength(std::string_view rest) {
    std::size_t length = 1;
    while (length < rest.size() && !IsWhiteSpace(rest[length]) && MarkAt(rest.substr(length)) == nullptr) ++length;
    return length;
}

XMLToken TokenAt(std::string_view text, std::size_t start) {
    const std::string_view rest = text.substr(start);
    if (rest.empty()) return {Kind::End, start, rest};
    for (const XMLClearTag& tag : kClearTags) {
        if (StartsWithIgnoringCase(rest, tag.open)) return {Kind::Clear, start, rest.substr(0, tag.open.size()), &tag};
    }
    if (const Mark* mark = MarkAt(rest)) return {mark->kind, start, mark->text};
    if (const auto length = QuotedLength(rest)) return {Kind::QuotedText, start, rest.substr(0, length)};
    return {Kind::Text, start, rest.substr(0, TextLength(rest))};
}

}  // namespace

XMLToken NextXMLToken(std::string_view text, std::size_t& index) {
    const XMLToken token = TokenAt(text, SkipWhiteSpace(text, index));
    index = token.start + token.text.size();
    if (token.kind == Kind::QuotedText) index = SkipWhiteSpace(text, index);
    if (token.kind == Kind::Text && index < text.size() && IsWhiteSpace(text[index])) ++index;
    return token;
}

std::optional<std::string> DecodeXMLEntities(std::string_view text) {
    std::string decoded;
    for (auto at = text.find('&'); at != std::string_view::npos; at = text.find('&')) {
        decoded += text.substr(0, at);
        text.remove_prefix(at);
        const auto entity = std::find_if(kEntities.begin(), kEntities.end(),
                                         [&](const Entity& known) { return StartsWithIgnoringCase(text, known.text); });
        if (entity == kEntities.end()) return std::nullopt;
        decoded += entity->meaning;
        text.remove_prefix(entity->text.size());
    }
    return decoded += text;
}

}  // namespace velto
