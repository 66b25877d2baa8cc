#include "hostnet/XMLNode.h"

#include <algorithm>
#include <utility>

#include "base/Text.h"
#include "hostnet/XMLTokens.h"

namespace velto {

struct XMLParseState {
    explicit XMLParseState(std::string_view whole) : text(whole) {}

    XMLToken Next() { return NextXMLToken(text, index); }

    std::string_view text;
    std::size_t index = 0;
    XMLError error = XMLError::None;
    /// The name in an end tag that is still closing elements on its way out; else empty.
    std::string_view pendingEndTag;
};

namespace {

using Kind = XMLToken::Kind;
using Item = XMLNodeBody::Item;

template <class T>
const T* ItemAt(const std::vector<T>& list, int index) {
    return index >= 0 && std::cmp_less(index, list.size()) ? &list[index] : nullptr;
}

/// Reads up to the next markup, which it gives in `markup`. Gives the text before that, without white space at its
/// ends.
std::string_view ReadTextRun(XMLParseState& state, XMLToken& markup) {
    markup = state.Next();
    const std::size_t start = markup.start;
    while (markup.kind == Kind::Text || markup.kind == Kind::QuotedText || markup.kind == Kind::Equals) {
        markup = state.Next();
    }
    const std::string_view run = state.text.substr(start, markup.start - start);
    return run.substr(0, run.find_last_not_of(kXMLWhiteSpace) + 1);
}

XMLParseResult LocatedError(const XMLParseState& state) {
    XMLParseResult result{state.error, 1, 1};
    for (const char c : state.text.substr(0, state.index)) {
        if (c == '\n') ++result.line;
        result.column = c == '\n' ? 1 : result.column + 1;
    }
    return result;
}

}  // namespace

XMLNode::XMLNode(std::string_view name, bool isDeclaration) : body_(std::make_shared<XMLNodeBody>()) {
    body_->name = name;
    body_->isDeclaration = isDeclaration;
}

XMLNode XMLNode::ParseText(const char* text, std::string_view name, XMLParseResult* result) {
    const auto answer = [result](XMLNode node, XMLParseResult outcome) {
        if (result != nullptr) *result = outcome;
        return node;
    };
    if (text == nullptr) return answer({}, {XMLError::NoText});

    XMLParseState state(text);
    XMLNode root({}, false);
    root.ParseElement(state, 0);
    if (state.error != XMLError::None && state.error != XMLError::MissingEndTag) return answer({}, LocatedError(state));

    const XMLNode found = name.empty() ? root : root.FindTopElement(name);
    return answer(found, {found.IsNull() ? XMLError::ElementNotFound : state.error});
}

XMLNode XMLNode::FindTopElement(std::string_view name) const {
    for (const XMLNode& child : body_->children) {
        if (EqualIgnoringCase(child.body_->name, name)) return child;
        if (child.body_->isDeclaration) return child.FindTopElement(name);
    }
    return {};
}

XMLNode XMLNode::ChildAt(int index) const {
    const XMLNode* child = IsNull() ? nullptr : ItemAt(body_->children, index);
    return child != nullptr ? *child : XMLNode();
}

XMLNode XMLNode::ChildByName(std::string_view name, int skip) const {
    int position = 0;
    XMLNode child = NextChildByName(name, &position);
    for (; skip > 0 && !child.IsNull(); --skip) child = NextChildByName(name, &position);
    return child;
}

XMLNode XMLNode::NextChildByName(std::string_view name, int* position) const {
    for (int index = position != nullptr ? *position : 0;; ++index) {
        XMLNode child = ChildAt(index);
        if (child.IsNull()) return child;
        if (!EqualIgnoringCase(child.body_->name, name)) continue;
        if (position != nullptr) *position = index + 1;
        return child;
    }
}

int XMLNode::CountChildren(std::string_view name) const {
    int count = 0;
    for (int position = 0; !NextChildByName(name, &position).IsNull();) ++count;
    return count;
}

const char* XMLNode::TextAt(int index) const {
    const std::string* text = IsNull() ? nullptr : ItemAt(body_->texts, index);
    return text != nullptr ? text->c_str() : nullptr;
}

bool XMLNode::ParseElement(XMLParseState& state, int depth) {
    // The document root has no tag.
    Step step = depth == 0 ? Step::Open : ParseAttributes(state);
    while (step == Step::Open) step = ParseContent(state, depth);
    return step == Step::Closed;
}

XMLNode::Step XMLNode::ParseAttributes(XMLParseState& state) {
    std::string_view waitingName;
    for (;;) {
        const XMLToken token = state.Next();
        switch (token.kind) {
            case Kind::Text:
                if (!waitingName.empty()) AppendAttribute(waitingName, std::nullopt);
                waitingName = token.text;
                break;
            case Kind::Equals:
                if (waitingName.empty()) return Fail(state, XMLError::UnexpectedToken);
                if (ParseAttributeValue(state, std::exchange(waitingName, {})) == Step::Stopped) return Step::Stopped;
                break;
            case Kind::TagEnd:
            case Kind::EmptyTagEnd:
                waitingName = WithoutDeclarationEnd(waitingName);
                if (!waitingName.empty()) AppendAttribute(waitingName, std::nullopt);
                return token.kind == Kind::TagEnd ? Step::Open : Step::Closed;
            case Kind::End:
                return Step::Stopped;
            default:
                return Fail(state, XMLError::UnexpectedToken);
        }
    }
}

XMLNode::Step XMLNode::ParseAttributeValue(XMLParseState& state, std::string_view name) {
    const XMLToken token = state.Next();
    if (token.kind == Kind::End) return Step::Stopped;
    if (token.kind != Kind::Text && token.kind != Kind::QuotedText) return Fail(state, XMLError::UnexpectedToken);

    auto value = DecodeXMLEntities(token.kind == Kind::QuotedText ? token.text.substr(1, token.text.size() - 2)
                                                                  : WithoutDeclarationEnd(token.text));
    if (!value) return Fail(state, XMLError::UnknownEntity);
    AppendAttribute(name, std::move(value));
    return Step::Open;
}

/// Reads one text and the markup after it.
XMLNode::Step XMLNode::ParseContent(XMLParseState& state, int depth) {
    XMLToken markup;
    const std::string_view run = ReadTextRun(state, markup);
    if (markup.kind == Kind::End) return Step::Stopped;
    if (markup.kind == Kind::TagEnd || markup.kind == Kind::EmptyTagEnd) return Fail(state, XMLError::UnexpectedToken);

    if (!run.empty()) {
        // Only an element's last text is decoded. So an "&" in HTTP headers in front of the document does no harm.
        auto text = markup.kind == Kind::EndTagStart ? DecodeXMLEntities(run) : std::string(run);
        if (!text) return Fail(state, XMLError::UnknownEntity);
        AppendText(std::move(*text));
    }
    if (markup.kind == Kind::EndTagStart) return ParseEndTag(state);
    if (markup.kind == Kind::Clear) return ParseClearSection(state, markup);
    return ParseChild(state, markup.kind == Kind::Declaration, depth);
}

XMLNode::Step XMLNode::ParseChild(XMLParseState& state, bool isDeclaration, int depth) {
    const XMLToken name = state.Next();
    if (name.kind != Kind::Text) return Fail(state, XMLError::MissingTagName);
    if (depth == kMaxDepth) return Fail(state, XMLError::TooDeep);
    if (!AppendChild(name.text, isDeclaration).ParseElement(state, depth + 1)) return Step::Stopped;

    if (state.pendingEndTag.empty()) return Step::Open;
    if (depth == 0) return Fail(state, XMLError::Unmatched);
    if (IsNamedBy(state.pendingEndTag)) state.pendingEndTag = {};
    return Step::Closed;
}

XMLNode::Step XMLNode::ParseEndTag(XMLParseState& state) {
    const XMLToken name = state.Next();
    if (name.kind != Kind::Text || state.Next().kind != Kind::TagEnd) return Fail(state, XMLError::MalformedEndTag);
    if (!IsNamedBy(name.text)) {
        state.error = XMLError::MissingEndTag;
        state.pendingEndTag = name.text;
    }
    return Step::Closed;
}

XMLNode::Step XMLNode::ParseClearSection(XMLParseState& state, const XMLToken& openTag) {
    const XMLClearTag& tag = *openTag.clearTag;
    const auto end = state.text.find(tag.close, state.index);
    if (end == std::string_view::npos) return Fail(state, XMLError::Unmatched);
    AppendClearSection(state.text.substr(state.index, end - state.index), tag.open, tag.close);
    state.index = end + tag.close.size();
    return Step::Open;
}

XMLNode::Step XMLNode::Fail(XMLParseState& state, XMLError error) {
    state.error = error;
    return Step::Stopped;
}

bool XMLNode::IsNamedBy(std::string_view endTag) const {
    const std::string& name = body_->name;
    if (name.empty() || !StartsWithIgnoringCase(endTag, name)) return false;
    return endTag.size() == name.size() || endTag[name.size()] == '/';
}

/// The "?" of a declaration's "?>" is read as part of the token before the ">".
std::string_view XMLNode::WithoutDeclarationEnd(std::string_view token) const {
    if (body_->isDeclaration && token.ends_with('?')) token.remove_suffix(1);
    return token;
}

XMLNode XMLNode::AppendChild(std::string_view name, bool isDeclaration) {
    body_->order.push_back(Item::Child);
    return body_->children.emplace_back(XMLNode(name, isDeclaration));
}

void XMLNode::AppendAttribute(std::string_view name, std::optional<std::string> value) {
    body_->order.push_back(Item::Attribute);
    body_->attributes.push_back({std::string(name), std::move(value)});
}

void XMLNode::AppendText(std::string text) {
    body_->order.push_back(Item::Text);
    body_->texts.push_back(std::move(text));
}

void XMLNode::AppendClearSection(std::string_view value, std::string_view openTag, std::string_view closeTag) {
    body_->order.push_back(Item::ClearSection);
    body_->clearSections.push_back({openTag, closeTag, std::string(value)});
}

}  // namespace velto
