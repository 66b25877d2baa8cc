/*
 * Drives one CMessageSock over loopback UDP, with a clock that moves only when a test moves it.
 * The fixture is also the socket's owner and its dispatcher, so what the socket hands on or gives
 * up lands in messages, dataFrames and failures, while the peer collects the datagrams that really
 * left. Incoming frames are handled inside Receive, and resends happen inside ResentAfter.
 * peer.Datagrams() gives what has arrived since the last call, so a test that skips it finds
 * earlier first sends among the resends.
 */
#include <gmock/gmock.h>

#include <set>

#include "base/Text.h"
#include "base/WinEventHandler.h"
#include "support/UdpPeer.h"
#include "support/VirtualClock.h"
#include "wire/CMessageSock.h"

namespace velto::test {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

constexpr std::uint16_t kPort = 19800;

/// The socket's first sequence number is the clock in milliseconds, as the test chooses.
class MessageSock : public testing::Test, ISocketOwner, CMessageDispatcherBase {
protected:
    MessageSock() {
        Open(1000ms);
        peer.AimAt(kPort);
    }

    // The clock gives the first number, taken below kSequenceModulus - 1: 1000 ms starts at 1000,
    // and 999,999,997 ms at 999,999,997.
    void Open(std::chrono::milliseconds now) {
        clock.Set(now);
        // reset(new ...) alone would build the new socket while the old one still existed on the
        // same port.
        socket.reset();
        socket.reset(
            new CMessageSock(kPort, events, *this, *this, static_cast<int>(now.count() % (kSequenceModulus - 1))));
    }
    /// As the client opens it.
    void OpenAtRandom() {
        socket.reset();
        socket.reset(new CMessageSock(kPort, events, *this, *this));
    }
    // Gives what sendMessage gives: the number of the last frame, or -1 when the body was neither
    // sent nor kept. maxSends counts the first send too.
    int Send(std::string_view body, FrameType type, int maxSends = 30) {
        CBiDirectionString buffer;
        buffer.push_back(body);
        return socket->sendMessage(buffer, type, peer.Address(), maxSends);
    }
    void Receive(std::string_view datagram, const UdpPeer* from = nullptr) {
        (from != nullptr ? *from : peer).SendDatagram(datagram);
        events.WaitAndDispatch(lock, 0ms);
    }
    // Moves the clock, then runs both resend passes once. However long the time, it is one pass,
    // so a test that wants two resends calls this twice.
    Texts ResentAfter(std::chrono::milliseconds time) {
        clock.Advance(time);
        socket->ReTransmitReliableMsg();
        socket->ReTransmitDataPacket();
        return peer.Datagrams();
    }
    // The ';' added here closes the frame and is no part of the slice's bytes: "b;" as slice 1 of
    // 2 travels as "001;002;b;;".
    static std::string Slice(int sequence, int index, int count, const std::string& bytes) {
        return Frame(sequence, 'S', Format("%03d;%03d;", index, count) + bytes + ';');
    }

