#include "wire/CMessageSock.h"

#include <algorithm>
#include <cerrno>

#include "base/Log.h"
#include "base/ProcessWide.h"
#include "wire/CMessageBuilder.h"

namespace velto {
namespace {

constexpr std::size_t kRecentReliableWindow = 21;
constexpr suseconds_t kSendPatienceMicroseconds = 1000;

/// At random, so that nobody who sees none of our traffic can foresee the numbers that we send to others, and a
/// restarted client does not repeat numbers that its peers still remember. From the clock only when no randomness
/// could be had.
int FirstSequence(KeyedHash& numbers) {
    const std::optional<std::uint64_t> drawn = numbers.Next();
    const std::uint64_t value = drawn ? *drawn : static_cast<std::uint32_t>(platform::Now().get_msec());
    return static_cast<int>(value % (kSequenceModulus - 1));
}

}  // namespace

CMessageSock::CMessageSock(std::uint16_t port, EventHandler& events, CMessageDispatcherBase& dispatcher,
                           ISocketOwner& owner, std::optional<int> firstSequence)
    : port_(port),
      events_(events),
      dispatcher_(dispatcher),
      owner_(owner),
      nextSequence_(firstSequence ? *firstSequence % kSequenceModulus : FirstSequence(numbers_)) {
    Open();
}

CMessageSock::~CMessageSock() {
    Close();
    ClearDataResendQueue();
}

void CMessageSock::ReopenOnPort(std::uint16_t port) {
    port_ = port;
    Close();
    Open();
}

void CMessageSock::Open() {
    if (socket_.open(MakeEndpoint({}, port_), AF_INET) == 0) {
        socket_.enable(ACE_CLOEXEC);
    } else {
        LogDebug("new ACE_SOCK_Dgram failed, Port: %u, error: %d", port_, errno);
    }
    events_.RegisterSocket(
        socket_.get_handle(), [this](auto) { MessageSockRecvCallback(); }, nullptr, kReadEvent);
}

void CMessageSock::Close() {
    events_.Unregister(socket_.get_handle());
    socket_.close();
}

int CMessageSock::TakeSequence() {
    return std::exchange(nextSequence_, (nextSequence_ + 1) % kSequenceModulus);
}

int CMessageSock::sendMessage(CBiDirectionString& body, FrameType type, const ACE_INET_Addr& destination,
                              int maxSends) {
    // A socket whose port could not be bound takes the same road: each send fails with its line, and a reliable
    // message is kept until it is given up, so that the owner hears of it.
    if (owner_.VirtualAddress().IsVirtual(IpOf(destination))) return -1;
    if (type != FrameType::Reliable && type != FrameType::Unreliable && type != FrameType::Ack) return -1;
    if (body.length() > kSliceSize) return sendReliableMessage(destination, body.View(), type, maxSends);
    if (body.FrontRoom() < kFrameHeaderSize || body.BackRoom() < 1) return -1;

    const int sequence = TakeSequence();
    lastNumbers_ = {sequence, sequence};
    body.push_front(FrameHeader(sequence, type));
    body.push_back('\0');
    if (type == FrameType::Reliable) return sendReliableMessage(destination, sequence, body.View(), maxSends);
    return SendRaw(body.View(), destination);
}

int CMessageSock::SendProof(CBiDirectionString& body, const ACE_INET_Addr& destination, int number) {
    return SendOnce(body, FrameType::Reliable, destination, number);
}

int CMessageSock::SendWithDrawnNumber(CBiDirectionString& body, const ACE_INET_Addr& destination) {
    return SendOnce(body, FrameType::Unreliable, destination, DrawNumber());
}

/// One frame under a number that the counter did not give, kept nowhere. 0 or -1.
int CMessageSock::SendOnce(CBiDirectionString& body, FrameType type, const ACE_INET_Addr& destination, int number) {
    if (owner_.VirtualAddress().IsVirtual(IpOf(destination)) || number < 0) return -1;
    if (body.length() > kSliceSize || body.FrontRoom() < kFrameHeaderSize || body.BackRoom() < 1) return -1;
    body.push_front(FrameHeader(number, type));
    body.push_back('\0');
    return SendRaw(body.View(), destination);
}

/// Any number that a frame may carry. -1 when no randomness could be had.
int CMessageSock::DrawNumber() {
    const std::optional<std::uint64_t> drawn = numbers_.Next();
    return drawn ? static_cast<int>(*drawn % kSequenceModulus) : -1;
}

int CMessageSock::SendRaw(std::string_view bytes, const ACE_INET_Addr& destination) {
    if (destination == currentSender_) currentDrawn_ += bytes.size();
    ssize_t sent = socket_.send(bytes.data(), bytes.size(), destination);
    if (sent < 0 && errno == EWOULDBLOCK) {
        const ACE_Time_Value patience(0, kSendPatienceMicroseconds);
        sent = socket_.send(bytes.data(), bytes.size(), destination, 0, &patience);
    }
    return ReportSend(sent, bytes);
}

int CMessageSock::ReportSend(ssize_t sent, std::string_view bytes) {
    if (sent == std::ssize(bytes)) return 0;
    LogDebug("ACE_SOCK_Dgram::send failed, error: %d\n", errno);
    return -1;
}

void CMessageSock::SendAck(const ACE_INET_Addr& destination, int sequence) {
    SendRaw(FrameHeader(sequence, FrameType::Ack) + '\0', destination);
}

void CMessageSock::MessageSockRecvCallback() {
    if (IsClosed()) {
        LogDebug("Warning Invalid pTmpUDPSock!\n");
        return;
    }
    auto frame = ReceiveFrame();
    if (!frame) return;
    const FrameType type = ParseFrameType(frame->View());
    if (type != FrameType::Data) return OnControlFrame(*frame, type);

    LogDebug("Received a data message!\n");
    frame->pop_front(kFrameHeaderSize);
    owner_.ProcessDataMsg(std::move(frame), currentSender_);
}

/// The next datagram, when there is one and it is a well-formed frame.
std::unique_ptr<CPacketBuffer> CMessageSock::ReceiveFrame() {
    if (!spareBuffer_) spareBuffer_ = std::make_unique<CPacketBuffer>();
    const std::span<char> space = spareBuffer_->BackSpace();
    ssize_t length = socket_.recv(space.data(), space.size(), currentSender_, MSG_TRUNC);
    if (length <= 0 || length > std::ssize(space)) return nullptr;

    char* bytes = space.data();
    if (bytes[length - 1] == kSeparator) bytes[length++] = '\0';
    const std::string_view frame(bytes, length);
    if (IsDebugLogOn()) LogDebug("Received a message!\n%s\n", DumpFrame(frame).c_str());

    if (!CheckStunFrame(frame)) {
        LogDebug("Is not a valid stun packet!\n");
        return nullptr;
    }
    if (spareBuffer_->push_end_index(static_cast<int>(length)) != 0) {
        LogDebug("pUDPRxBiDirectBuf->push_end_index failed!\n");
        return nullptr;
    }
    return std::move(spareBuffer_);
}

void CMessageSock::OnControlFrame(CPacketBuffer& frame, FrameType type) {
    currentSize_ = static_cast<std::size_t>(frame.length());
    currentDrawn_ = 0;
    const int sequence = ParseStunSeq(frame.View());
    if (sequence < 0) {
        LogDebug("Invalid sequence number!\n");
        return;
    }
    const auto body = std::span(frame.getBuffer(), frame.length()).subspan(kFrameHeaderSize);
    switch (type) {
        case FrameType::Ack:
            if (OnAck(currentSender_, sequence)) return dispatcher_.OnMatchedAck(currentSender_);
            return dispatcher_.OnUnmatchedAck(currentSender_, sequence);
        case FrameType::Reliable:
            return OnReliableFrame(sequence, body);
        case FrameType::Slice:
            return OnSliceFrame(sequence, frame.View());
        case FrameType::Unreliable:
            return dispatcher_.OnMessage(body);
        default:
            return;
    }
}

void CMessageSock::OnReliableFrame(int sequence, std::span<char> body) {
    if (!AcknowledgeAndTestIfNew(sequence) || IsRecentReliable(sequence)) return;
    dispatcher_.OnMessage(body);
    RememberReliable(sequence);
}

void CMessageSock::OnSliceFrame(int sequence, std::string_view frame) {
    int index = 0;
    int count = 0;
    if (!AcknowledgeAndTestIfNew(sequence) || ParseSliceHeader(frame, index, count) != 0) return;
    LogDebug("SlicedPkt ID: %d, Num: %d\n", index, count);
    OnSlice(currentSender_, sequence, index, count, frame.substr(kSliceHeaderSize));
}

bool CMessageSock::AcknowledgeAndTestIfNew(int sequence) {
    // Acknowledge before the duplicate test: the sender may have missed our first acknowledgement.
    SendAck(currentSender_, sequence);
    auto& filter = ProcessWide<CRecentPacketFilter>();
    if (filter.CheckAndRecord(Identify(sequence))) return false;
    filter.Purge();
    return true;
}

FrameIdentity CMessageSock::Identify(int sequence) const {
    return {sequence, IpOf(currentSender_), currentSender_.get_port_number(), port_};
}

bool CMessageSock::IsRecentReliable(int sequence) const {
    return std::ranges::find(recentReliable_, Identify(sequence)) != recentReliable_.end();
}

void CMessageSock::RememberReliable(int sequence) {
    if (recentReliable_.size() == kRecentReliableWindow) recentReliable_.pop_front();
    recentReliable_.push_back(Identify(sequence));
}

}  // namespace velto
