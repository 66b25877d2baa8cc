#pragma once

#include <ace/SOCK_Dgram.h>

#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>

#include "base/EventHandler.h"
#include "base/IPAndNetmask.h"
#include "base/KeyedHash.h"
#include "wire/CBacklogMessage.h"
#include "wire/CMessageDispatcherBase.h"
#include "wire/CRecentPacketFilter.h"
#include "wire/CSliceAssembly.h"

namespace velto {

/// What a message socket needs of its client.
class ISocketOwner {
public:
    virtual const IPAndNetmask& VirtualAddress() const = 0;
    /// A data frame without the frame's header.
    virtual void ProcessDataMsg(std::unique_ptr<CPacketBuffer> frame, const ACE_INET_Addr& sender) = 0;
    /// A reliable message has used all its sends. All that is pending for the destination is dropped after the call.
    virtual void msg_tx_error_dealer(const ACE_INET_Addr& destination) = 0;

protected:
    ~ISocketOwner() = default;
};

/// The client's one UDP socket: frames, acknowledgements, resends and slices. Every call needs the client's lock.
///
/// Anyone can send to it, so all that it keeps for others is bounded. Past a bound, a reliable message goes out once
/// without being kept, and partial messages are dropped.
class CMessageSock {
public:
    /// The numbers that one message took, first to last in sending order: one for a frame, one a slice for a message
    /// in slices.
    struct FrameNumbers {
        int first = -1;
        int last = -1;
    };
    /// A port that cannot be bound leaves a socket that receives nothing and fails every send; reliable messages are
    /// still kept and given up as if they had gone out.
    /// The counter starts at `firstSequence` when one is given, else at random.
    CMessageSock(std::uint16_t port, EventHandler& events, CMessageDispatcherBase& dispatcher, ISocketOwner& owner,
                 std::optional<int> firstSequence = std::nullopt);
    CMessageSock(const CMessageSock&) = delete;
    CMessageSock& operator=(const CMessageSock&) = delete;
    ~CMessageSock();

    /// Pending messages and the sequence counter stay.
    void ReopenOnPort(std::uint16_t port);

    /// Frames the body in its own buffer and sends it. Negative when it was refused or could not be sent.
    int sendMessage(CBiDirectionString& body, FrameType type, const ACE_INET_Addr& destination, int maxSends);
    /// Those of the last message that `sendMessage` numbered, sent or not.
    const FrameNumbers& LastNumbers() const { return lastNumbers_; }
    /// Sends the body once, as one reliable frame under the number given, which the counter neither gives nor moves.
    /// Nothing of it is kept. 0, or -1 when the body needs slices, the destination is refused or nothing was sent.
    int SendProof(CBiDirectionString& body, const ACE_INET_Addr& destination, int number);
    /// Sends the body once as an unreliable frame whose number is drawn at random, for an answer to a sender that we
    /// know nothing of: he learns nothing of the counter, which numbers what we send to others. Nobody acknowledges
    /// such a frame or tests it for a duplicate, so its number tells a receiver nothing. 0 or -1.
    int SendWithDrawnNumber(CBiDirectionString& body, const ACE_INET_Addr& destination);
    /// 0 or -1. Waits a millisecond at most for the system to take the bytes.
    int SendRaw(std::string_view bytes, const ACE_INET_Addr& destination);
    /// Sends a finished data frame now, and count - 1 times more within the next moments.
    void SendRepeated(const CBiDirectionString& frame, const ACE_INET_Addr& destination, int count);

    /// The two stages of the event step: 1 when the stage's budget ran out, else 0.
    int ReTransmitReliableMsg();
    int ReTransmitDataPacket();

    /// Neither calls the owner.
    void DropPendingFor(const ACE_INET_Addr& destination);
    void DropAllPending();
    /// Takes an acknowledgement of the frame or slice of that number, pending and already sent at the destination, as
    /// if the destination had sent it. False when there is none.
    bool AcknowledgeAt(const ACE_INET_Addr& destination, int sequence);
    /// Whether reliable messages have lately gone to the destination, acknowledged or not.
    bool HasPendingFor(const ACE_INET_Addr& destination) const;
    /// Whether the destination has yet to acknowledge one of the frames numbered first to last, in sending order.
    bool AwaitsAcknowledgement(const ACE_INET_Addr& destination, int first, int last) const;