    VirtualClock clock;
    std::recursive_mutex lock;
    WinEventHandler events;
    UdpPeer peer{"127.0.0.2", 9000};
    IPAndNetmask address;
    Texts messages, dataFrames, failures;
    std::unique_ptr<CMessageSock> socket;
    // As long as the bytes of a slice that is not the last one, so full + "b;" makes two slices,
    // of 1300 and 2 bytes.
    const std::string full = std::string(1300, 'a');

private:
    const IPAndNetmask& VirtualAddress() const override { return address; }
    void OnMessage(std::span<char> body) override { messages.emplace_back(body.begin(), body.end()); }
    void ProcessDataMsg(std::unique_ptr<CPacketBuffer> frame, const ACE_INET_Addr&) override {
        dataFrames.emplace_back(frame->View());
    }
    void msg_tx_error_dealer(const ACE_INET_Addr& destination) override {
        failures.push_back(EndpointText(destination));
    }
};

TEST_F(MessageSock, FramesAreNumberedAcrossTheWrapAndNeverEnterTheVirtualSubnet) {
    // 999,999,998 is the highest number, so the third frame gets 0.
    Open(999'999'997ms);
    for (int i = 0; i < 3; ++i) Send("Hi;", FrameType::Unreliable);
    EXPECT_EQ(Send("Hi;", FrameType::Data), -1);
    address = {"127.0.0.9", "255.255.255.0"};
    EXPECT_EQ(Send("Hi;", FrameType::Unreliable), -1);
    EXPECT_THAT(peer.Datagrams(),
                ElementsAre("STUN;999999997;U;Hi;\0"s, "STUN;999999998;U;Hi;\0"s, "STUN;000000000;U;Hi;\0"s));
}

TEST_F(MessageSock, OnlyWellFormedFramesAreHandedOn) {
    // 17 bytes of header, 1981 of field and the ';' make 1999. That is accepted, while one byte
    // more is refused. The body is handed on with 1983 bytes, because a missing NUL is added.
    const std::string longest = "STUN;000000001;U;" + std::string(1981, 'x') + ';';
    for (const std::string& bad :
         {"STUN;000000001;"s, "STUX;000000001;U;a;\0"s, "STUN:000000001;U;a;\0"s, "STUN;000000001;U;a\0"s,
          "STUN;000000001;U;a;x"s, "STUN;00000 001;U;a;\0"s, "STUN;000000001;X;a;\0"s, "STUN;000000001;UU;a;\0"s,
          longest + ';', longest + "\0;\0"s}) {
        Receive(bad);
    }
    EXPECT_THAT(messages, IsEmpty());
    Receive("STUN;000000001;U;a;");
    Receive(longest);
    // The number of a data frame is not checked for digits, so these nine characters pass.
    Receive("STUN;any thing;D;body;\0"s);
    EXPECT_THAT(messages, ElementsAre("a;\0"s, SizeIs(1983)));
    EXPECT_THAT(dataFrames, ElementsAre("body;\0"s));
    EXPECT_THAT(peer.Datagrams(), IsEmpty());
}

TEST_F(MessageSock, ACopyIsAcknowledgedAgainButHandledOnce) {
    Receive(Frame(7, 'R', "a;"));
    Receive(Frame(7, 'R', "a;"));
    EXPECT_THAT(peer.Datagrams(), ElementsAre("STUN;000000007;A;\0"s, "STUN;000000007;A;\0"s));

    // Number and port add up to the same sum here, yet it is another frame.
    UdpPeer neighbour("127.0.0.2", 9001);
    neighbour.AimAt(kPort);
    // Past the ten seconds, only the list of recent frames can tell a copy.
    clock.Advance(11s);
    Receive(Frame(6, 'R', "b;"), &neighbour);
    EXPECT_THAT(messages, ElementsAre("a;\0"s, "b;\0"s));

    // After the filter's ten seconds, the last 21 are still known.
    for (int other = 100; other < 119; ++other) Receive(Frame(other, 'R', "c;"));
    // Frames 7, 6 and 100 to 118 make 21, so the 7 is still among them and this copy is dropped.
    Receive(Frame(7, 'R', "a;"));
    EXPECT_THAT(messages, SizeIs(21));
    clock.Advance(11s);
    // This frame pushes out the 7, whose repeat has not renewed its place. The 7 that follows
    // therefore counts as new, which makes 23 messages.
    Receive(Frame(200, 'R', "c;"));
    Receive(Frame(7, 'R', "a;"));
    EXPECT_THAT(messages, SizeIs(23));
}

TEST_F(MessageSock, TwoSocketsOfAProcessMayGetTheSameNumber) {
    Receive(Frame(7, 'R', "a;"));
    // Peer and number stay the same, yet after the change of port the next frame is no copy.
    socket->ReopenOnPort(kPort + 1);
    peer.AimAt(kPort + 1);
    Receive(Frame(7, 'R', "b;"));
    EXPECT_THAT(messages, SizeIs(2));
}

TEST_F(MessageSock, ReliableMessagesQueueAndTheIntervalFollowsTheRoundTrip) {
    // At first one reliable frame may be under way, and the others wait in order. The
    // acknowledgement of 1000 widens that to two.
    for (const char* body : {"a;", "b;", "c;", "d;"}) Send(body, FrameType::Reliable);
    EXPECT_THAT(peer.Datagrams(), ElementsAre(Frame(1000, 'R', "a;")));
    clock.Advance(100ms);
    // Number 1003 belongs to "d;", which has not been sent yet, so this acknowledgement does not
    // count: "d;" still leaves at the end.
    Receive(Frame(1003, 'A', ""));
    Receive(Frame(1000, 'A', ""));
    EXPECT_THAT(peer.Datagrams(), ElementsAre(Frame(1001, 'R', "b;"), Frame(1002, 'R', "c;")));
    // The round trip of 100 ms has set the interval to 412 ms, and a frame goes again only when
    // more than that has passed. Of the two under way, only the first is repeated.
    EXPECT_THAT(ResentAfter(412ms), IsEmpty());
    EXPECT_THAT(ResentAfter(1ms), ElementsAre(Frame(1001, 'R', "b;")));
    Receive(Frame(1001, 'A', ""));
    Receive(Frame(1002, 'A', ""));
    EXPECT_THAT(peer.Datagrams(), ElementsAre(Frame(1003, 'R', "d;")));
}

TEST_F(MessageSock, TheLastSendGivesUpTheDestination) {
    Send("a;", FrameType::Reliable, 3);
    Send("b;", FrameType::Reliable);
    // Two datagrams: the first send of "a;", not collected before, and its second. "b;" still
    // waits behind it.
    EXPECT_THAT(ResentAfter(501ms), SizeIs(2));
    EXPECT_THAT(failures, IsEmpty());
    // The third send is the last that maxSends allows, and the failure is told in the same pass,
    // without waiting for an answer. "b;" is dropped with the destination and never leaves.
    EXPECT_THAT(ResentAfter(501ms), ElementsAre(Frame(1000, 'R', "a;")));
    EXPECT_THAT(failures, ElementsAre("127.0.0.2:9000"));
    EXPECT_THAT(ResentAfter(501ms), IsEmpty());

    Receive(Frame(1000, 'A', ""));
    EXPECT_FALSE(socket->HasPendingFor(peer.Address())) << "an acknowledgement alone leaves no state";
    // Acknowledged at once, so nothing is left to resend, yet the state of the destination
    // outlives the message: it is there after 600.5 s and gone after 601 s.
    Receive(Frame(Send("c;", FrameType::Reliable), 'A', ""));
    ResentAfter(600'500ms);
    EXPECT_TRUE(socket->HasPendingFor(peer.Address()));
    ResentAfter(500ms);
    EXPECT_FALSE(socket->HasPendingFor(peer.Address()));
}

TEST_F(MessageSock, AMessageAwaitsAcknowledgementUntilEachOfItsFramesIsAcknowledged) {
    const int last = Send(full + "b;", FrameType::Reliable);
    const int queued = Send("c;", FrameType::Reliable);
    // Both ends of the range count, and a single unacknowledged frame in it is enough.
    const auto awaits = [&](int first, int upTo) { return socket->AwaitsAcknowledgement(peer.Address(), first, upTo); };
    EXPECT_TRUE(awaits(last - 1, last));
    Receive(Frame(last, 'A', ""));
    EXPECT_TRUE(awaits(last - 1, last));
    Receive(Frame(last - 1, 'A', ""));
    EXPECT_FALSE(awaits(last - 1, last));
    // One that waits unsent behind others awaits its acknowledgement too; another destination holds none of them.
    EXPECT_TRUE(awaits(queued, queued));
    EXPECT_FALSE(socket->AwaitsAcknowledgement(MakeEndpoint(*Ipv4::Parse("127.0.0.3"), 9000), queued, queued));
    Receive(Frame(queued, 'A', ""));
    EXPECT_FALSE(awaits(queued, queued));
}

TEST_F(MessageSock, ALongBodyLeavesInSlicesThatAreGivenUpSilently) {
    EXPECT_EQ(Send(full + "b;", FrameType::Unreliable), 1001);
    EXPECT_THAT(peer.Datagrams(),
                ElementsAre("STUN;000001000;S;000;002;" + full + ";\0"s, "STUN;000001001;S;001;002;b;;\0"s));
    // An unreliable body in slices is resent all the same, one frame in each of two passes. Then
    // it is dropped, and unlike a reliable message it reports no failure.
    for (const std::size_t resent : {1, 1, 0}) EXPECT_THAT(ResentAfter(501ms), SizeIs(resent));
    EXPECT_THAT(failures, IsEmpty());
}

TEST_F(MessageSock, SlicesJoinInAnyOrderAndAcrossTheWrap) {
    // A slice's number less its index names its set: 0 less 1 wraps to 999,999,998, the number of
    // the first slice below.
    Receive(Slice(0, 1, 2, "b\0c;"s));
    Receive(Slice(999'999'998, 0, 2, full));
    // The only slice is also the last, so it may be shorter than full. Its bytes lack a closing
    // ';', and the joined body gets one.
    Receive(Slice(50, 0, 1, "open"));
    EXPECT_THAT(messages, ElementsAre(full + "b\0c;\0"s, "open;\0"s));
}

TEST_F(MessageSock, SlicesThatWouldLeaveGapsOrComeLateDeliverNothing) {
    // In turn: a count of zero, a slice without bytes, a first slice that is not full and so never
    // completes with 31, and an index that is not below its count.
    Receive(Slice(10, 0, 0, "count of none;"));
    Receive(Frame(20, 'S', "000;001;"));
    Receive(Slice(30, 0, 2, "short"));
    Receive(Slice(31, 1, 2, "b;"));
    Receive(Slice(42, 2, 2, "b;"));
    // Each set lacks its second slice. After more than three seconds the first ones are gone, so
    // the late ones complete nothing.
    for (const int first : {50, 60}) Receive(Slice(first, 0, 2, full));
    ResentAfter(3001ms);
    for (const int second : {51, 61}) Receive(Slice(second, 1, 2, "b;"));
    EXPECT_THAT(messages, IsEmpty());
}

TEST_F(MessageSock, WhatIsKeptForOthersIsBounded) {
    Receive(Slice(10, 0, 2, full));
    // 2000 unfinished sets of 1300 bytes each. The oldest gives way, and that is the one which
    // slice 11 would complete.
    for (int first = 100; first < 2100; ++first) Receive(Slice(first, 0, 999, full));
    Receive(Slice(11, 1, 2, "b;"));
    EXPECT_THAT(messages, IsEmpty()) << "the first slice gave way to the flood";

    // These fill all the room there is for kept messages. The next one does not wait behind them
    // but goes out at once.
    for (int queued = 0; queued < 4096; ++queued) Send("kept;", FrameType::Reliable);
    peer.Datagrams();
    const int beyond = Send("once;", FrameType::Reliable);
    EXPECT_THAT(peer.Datagrams(), ElementsAre(Frame(beyond, 'R', "once;")));
    socket->DropPendingFor(peer.Address());
    Send("kept;", FrameType::Reliable);
    // The first send and one resend: only a message that was kept is sent again.
    EXPECT_THAT(ResentAfter(501ms), SizeIs(2)) << "there is room again";
}

TEST_F(MessageSock, ADataFrameIsRepeatedAtShortSpacing) {
    const CBiDirectionString frame("data", 4);
    socket->SendRepeated(frame, peer.Address(), 3);
    // Three copies in all, seen after 6, 12 and 24 ms.
    for (const std::size_t sent : {1, 1, 0, 1, 0, 0}) EXPECT_THAT(ResentAfter(6ms), SizeIs(sent));
    socket->SendRepeated(frame, peer.Address(), 3);
    // A long pause does not release the remaining copies in one burst.
    EXPECT_THAT(ResentAfter(800ms), SizeIs(1));
}

TEST_F(MessageSock, APortThatIsTakenFailsEverySendButReliableMessagesAreStillKeptAndGivenUp) {
    // Holds the port, so the socket cannot bind it and has nothing to send with.
    const UdpPeer squatter("0.0.0.0", 20000);
    socket->ReopenOnPort(20000);
    // A message that is kept counts as accepted, and its failed first send already counts towards
    // the three.
    EXPECT_EQ(Send("r;", FrameType::Reliable, 3), 1000);
    EXPECT_EQ(Send("a;", FrameType::Unreliable), -1);
    // The refused send has used up 1001, so the two slices are 1002 and 1003.
    EXPECT_EQ(Send(full + "a;", FrameType::Unreliable), 1003) << "the last slice's number";
    EXPECT_THAT(ResentAfter(501ms), IsEmpty());
    EXPECT_THAT(failures, IsEmpty());
    EXPECT_THAT(ResentAfter(501ms), IsEmpty());
    EXPECT_THAT(failures, ElementsAre("127.0.0.2:9000"));
    EXPECT_FALSE(socket->HasPendingFor(peer.Address()));

    socket->ReopenOnPort(kPort);
    Receive(Frame(1, 'U', "back;"));
    EXPECT_THAT(messages, SizeIs(1));
}

// Nothing of a proof may be kept for a destination that anyone can name, and the counter that numbers what we send to
// others must not show in it.
TEST_F(MessageSock, AProofGoesOnceUnderItsNumberWhichTheCounterNeitherGivesNorTakes) {
    Send("before;", FrameType::Unreliable);
    const int counter = socket->LastNumbers().last;
    peer.Datagrams();

    CBiDirectionString body;
    body.push_back("proof;");
    // Success is 0 here, not a number. The frame is of the reliable type, but no copy is kept, so
    // an hour without an answer would bring no resend either.
    ASSERT_EQ(socket->SendProof(body, peer.Address(), 123'456'789), 0);
    EXPECT_THAT(peer.Datagrams(), ElementsAre(Frame(123'456'789, 'R', "proof;")));
    EXPECT_FALSE(socket->HasPendingFor(peer.Address()));
    EXPECT_THAT(ResentAfter(1s), IsEmpty());
    Send("after;", FrameType::Unreliable);
    EXPECT_THAT(peer.Datagrams(), ElementsAre(Frame(counter + 1, 'U', "after;")));

    CBiDirectionString longBody;
    longBody.push_back(full + "b;");
    EXPECT_EQ(socket->SendProof(longBody, peer.Address(), 5), -1) << "slices would be kept";
    address = {"127.0.0.9", "255.255.255.0"};
    CBiDirectionString inside;
    inside.push_back("proof;");
    EXPECT_EQ(socket->SendProof(inside, peer.Address(), 5), -1);
    EXPECT_THAT(peer.Datagrams(), IsEmpty());
}

// A stranger who reads the counter off what we send him can acknowledge what we send to others; one who reads it off
// a restarted client's first frames, or from the clock, can do the same.
TEST_F(MessageSock, TheCounterStartsAtRandomAndAnswersToStrangersShowNothingOfIt) {
    std::set<int> starts;
    for (int start = 0; start < 20; ++start) {
        OpenAtRandom();
        Send("first;", FrameType::Unreliable);
        starts.insert(socket->LastNumbers().first);
    }
    EXPECT_EQ(starts.size(), 20U) << "the clock stood still, so each start was drawn";
    // Stays unacknowledged to the end, as one of the two frames that the guesses below must miss.
    Send("to the server;", FrameType::Reliable);
    const int counter = socket->LastNumbers().first;
    peer.Datagrams();
    std::set<int> drawn;
    for (int answer = 0; answer < 200; ++answer) {
        CBiDirectionString body;
        body.push_back("answer;");
        ASSERT_EQ(socket->SendWithDrawnNumber(body, peer.Address()), 0);
        const Texts sent = peer.Datagrams();
        ASSERT_THAT(sent, SizeIs(1));
        const std::string& frame = sent.back();
        // "STUN;" and the nine digits fill positions 0 to 13.
        ASSERT_EQ(frame.substr(14), ";U;answer;"s + '\0') << "an unreliable frame, numbered in the header";
        drawn.insert(DecimalValue(frame.substr(5, 9)));
    }
    // Drawn numbers may repeat now and then, so slightly fewer than 200 are allowed.
    EXPECT_GT(drawn.size(), 195U);
    EXPECT_TRUE(std::ranges::all_of(drawn, [](int number) { return number >= 0 && number <= 999'999'998; }));
    EXPECT_TRUE(std::ranges::none_of(drawn, [&](int number) { return std::abs(number - counter) < 1000; }))
        << "no answer lies near the counter";
    Send("next;", FrameType::Reliable);
    const int next = (counter + 1) % kSequenceModulus;
    EXPECT_EQ(socket->LastNumbers().first, next) << "the answers neither took nor moved the counter";

    // A guess at the numbers near an answer's acknowledges nothing that is pending.
    const int seen = *drawn.begin();
    // Each answer lies at least 1000 away from the counter, so 500 to either side of one reaches
    // neither counter nor next. Address and frame type are right, and only the number is wrong.
    for (int guess = std::max(seen - 500, 0); guess < seen + 500; ++guess) Receive(Frame(guess, 'A', ""));
    EXPECT_TRUE(socket->AwaitsAcknowledgement(peer.Address(), counter, counter));
    EXPECT_TRUE(socket->AwaitsAcknowledgement(peer.Address(), next, next));
}

TEST_F(MessageSock, EachMessageTellsTheNumbersOfItsFramesSlicesIncluded) {
    Send("a;", FrameType::Reliable);
    EXPECT_EQ(socket->LastNumbers().first, 1000);
    EXPECT_EQ(socket->LastNumbers().last, 1000);
    Send(full + "b;", FrameType::Reliable);
    EXPECT_EQ(socket->LastNumbers().first, 1001);
    EXPECT_EQ(socket->LastNumbers().last, 1002);
    Open(999'999'997ms);
    Send(full + "b;", FrameType::Unreliable);
    // The first body takes 999,999,997 and 999,999,998, so this one starts over at 0.
    Send(full + "b;", FrameType::Unreliable);
    EXPECT_EQ(socket->LastNumbers().first, 0);
    EXPECT_EQ(socket->LastNumbers().last, 1);
}

}  // namespace
}  // namespace velto::test
