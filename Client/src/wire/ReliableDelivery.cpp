// The side of CMessageSock that keeps frames: resends, slices and repeated data frames.

#include <algorithm>

#include "base/Log.h"
#include "wire/CMessageSock.h"

namespace velto {
namespace {

constexpr int kUnreliableSliceSends = 3;
constexpr int kSendsReleasedByAck = 2;
/// After this many sends of one frame the measured interval is no longer trusted.
constexpr int kSendsAtMeasuredInterval = 3;
constexpr auto kIdleDestinationLife = 600s;
constexpr auto kPartialMessageLife = 3000ms;
constexpr auto kDataRepeatSpacing = 10ms;
constexpr auto kDataRepeatSpan = 800ms;

// Strangers can make us answer them, so these bound what answers can take.
constexpr std::size_t kMaxDestinations = 4096;
constexpr std::size_t kMaxPendingFrames = 4096;
/// Room for the longest message that a slice header can announce.
constexpr std::size_t kMaxSliceCost = 2 << 20;

}  // namespace

int CMessageSock::sendReliableMessage(const ACE_INET_Addr& destination, int sequence, std::string_view frame,
                                      int maxSends) {
    CReliableDest* state = FindOrAddDestination(destination);
    CBacklogMessage* kept = Keep(state, {sequence, frame, maxSends, FrameType::Reliable});
    if (kept == nullptr) {
        SendRaw(frame, destination);
    } else if (state->pending.size() == 1) {
        Transmit(*kept, destination);
    }
    return sequence;
}

int CMessageSock::sendReliableMessage(const ACE_INET_Addr& destination, std::string_view body, FrameType type,
                                      int maxSends) {
    CReliableDest* state = FindOrAddDestination(destination);
    const int sendsPerSlice = type == FrameType::Reliable ? maxSends : kUnreliableSliceSends;
    const int count = (static_cast<int>(body.size()) + kSliceSize - 1) / kSliceSize;

    int sequence = -1;
    for (int index = 0; index < count; ++index) {
        sequence = TakeSequence();
        if (index == 0) lastNumbers_.first = sequence;
        lastNumbers_.last = sequence;
        std::string frame = SliceHeader(sequence, index, count);
        frame.append(body.substr(index * kSliceSize, kSliceSize)).append(kFrameEnd);
        if (CBacklogMessage* kept = Keep(state, {sequence, frame, sendsPerSlice, type})) {
            Transmit(*kept, destination);
        } else {
            SendRaw(frame, destination);
        }
    }
    return sequence;
}

/// Null when the destination is new and there is no room for it.
CReliableDest* CMessageSock::FindOrAddDestination(const ACE_INET_Addr& destination) {
    const std::string key = EndpointText(destination);
    if (destinations_.size() >= kMaxDestinations && !destinations_.contains(key)) return nullptr;
    return &destinations_.try_emplace(key, destination).first->second;
}

/// The message in its place among the pending ones, or null when it is to go out only once.
CBacklogMessage* CMessageSock::Keep(CReliableDest* state, CBacklogMessage&& message) {
    if (message.maxSends <= 1) return nullptr;
    if (state == nullptr || pendingCount_ >= kMaxPendingFrames) {
        LogDebug("Create CBacklogMessage object failed in CMessageSock::sendReliableMessage\n");
        return nullptr;
    }
    const int sequence = message.sequence;
    const auto [entry, added] = state->pending.try_emplace(sequence, std::move(message));
    if (added) ++pendingCount_;
    state->lastActivity = platform::Now();
    return &entry->second;
}

void CMessageSock::Transmit(CBacklogMessage& message, const ACE_INET_Addr& destination) {
    message.lastSend = platform::Now();
    if (message.sends++ == 0) message.firstSend = message.lastSend;
    SendRaw(message.frame, destination);
}

bool CMessageSock::OnAck(const ACE_INET_Addr& sender, int sequence) {
    LogDebug("Now delete packet: %u\n", sequence);
    return AcknowledgeAt(sender, sequence);
}

bool CMessageSock::AcknowledgeAt(const ACE_INET_Addr& destination, int sequence) {
    const auto entry = destinations_.find(EndpointText(destination));
    if (entry == destinations_.end()) return false;
    CReliableDest& state = entry->second;
    const auto acknowledged = state.pending.find(sequence);
    // Nobody can have received a frame that was never sent, and it has no send time to measure from.
    if (acknowledged == state.pending.end() || acknowledged->second.sends == 0) return false;

    const auto roundTrip =
        std::chrono::duration_cast<std::chrono::milliseconds>(Between(acknowledged->second.firstSend, platform::Now()));
    state.resendInterval = (std::max(roundTrip, 0ms) + 2 * state.resendInterval) * 3 / 8;
    state.pending.erase(acknowledged);
    --pendingCount_;

    int released = 0;
    for (auto& [number, waiting] : state.pending) {
        if (waiting.sends > 0 || released++ == kSendsReleasedByAck) break;
        Transmit(waiting, state.address);
    }
    return true;
}

int CMessageSock::ReTransmitReliableMsg() {
    const ACE_Time_Value start = platform::Now();
    for (auto entry = destinations_.begin(); entry != destinations_.end();) {
        if (entry->second.pending.empty()) {
            entry = ForgetIfIdle(entry, start);
        } else if (Elapsed(start) > kStageBudget) {
            return 1;
        } else {
            entry = ResendOldest(entry->second) ? std::next(entry) : GiveUp(entry);
        }
    }
    PurgeStaleSlices();
    return 0;
}

/// Sends the destination's oldest frame when it is due. False when that was its last send.
bool CMessageSock::ResendOldest(CReliableDest& state) {
    CBacklogMessage& oldest = state.pending.begin()->second;
    if (oldest.sends > kSendsAtMeasuredInterval) state.resendInterval = CReliableDest::kFirstInterval;
    const ACE_Time_Value now = platform::Now();
    if (Elapsed(oldest.lastSend, now) <= state.resendInterval) return true;

    state.lastActivity = now;
    LogDebug("Now retransmit packet: %u\n", oldest.sequence);
    Transmit(oldest, state.address);
    return oldest.sends < oldest.maxSends;
}

CMessageSock::Destinations::iterator CMessageSock::GiveUp(Destinations::iterator entry) {
    // The owner may send and drop messages, so nothing of the table is held across the call.
    const std::string key = entry->first;
    const ACE_INET_Addr destination = entry->second.address;
    const CBacklogMessage& oldest = entry->second.pending.begin()->second;
    if (oldest.type == FrameType::Reliable) {
        LogDebug("Retransmit failed for: %u\n", oldest.sequence);
        owner_.msg_tx_error_dealer(destination);
    }
    DropPendingFor(destination);
    return destinations_.upper_bound(key);
}

CMessageSock::Destinations::iterator CMessageSock::ForgetIfIdle(Destinations::iterator entry,
                                                                const ACE_Time_Value& now) {
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(Between(entry->second.lastActivity, now));
    const bool crowded = destinations_.size() > kMaxDestinations / 2;
    if (idle <= kIdleDestinationLife && !crowded) return std::next(entry);
    LogDebug("Erase the reliable msg map to: %s, there is no packet for a long time\n", entry->first.c_str());
    return destinations_.erase(entry);
}

void CMessageSock::DropPendingFor(const ACE_INET_Addr& destination) {
    if (const auto dropped = destinations_.extract(EndpointText(destination))) {
        pendingCount_ -= dropped.mapped().pending.size();
    }
}

void CMessageSock::DropAllPending() {
    destinations_.clear();
    pendingCount_ = 0;
}

bool CMessageSock::HasPendingFor(const ACE_INET_Addr& destination) const {
    return destinations_.contains(EndpointText(destination));
}

bool CMessageSock::AwaitsAcknowledgement(const ACE_INET_Addr& destination, int first, int last) const {
    const auto entry = destinations_.find(EndpointText(destination));
    if (entry == destinations_.end()) return false;
    const auto& pending = entry->second.pending;
    for (int number = first;; number = (number + 1) % kSequenceModulus) {
        if (pending.contains(number)) return true;
        if (number == last) return false;
    }
}

void CMessageSock::OnSlice(const ACE_INET_Addr& sender, int sequence, int index, int count, std::string_view bytes) {
    if (count == 0 || bytes.size() <= kFrameEnd.size()) return;
    bytes.remove_suffix(kFrameEnd.size());

    // The slices of a real message come close together, so starting afresh in a flood costs it little.
    if (sliceCost_ > kMaxSliceCost) {
        sliceTables_.clear();
        sliceCost_ = 0;
    }

    const int firstSequence = (sequence - index + kSequenceModulus) % kSequenceModulus;
    const auto table = sliceTables_.try_emplace(sender).first;
    auto& messages = table->second.messages;
    if (const auto known = messages.find(firstSequence); known != messages.end()) sliceCost_ -= known->second.Cost();
    const CSliceAssembly& assembly = table->second.AddSlice(firstSequence, count, index, bytes);
    sliceCost_ += assembly.Cost();
    if (!assembly.IsComplete()) return;

    std::string message = assembly.Join();
    DropSliceAssembly(table->second, firstSequence);
    if (messages.empty()) sliceTables_.erase(table);
    dispatcher_.OnMessage(message);
}

void CMessageSock::DropSliceAssembly(CSliceTable& table, int firstSequence) {
    if (const auto dropped = table.messages.extract(firstSequence)) sliceCost_ -= dropped.mapped().Cost();
}

void CMessageSock::PurgeStaleSlices() {
    const ACE_Time_Value now = platform::Now();
    for (auto& [sender, table] : sliceTables_) {
        for (auto next = table.messages.begin(); next != table.messages.end();) {
            const auto& [firstSequence, assembly] = *next++;
            if (Elapsed(assembly.Created(), now) > kPartialMessageLife) DropSliceAssembly(table, firstSequence);
        }
    }
    std::erase_if(sliceTables_, [](const auto& entry) { return entry.second.messages.empty(); });
}

void CMessageSock::SendRepeated(const CBiDirectionString& frame, const ACE_INET_Addr& destination, int count) {
    ReportSend(socket_.send(frame.getBuffer(), frame.length(), destination), frame.View());
    if (count > 1) QueueDataPacket(frame, count - 1, destination);
}

void CMessageSock::QueueDataPacket(const CBiDirectionString& frame, int maxSends, const ACE_INET_Addr& destination) {
    dataResendQueue_.emplace_back(frame.View(), maxSends, destination);
}

int CMessageSock::ReTransmitDataPacket() {
    const ACE_Time_Value start = platform::Now();
    for (auto message = dataResendQueue_.begin(); message != dataResendQueue_.end();) {
        if (Elapsed(start) >= kStageBudget) return 1;
        message = RepeatDataPacket(*message) ? std::next(message) : dataResendQueue_.erase(message);
    }
    return 0;
}

/// Sends the frame when it is due. False when it is not to be sent any more.
bool CMessageSock::RepeatDataPacket(CDataBacklogMessage& message) {
    const ACE_Time_Value now = platform::Now();
    if (Elapsed(message.lastSend, now) <= kDataRepeatSpacing) return true;
    if (Elapsed(message.firstSend, now) >= kDataRepeatSpan) return false;

    LogDebug("Retransmite data packet to: %s:%u\n", IpOf(message.destination).Text().c_str(),
             message.destination.get_port_number());
    socket_.send(message.frame.data(), message.frame.size(), message.destination);
    message.lastSend = now;
    return ++message.sends < message.maxSends;
}

void CMessageSock::ClearDataResendQueue() {
    dataResendQueue_.clear();
}

}  // namespace velto
