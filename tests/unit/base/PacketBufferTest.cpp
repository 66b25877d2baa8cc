/*
 * Exercises the packet buffer, which grows and shrinks at both ends, and the Ethernet view that
 * finds IP addresses in it. Operations that do not fit must leave the content alone, and an
 * address is reported only if the frame is long enough to hold it.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/CEtherFrame.h"
#include "base/CPacketBuffer.h"

namespace velto {
namespace {

using namespace std::string_literals;

TEST(PacketBuffer, HeadersGoInFrontOfTheBodyAndComeOffAgain) {
    CBiDirectionString buffer("body", 4);
    buffer.push_front("head");
    buffer.push_back(';');
    EXPECT_EQ(buffer.View(), "headbody;");
    // Nine bytes are held, so taking ten is refused whole rather than in part.
    EXPECT_EQ(buffer.pop_front(10), -1);
    EXPECT_EQ(buffer.pop_front(4), 0);
    EXPECT_EQ(buffer.push_end_index(-6), -1);
    EXPECT_EQ(buffer.push_end_index(-1), 0);
    EXPECT_EQ(buffer.View(), "body");
}

TEST(PacketBuffer, WhatDoesNotFitChangesNothing) {
    CBiDirectionString buffer;
    buffer.push_front(std::string(2000, 'x'));
    buffer.push_back(std::string(2001, 'x'));
    EXPECT_EQ(buffer.push_end_index(2001), -1);
    EXPECT_EQ(buffer.pop_front(-1999), -1);
    EXPECT_EQ(buffer.length(), 0);

    // These are the largest pieces that fit: 1999 bytes before the starting point and 2000 after
    // it. A single further byte at either end is dropped.
    const std::string front(1999, 'f');
    const std::string back(2000, 'b');
    buffer.push_front(front);
    buffer.push_back(back);
    buffer.push_front('x');
    buffer.push_back('x');
    EXPECT_EQ(buffer.View(), front + back);
    EXPECT_EQ(CPacketBuffer(buffer).View(), front + back);
    EXPECT_EQ(CBiDirectionString(back.data(), 2000).length(), 0);
}

TEST(EtherFrame, AddressesAreFoundOnlyInFramesThatHoldThem) {
    // Offsets count from the frame's start, with -1 for a null pointer. An IPv4 target address
    // fills bytes 30 to 33 and so needs 34 bytes; at 33 only the source is found. For ARP the
    // target ends at byte 41, so 42 are needed.
    const struct {
        std::string type;
        int length, source, target;
    } cases[] = {
        {"\x08\x00"s, 34, 26, 30}, {"\x08\x00"s, 33, 26, -1}, {"\x08\x06"s, 42, 28, 38}, {"\x08\x35"s, 42, 28, 38},
        {"\x08\x06"s, 14, -1, -1}, {"\x80\x35"s, 42, -1, -1}, {"\x08\x00"s, 13, -1, -1},
    };
    for (const auto& c : cases) {
        const CBiDirectionString buffer((std::string(12, 0) + c.type + std::string(40, 0)).data(), c.length);
        const auto offset = [&](const void* at) { return at ? static_cast<const char*>(at) - buffer.getBuffer() : -1; };
        EXPECT_EQ(offset(CEtherFrame(buffer).GetSourceIP()), c.source) << &c - cases;
        EXPECT_EQ(offset(CEtherFrame(buffer).GetTargetIP()), c.target) << &c - cases;
    }
}

}  // namespace
}  // namespace velto
