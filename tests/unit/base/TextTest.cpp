/*
 * Checks the small helpers for text, addresses and checksums, mostly with tables of inputs at the
 * edge of what each accepts. Two address readers are set side by side, a strict one and a lenient
 * one, as are the two ways of reporting a host that cannot be resolved.
 */
#include "base/Text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>

#include "base/Address.h"
#include "base/CStringTokenizer.h"
#include "base/Checksum.h"
#include "base/IPAndNetmask.h"

namespace velto {
namespace {

TEST(Text, NumbersEndAtTheFirstOtherCharacterAndNeverOverflow) {
    // Leading blanks and a sign are taken, text without digits gives 0, and a number too large for
    // an int stops at INT_MAX.
    const std::pair<const char*, int> cases[] = {{"12abc", 12}, {"abc", 0}, {" \t-7", -7},
                                                 {"+3", 3},     {"", 0},    {"99999999999999999999", INT_MAX}};
    for (const auto& [text, value] : cases) EXPECT_EQ(DecimalValue(text), value) << text;
}

TEST(Text, ReplacementsAreNotSearchedAgain) {
    std::string text = "aaa";
    // Each of the three letters becomes two, which makes six; searching the inserted text again
    // would never end.
    ReplaceAllSubstrings(text, "a", "aa");
    ReplaceAllSubstrings(text, "", "x");
    EXPECT_EQ(text, "aaaaaa");
}

TEST(Text, TokensKeepEmptyOnesButNotALastEmptyOne) {
    CStringTokenizer tokens(";a;;b;", ';');
    // The separator at the start yields an empty token, while the one at the end yields none, so
    // the fifth call returns null.
    for (const char* expected : {"", "a", "", "b"}) EXPECT_STREQ(tokens.NextToken(), expected);
    EXPECT_EQ(tokens.NextToken(), nullptr);
}

TEST(Address, OnlyTheLenientReaderTakesShortenedForms) {
    for (const char* text : {"10.1", "1.2.3.4 x", "010.1.1.1"}) {
        EXPECT_TRUE(IsDottedIPv4(text)) << text;
        EXPECT_FALSE(Ipv4::Parse(text)) << text;
    }
    for (const char* text : {"", "1.2.3.256", "1.2.3.4.", "1..3.4", "-1.2.3.4", "localhost"}) {
        EXPECT_FALSE(Ipv4::Parse(text)) << text;
    }
    // The broadcast address is complete, yet the lenient reader refuses it.
    EXPECT_FALSE(IsDottedIPv4("255.255.255.255"));
    EXPECT_EQ(Ipv4::Parse("255.0.10.255").value().Text(), "255.0.10.255");
    EXPECT_EQ(IPAndNetmask("10.0.0.1", ""), IPAndNetmask("0.0.0.0", "0.0.0.0"));
}

TEST(Address, FormattingNeedsRoomForTheTextAndItsEndAndTakesOnlyIPv4) {
    const std::uint8_t address[] = {10, 0, 0, 1};
    char buffer[INET6_ADDRSTRLEN];
    // The text has eight characters and needs a ninth byte for its end, so 7 and 8 are both too
    // small.
    for (const std::size_t size : {7, 8}) {
        errno = 0;
        EXPECT_EQ(FormatIPv4(AF_INET, address, buffer, size), nullptr) << size;
        EXPECT_EQ(errno, ENOSPC) << size;
    }
    EXPECT_STREQ(FormatIPv4(AF_INET, address, buffer, 9), "10.0.0.1");
    const std::uint8_t wide[16] = {};
    errno = 0;
    EXPECT_EQ(FormatIPv4(AF_INET6, wide, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(errno, ENOTSUP);
}

TEST(Address, NamesResolveAndFailuresHaveTheirOwnTexts) {
    EXPECT_EQ(ResolveHostToDotted("localhost"), "127.0.0.1");
    // Names under .invalid are reserved and never resolve. One that begins with a digit comes back
    // unchanged instead of as 0.0.0.0.
    EXPECT_EQ(ResolveHostToDotted("nowhere.invalid"), "0.0.0.0");
    EXPECT_EQ(ResolveHostToDotted("9lives.invalid"), "9lives.invalid");
    EXPECT_EQ(ResolveHostToDottedCString("localhost"), "127.0.0.1");
    EXPECT_EQ(ResolveHostToDottedCString("9lives.invalid"), "");
}

TEST(Checksum, MatchesTheExampleOfRfc1071AndPadsAnOddByte) {
    const std::uint8_t bytes[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7, 0x01};
    // The four words add up to 2ddf0; folding the carry gives ddf2, whose complement is 220d. The
    // ninth byte counts as the word 0100, which makes def2 and so 210d.
    EXPECT_EQ(ntohs(InternetChecksumWords(bytes, 4)), 0x220d);
    EXPECT_EQ(ntohs(InternetChecksum(bytes, 9)), 0x210d);
}

}  // namespace
}  // namespace velto
