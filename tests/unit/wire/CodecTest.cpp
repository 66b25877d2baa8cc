/*
 * Checks the wire format from both ends: what CMessageBuilder writes is compared byte for byte,
 * and CMessageParser must read it back or refuse a buffer without a proper end.
 */
#include <gtest/gtest.h>

#include "wire/CMessageParser.h"

namespace velto {
namespace {

using namespace std::string_literals;

TEST(Codec, EscapedFieldsComeBackAsTheyWere) {
    std::string wire = "Hello;a\\;b;;c\\\\;\\;x\\,y;\0"s;
    EXPECT_EQ(CMessageBuilder("Hello", {"a;b", "", "c\\", ";x,y"}).Body().View(), wire.c_str());

    CMessageParser parser(wire);
    EXPECT_STREQ(parser.FirstField(), "Hello");
    for (const char* field : {"a;b", "", "c\\", ";x,y"}) EXPECT_STREQ(parser.NextField(), field);
    EXPECT_EQ(parser.NextField(), nullptr);
    EXPECT_EQ(parser.NextField(), nullptr);
}

TEST(Codec, ARawFieldKeepsEveryByte) {
    CMessageBuilder message("M");
    message.AddRawField("a;\0\\"s);
    std::string wire = std::string(message.Body().View()) + '\0';
    CMessageParser parser(wire);
    parser.FirstField();
    const auto rest = parser.RestOfBuffer();
    EXPECT_EQ(std::string(rest.begin(), rest.end()), "a;\0\\;\0"s);
}

TEST(Codec, ABufferWithoutItsEndGivesNoFields) {
    // An unescaped ';' followed by a NUL must end the buffer. These lack the NUL, the ';' or both,
    // or have their last ';' escaped.
    for (std::string wire : {"a;b;"s, "a;b\0"s, "\0"s, ""s, "a\\;\0"s}) {
        EXPECT_EQ(CMessageParser(wire).FirstField(), nullptr) << wire;
    }
}

TEST(Codec, AFieldThatDoesNotFitIsLeftOutAndTheMessageSaysSo) {
    // A body holds 2000 bytes: "M;" takes 2 and the field's own ';' takes 1, which leaves 1997.
    EXPECT_TRUE(CMessageBuilder("M", {std::string(1997, 'x')}).IsComplete());
    EXPECT_FALSE(CMessageBuilder("M", {std::string(1998, 'x')}).IsComplete());
    // Escaping doubles 1000 semicolons to 2000 bytes. The field is dropped but its ';' stays, so
    // "z" keeps its position.
    EXPECT_EQ(CMessageBuilder("M", {std::string(1000, ';'), "z"}).Body().View(), "M;;z;");
}

}  // namespace
}  // namespace velto
