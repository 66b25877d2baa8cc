// A text into the XML reader, and a walk over all that it made of it.

#include <gtest/gtest.h>

#include "Fuzzer.h"
#include "hostnet/XMLNode.h"

namespace velto::test {
namespace {

void Walk(const XMLNode& element) {
    const XMLNodeBody& body = *element.Body();
    EXPECT_EQ(body.order.size(),
              body.children.size() + body.attributes.size() + body.texts.size() + body.clearSections.size());
    for (int index = 0; const char* text = element.TextAt(index); ++index) EXPECT_EQ(text, body.texts[index]);
    for (int index = 0; !element.ChildAt(index).IsNull(); ++index) Walk(element.ChildAt(index));

    if (body.children.empty()) return;
    const std::string& name = body.children.back().Body()->name;
    EXPECT_EQ(element.ChildByName(name, element.CountChildren(name) - 1).Body(), body.children.back().Body());
}

}  // namespace

void Fuzz(std::string_view input) {
    const std::string text(input);
    for (const char* top : {"", "root"}) {
        XMLParseResult result;
        const XMLNode element = XMLNode::ParseText(text.c_str(), top, &result);
        EXPECT_EQ(element.IsNull(), result.error != XMLError::None && result.error != XMLError::MissingEndTag);
        if (!element.IsNull()) Walk(element);
    }
}

}  // namespace velto::test
