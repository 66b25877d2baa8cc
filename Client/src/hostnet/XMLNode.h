#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

enum class XMLError {
    None = 0,
    MissingEndTag = 1,  ///< The one error that still gives a tree: an end tag closed more than its own element.
    MissingTagName = 4,
    MalformedEndTag = 5,
    Unmatched = 7,  ///< An end tag without an open element, or a clear section without its close tag.
    UnexpectedToken = 8,
    NoText = 10,
    ElementNotFound = 12,
    UnknownEntity = 13,
    TooDeep = 14,
};

struct XMLParseResult {
    XMLError error = XMLError::None;
    int line = 0;  ///< Where a malformed text stopped the parse, from 1; else 0.
    int column = 0;
};

struct XMLNodeBody;
struct XMLParseState;
struct XMLToken;

/// A shared handle to an element of a leniently read XML text, or the null node, of which every accessor answers
/// "none". Names are compared without regard to case. A declaration ("<?") is an element that encloses what follows it.
class XMLNode {
public:
    /// Elements are parsed and freed by recursion, so their nesting has to end well before the stack does.
    static constexpr int kMaxDepth = 500;

    XMLNode() = default;

    /// Gives the first top-level element of that name, or the nameless document root when no name is given.
    /// The null node when the text is malformed or lacks the element.
    static XMLNode ParseText(const char* text, std::string_view name = {}, XMLParseResult* result = nullptr);

    bool IsNull() const { return body_ == nullptr; }
    /// All that the element holds; null for the null node.
    const XMLNodeBody* Body() const { return body_.get(); }

    XMLNode ChildAt(int index) const;
    /// The child of that name that has `skip` namesakes before it.
    XMLNode ChildByName(std::string_view name, int skip = 0) const;
    /// The first child of that name at or after the position, which then moves behind it.
    XMLNode NextChildByName(std::string_view name, int* position = nullptr) const;
    int CountChildren(std::string_view name) const;
    /// Null when there is no such text. Valid as long as the element.
    const char* TextAt(int index = 0) const;

private:
    /// What became of an element after a step of its parse.
    enum class Step { Open, Closed, Stopped };

    XMLNode(std::string_view name, bool isDeclaration);
    XMLNode FindTopElement(std::string_view name) const;

    /// True when the element was closed; false at the end of the text or on an error.
    bool ParseElement(XMLParseState& state, int depth);
    Step ParseAttributes(XMLParseState& state);
    Step ParseAttributeValue(XMLParseState& state, std::string_view name);
    Step ParseContent(XMLParseState& state, int depth);
    Step ParseChild(XMLParseState& state, bool isDeclaration, int depth);
    Step ParseEndTag(XMLParseState& state);
    Step ParseClearSection(XMLParseState& state, const XMLToken& openTag);
    static Step Fail(XMLParseState& state, XMLError error);
    bool IsNamedBy(std::string_view endTag) const;
    std::string_view WithoutDeclarationEnd(std::string_view token) const;

    XMLNode AppendChild(std::string_view name, bool isDeclaration);
    void AppendAttribute(std::string_view name, std::optional<std::string> value);
    void AppendText(std::string text);
    void AppendClearSection(std::string_view value, std::string_view openTag, std::string_view closeTag);

    std::shared_ptr<XMLNodeBody> body_;
};

struct XMLAttrPair {
    std::string name;
    std::optional<std::string> value;  ///< None for an attribute without "=".
};

/// A comment, a CDATA section or the like, kept as written.
struct XMLClearSection {
    std::string_view openTag;
    std::string_view closeTag;
    std::string value;
};

struct XMLNodeBody {
    enum class Item { Child, Attribute, Text, ClearSection };

    std::string name;
    bool isDeclaration = false;
    std::vector<XMLNode> children;
    std::vector<XMLAttrPair> attributes;
    std::vector<std::string> texts;
    std::vector<XMLClearSection> clearSections;
    /// Document order: each entry stands for the next item of its list.
    std::vector<Item> order;
};

}  // namespace velto
