#include "hostnet/XMLNode.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace velto {
namespace {

/// An element in document order: name(@attribute=value 'text' <!--clear section--> child()), declarations with a "?".
std::string Outline(const XMLNode& node) {
    using Item = XMLNodeBody::Item;
    const XMLNodeBody& body = *node.Body();
    std::map<Item, int> seen;
    std::string items;
    for (const Item item : body.order) {
        const int index = seen[item]++;
        if (!items.empty()) items += ' ';
        if (item == Item::Child) {
            items += Outline(node.ChildAt(index));
        } else if (item == Item::Text) {
            items += "'" + std::string(node.TextAt(index)) + "'";
        } else if (item == Item::Attribute) {
            const auto& [name, value] = body.attributes[index];
            items += "@" + name + (value ? "=" + *value : "");
        } else {
            const auto& [open, close, value] = body.clearSections[index];
            items += std::string(open) + value + std::string(close);
        }
    }
    return (body.isDeclaration ? "?" : "") + body.name + "(" + items + ")";
}

std::string Repeated(const std::string& text, int times) {
    std::string all;
    while (times-- > 0) all += text;
    return all;
}

TEST(XMLNode, BuildsTheTreeLeniently) {
    const struct {
        const char* text;
        const char* tree;
        int code = 0;
    } cases[] = {
        {"", "()"},
        {"<a x='1' y=two z> t1 <b/>\r\nt2\t</a>", "(a(@x=1 @y=two @z 't1' b() 't2'))"},
        {"<a p q r = \"it's > 1\" s=/x/y/>", "(a(@p @q @r=it's > 1 @s=/x/y))"},
        {"<a>x  = \"y > z\" it's 'open</a>", "(a('x  = \"y > z\" it's 'open'))"},
        {"<?xml version=\"1.0\"?><root/>", "(?xml(@version=1.0 root()))"},
        {"<?a x=1?><?b y?><c z?/>", "(?a(@x=1 ?b(@y c(@z?))))"},
        // Entities are decoded in attributes and before an end tag, once, and nowhere else.
        {"<a x='&LT;'>&lt;&gt;&amp;lt;&apos;&quot;</a>", "(a(@x=< '<>&lt;'\"'))"},
        {"<a>&amp; &<b/>&amp;<!---->&amp;</a>", "(a('&amp; &' b() '&amp;' <!----> '&'))"},
        {"<!DOCTYPE d><a><!-- <b> --><![cdata[&]]></a>", "(<!DOCTYPE d> a(<!-- <b> --> <![CDATA[&]]>))"},
        {"<pre> <x </PRE><SCRIPT>></Script>", "(<PRE> <x </PRE> <Script>></Script>)"},
        {"<Abc></aBC ><d></d/x><e/>", "(Abc() d() e())"},
        // What is still open at the end is closed there.
        {"<a><b>kept</b>dropped", "(a(b('kept')))"},
        {"<a x=", "(a())"},
        {"<r><a><b><c></a><d/></r>", "(r(a(b(c())) d()))", 1},
        {"<ab><a></ab><c/>", "(ab(a()) c())", 1},
        {"<a></a></b><unread", "(a())", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        XMLParseResult result{XMLError::NoText, 9, 9};
        const XMLNode root = XMLNode::ParseText(c.text, {}, &result);
        ASSERT_FALSE(root.IsNull());
        EXPECT_EQ(Outline(root), c.tree);
        EXPECT_EQ(static_cast<int>(result.error), c.code);
    }
}

TEST(XMLNode, SaysWhatIsMalformedAndWhere) {
    const struct {
        const char* text;
        int code, line, column;
    } cases[] = {
        {nullptr, 10, 0, 0},
        {"", 12, 0, 0},
        {"<b><a/></b>", 12, 0, 0},
        {"<a>\n <>", 4, 2, 4},
        {"<?", 4, 1, 3},
        {"<a></>", 5, 1, 7},
        {"<a></a b>", 5, 1, 9},
        {"<a></b>", 7, 1, 8},
        {"<a><!-- open", 7, 1, 8},
        {"<a><pre></pre></a>", 7, 1, 9},
        {"<a>\r\n\r\n1 > 0</a>", 8, 3, 4},
        {"<a>/></a>", 8, 1, 6},
        {"<a =1>", 8, 1, 5},
        {"<a x 'y' >", 8, 1, 10},
        {"<a x=>", 8, 1, 7},
        {"<a>b & c</a>", 13, 1, 11},
        {"<a x='&#65;'/>", 13, 1, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "null");
        XMLParseResult result;
        EXPECT_TRUE(XMLNode::ParseText(c.text, "a", &result).IsNull());
        EXPECT_EQ(std::tuple(static_cast<int>(result.error), result.line, result.column),
                  std::tuple(c.code, c.line, c.column));
    }
}

TEST(XMLNode, FindsElementsByNameInAnyCase) {
    // The rest of the document is gone by the time the element is used.
    const XMLNode list = XMLNode::ParseText("text<x/><?xml ?><?b ?><y/><List><i>1</i><j/><I>2</I></List>", "LIST");
    EXPECT_EQ(list.CountChildren("i"), 2);
    EXPECT_STREQ(list.ChildByName("I").TextAt(), "1");
    EXPECT_STREQ(list.ChildByName("i", 1).TextAt(), "2");
    EXPECT_EQ(list.ChildByName("j").TextAt(), nullptr);
    EXPECT_TRUE(list.ChildAt(3).IsNull());
    EXPECT_TRUE(list.ChildAt(-1).IsNull());

    int position = 1;
    EXPECT_STREQ(list.NextChildByName("i", &position).TextAt(), "2");
    EXPECT_EQ(position, 3);

    const XMLNode none = list.ChildByName("i", 2);
    EXPECT_TRUE(none.IsNull());
    EXPECT_TRUE(none.ChildByName("i").IsNull());
    EXPECT_EQ(none.CountChildren("i"), 0);
    EXPECT_EQ(none.TextAt(), nullptr);

    // The search enters a declaration and does not come back.
    EXPECT_TRUE(XMLNode::ParseText("<?xml /><a/>", "a").IsNull());
}

TEST(XMLNode, RefusesNestingThatWouldOverflowTheStack) {
    EXPECT_FALSE(XMLNode::ParseText(Repeated("<a>", XMLNode::kMaxDepth).c_str(), "a").IsNull());
    EXPECT_EQ(XMLNode::ParseText(Repeated("<a/>", 5000).c_str()).CountChildren("a"), 5000);
    for (const char* tag : {"<a>", "<?a >"}) {
        XMLParseResult result;
        EXPECT_TRUE(XMLNode::ParseText(Repeated(tag, 1'000'000).c_str(), {}, &result).IsNull());
        EXPECT_EQ(result.error, XMLError::TooDeep);
    }
}

}  // namespace
}  // namespace velto