    /// The sender of the datagram that is being handled.
    const ACE_INET_Addr& CurrentSender() const { return currentSender_; }
    /// The size of the control frame that is being handled, with the final NUL that a sender may leave out. For a
    /// message in slices, that of its last slice.
    std::size_t CurrentSize() const { return currentSize_; }
    /// The bytes sent to the sender of the control frame that is being handled since it came, its acknowledgement
    /// among them.
    std::size_t CurrentDrawn() const { return currentDrawn_; }

private:
    using Destinations = std::map<std::string, CReliableDest>;

    void Open();
    void Close();
    bool IsClosed() const { return socket_.get_handle() == ACE_INVALID_HANDLE; }
    int TakeSequence();
    int DrawNumber();
    int SendOnce(CBiDirectionString& body, FrameType type, const ACE_INET_Addr& destination, int number);
    int ReportSend(ssize_t sent, std::string_view bytes);
    void SendAck(const ACE_INET_Addr& destination, int sequence);

    void MessageSockRecvCallback();
    std::unique_ptr<CPacketBuffer> ReceiveFrame();
    void OnControlFrame(CPacketBuffer& frame, FrameType type);
    void OnReliableFrame(int sequence, std::span<char> body);
    void OnSliceFrame(int sequence, std::string_view frame);
    bool AcknowledgeAndTestIfNew(int sequence);
    FrameIdentity Identify(int sequence) const;
    bool IsRecentReliable(int sequence) const;
    void RememberReliable(int sequence);

    /// The whole form gives the frame's number, the sliced form that of the last slice.
    int sendReliableMessage(const ACE_INET_Addr& destination, int sequence, std::string_view frame, int maxSends);
    int sendReliableMessage(const ACE_INET_Addr& destination, std::string_view body, FrameType type, int maxSends);
    CReliableDest* FindOrAddDestination(const ACE_INET_Addr& destination);
    CBacklogMessage* Keep(CReliableDest* state, CBacklogMessage&& message);
    void Transmit(CBacklogMessage& message, const ACE_INET_Addr& destination);
    bool OnAck(const ACE_INET_Addr& sender, int sequence);
    bool ResendOldest(CReliableDest& state);
    Destinations::iterator GiveUp(Destinations::iterator entry);
    Destinations::iterator ForgetIfIdle(Destinations::iterator entry, const ACE_Time_Value& now);

    void OnSlice(const ACE_INET_Addr& sender, int sequence, int index, int count, std::string_view bytes);
    void DropSliceAssembly(CSliceTable& table, int firstSequence);
    void PurgeStaleSlices();

    void QueueDataPacket(const CBiDirectionString& frame, int maxSends, const ACE_INET_Addr& destination);
    bool RepeatDataPacket(CDataBacklogMessage& message);
    void ClearDataResendQueue();

    std::uint16_t port_;
    EventHandler& events_;
    CMessageDispatcherBase& dispatcher_;
    ISocketOwner& owner_;
    ACE_SOCK_Dgram socket_;
    /// The numbers that nobody may foresee: the counter's first, and those of answers to strangers.
    KeyedHash numbers_;
    int nextSequence_;
    FrameNumbers lastNumbers_;
    ACE_INET_Addr currentSender_ = MakeEndpoint({}, 0);
    std::size_t currentSize_ = 0;
    std::size_t currentDrawn_ = 0;
    /// Kept when a read finds nothing.
    std::unique_ptr<CPacketBuffer> spareBuffer_;

    std::deque<FrameIdentity> recentReliable_;
    /// By "address:port".
    Destinations destinations_;
    std::size_t pendingCount_ = 0;
    std::list<CDataBacklogMessage> dataResendQueue_;
    std::map<ACE_INET_Addr, CSliceTable> sliceTables_;
    std::size_t sliceCost_ = 0;
};

}  // namespace velto
