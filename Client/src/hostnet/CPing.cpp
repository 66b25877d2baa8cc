#include "hostnet/CPing.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/Address.h"
#include "base/Log.h"
#include "base/Text.h"
#include "base/Time.h"
#include "platform/Process.h"
#include "platform/Sockets.h"
#include "platform/Thread.h"

namespace velto {
namespace {

constexpr auto kSendTimeout = 1500ms;
constexpr auto kReplyTimeout = 1500ms;
/// How long one receive waits before the run flag and the reply time-out are looked at.
constexpr auto kReceiveSlice = 50ms;
constexpr auto kCyclePause = 1000ms;
constexpr auto kEchoSpacing = 10ms;
constexpr auto kSenderPoll = 10ms;
constexpr int kTimeToLive = 128;
constexpr std::size_t kReceiveBufferSize = 5000;
constexpr std::uint16_t kProbePort = 11111;
constexpr double kLeastRttMs = 1e-7;
constexpr std::string_view kPayload = "abcdefghijklmnopqrstuvwabcdefghi";

/// A front end seldom has a standard error stream that anyone reads, so the log gets the line too. Always false.
bool ReportFailure(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    LogAlways("%s", line.c_str());
    return false;
}

void LogSendError(platform::Error error) {
    switch (error) {
        case platform::WSAENETUNREACH:
            LogDebug("PING Destination network unreachable.\n");
            break;
        case platform::WSAETIMEDOUT:
            LogDebug("PING Sending Timed out.\n");
            break;
        case platform::WSAEHOSTUNREACH:
            LogDebug("PING Destination host unreachable.\n");
            break;
        default:
            LogDebug("PING ERROR! Send failed: %d\n", error);
    }
}

}  // namespace

int GetLocalAddressFor(Ipv4 destination, Ipv4& local) {
    const Ipv4 source(platform::SourceAddressFor(destination.Value(), kProbePort).value_or(0));
    if (source.IsZero()) return 0;
    local = source;
    return 1;
}

CPing::CPing(IRouteOwner& owner, const std::atomic<bool>& runFlag, int cycles)
    : owner_(owner), runFlag_(runFlag), cycles_(cycles), receiveBuffer_(kReceiveBufferSize) {}

double CPing::ElapsedMs(const ACE_Time_Value& since) {
    return std::chrono::duration<double, std::milli>(Between(since, platform::Now())).count();
}

void CPing::ResolveTarget(const std::string& name, Ipv4& localAddress, Ipv4& address) {
    const auto resolved = platform::GetHostByName(name);
    if (!resolved) ReportFailure(Format("Windows Socket Unable to Resolve Host %s\n", name.c_str()));
    address = Ipv4(resolved.value_or(0));
    if (resolved && GetLocalAddressFor(address, localAddress) != 0) return;
    localAddress = Ipv4(platform::GetHostByName(platform::GetHostName()).value_or(0));
}

int CPing::Run() {
    anyReply_ = false;
    std::srand(static_cast<unsigned>(platform::Now().get_msec()));
    for (auto& [name, target] : targets_) target.accumulatedRtt = 0.0;
    const int result = SetUpSocket() ? Measure() : 0;
    socket_.Close();
    TakeAverages();
    return result;
}

bool CPing::SetUpSocket() {
    if (const auto error = platform::WSAStartup()) {
        return ReportFailure(Format("Windows Socket Init failed: %d\n", error));
    }
    if (const auto error = socket_.Open()) return ReportFailure(Format("Windows Socket Open failed: %d\n", error));
    if (const auto error = socket_.IncludeHeader()) {
        return ReportFailure(Format("Windows Socket Init Failed: %d\n", error));
    }
    if (const auto error = socket_.SetSendTimeout(kSendTimeout)) {
        return ReportFailure(Format("Windows Socket Set SendTimeout to %d ms failed: %d\n",
                                    static_cast<int>(kSendTimeout.count()), error));
    }
    if (!SetTimeToLive()) return false;
    if (const auto error = socket_.BindToAnyAddress()) {
        LogAlways("PING ERROR! failed to bind: %d\n", error);
        return false;
    }
    if (const auto error = socket_.SetReceiveTimeout(kReceiveSlice)) {
        return ReportFailure(Format("Windows Socket Set ReceiveTimeout to %d ms failed: %d\n",
                                    static_cast<int>(kReceiveSlice.count()), error));
    }
    return true;
}

bool CPing::SetTimeToLive() {
    const auto error = socket_.SetTimeToLive(kTimeToLive);
    return error == platform::NO_ERROR ||
           ReportFailure(Format("Windows Socket Set TimeToLive %d failed: %d\n", kTimeToLive, error));
}

void CPing::ResolveTargets() {
    for (auto& [name, target] : targets_) {
        if (runFlag_ && !name.empty()) ResolveTarget(name, target.localAddress, target.address);
    }
}

int CPing::Measure() {
    ResolveTargets();
    std::thread sender = platform::CreateThread([this] { Send_Thread_Proc(); });
    if (!sender.joinable()) {
        LogDebug("Start Send_Thread_Proc failed!\n");
        return -1;
    }
    RunCycles();
    senderState_ = SenderState::Stop;
    sender.join();
    return anyReply_ ? 1 : 0;
}

void CPing::TakeAverages() {
    for (auto& [name, target] : targets_) {
        target.accumulatedRtt = (target.accumulatedRtt + (cycles_ - finishedCycles_) * kUnansweredRtt) / cycles_;
        if (target.gateway.empty()) {
            LogDebug("PING LongRTT for %s: %f\n", name.c_str(), target.accumulatedRtt);
        } else {
            LogDebug("PING LongRTT for %s: %f through gateway: %s\n", name.c_str(), target.accumulatedRtt,
                     target.gateway.c_str());
        }
    }
}

void CPing::Send_Thread_Proc() {
    for (int remaining = cycles_; remaining > 0 && AwaitTurn(); --remaining) {
        SendCycle();
        auto sending = SenderState::SendCycle;
        senderState_.compare_exchange_strong(sending, SenderState::CycleSent);
    }
}

bool CPing::AwaitTurn() {
    while (senderState_ == SenderState::CycleSent) platform::Sleep(kSenderPoll);
    return senderState_ == SenderState::SendCycle;
}

void CPing::SendCycle() {
    for (auto& [name, target] : targets_) {
        if (!SetTimeToLive()) senderState_ = SenderState::Stop;
        if (senderState_ == SenderState::Stop) return;
        // An echo that cannot leave is lost to its own target only: the others are still measured.
        if (SendEcho(kPayload, target) != 0) platform::Sleep(kEchoSpacing);
    }
}

int CPing::SendEcho(std::string_view payload, PingTarget& target) {
    const auto packet = BuildEchoRequest(
        {.source = target.localAddress, .destination = target.address, .timeToLive = kTimeToLive, .tag = CurrentTag()},
        payload);
    if (target.gateway.empty()) {
        LogDebug("PING Sending packet to %s\n", target.name.c_str());
    } else {
        LogDebug("PING Sending packet to %s through gateway: %s\n", target.name.c_str(), target.gateway.c_str());
    }
    {
        // Before the send: the reply may be here before the call returns.
        const std::lock_guard guard(lock_);
        target.sendTime = lastSendTime_ = platform::Now();
        awaited_.insert(&target);
    }
    if (target.gateway.empty()) return SendDirectly(packet, target) ? 1 : 0;
    SendThroughGateway(packet, target);
    return 1;
}

bool CPing::SendDirectly(std::span<const std::uint8_t> packet, const PingTarget& target) {
    const auto sent = socket_.SendTo(packet, target.address.Value());
    if (!sent) {
        LogSendError(sent.error);
    } else if (sent.value < packet.size()) {
        LogDebug("PING ERROR! Send failed partially, wrote %d bytes\n", static_cast<int>(sent.value));
    }
    return sent.value == packet.size();
}

void CPing::SendThroughGateway(std::span<const std::uint8_t> packet, const PingTarget& target) {
    CBiDirectionString buffer(packet.data(), static_cast<int>(packet.size()));
    owner_.InjectIpPacket(&buffer, Ipv4(InetAddrOfString(target.gateway)));
}

void CPing::RunCycles() {
    while (finishedCycles_ < cycles_ && StartCycle()) {
        std::size_t replies = 0;
        int result = 0;
        while ((result = ReceiveReply()) > 0 && ++replies < targets_.Size()) {
        }
        if (result < 0) return;
        SettleCycle();
        ++finishedCycles_;
        if (result > 0 && finishedCycles_ < cycles_) platform::Sleep(kCyclePause);
        ++sequence_;
    }
}

/// False when the run is to end.
bool CPing::StartCycle() {
    // After a cycle that every target answered, the sender may not be through with it yet.
    while (runFlag_ && senderState_ == SenderState::SendCycle) platform::Sleep(kSenderPoll);
    {
        const std::lock_guard guard(lock_);
        lastSendTime_ = platform::Now();
    }
    auto idle = SenderState::CycleSent;
    return runFlag_ && senderState_.compare_exchange_strong(idle, SenderState::SendCycle);
}

bool CPing::IsCycleOver() {
    if (senderState_ != SenderState::CycleSent) return false;
    const std::lock_guard guard(lock_);
    return Elapsed(lastSendTime_) >= kReplyTimeout;
}

/// Adds the cycle's time to every target's sum.
void CPing::SettleCycle() {
    const std::lock_guard guard(lock_);
    for (auto& [name, target] : targets_) {
        const bool isLost = awaited_.erase(&target) != 0;
        // A reply in no time at all means that the clock stood still or was set back.
        target.accumulatedRtt += isLost || target.lastRtt < kLeastRttMs ? kUnansweredRtt : target.lastRtt;
        if (!isLost) continue;
        if (target.gateway.empty()) {
            LogDebug("PING Request to %s timed out.\n", name.c_str());
        } else {
            LogDebug("PING Request to %s through gateway: %s timed out.\n", name.c_str(), target.gateway.c_str());
        }
    }
}

/// 1 when a reply was recorded, 0 when the cycle has timed out, -1 when the run is to end.
int CPing::ReceiveReply() {
    while (runFlag_ && senderState_ != SenderState::Stop) {
        const auto [error, datagram] = socket_.ReceiveFrom(receiveBuffer_);
        if (error == platform::NO_ERROR) {
            if (TakeDatagram({receiveBuffer_.data(), datagram.length}, Ipv4(datagram.sender).Text())) return 1;
        } else if (error != platform::WSAETIMEDOUT) {
            LogDebug("PING Receiving data failed: %d\n", error);
            return -1;
        }
        if (IsCycleOver()) return 0;
    }
    return -1;
}

bool CPing::TakeDatagram(std::span<const std::uint8_t> datagram, const std::string& sender) {
    PingTarget* target = targets_.Find(sender);
    if (target == nullptr) {
        LogDebug("PING No such addr:%s\n", sender.c_str());
        return false;
    }
    return AnswersCurrentEcho(ReadIcmpMessage(datagram), sender) && RecordReply(*target);
}

bool CPing::AnswersCurrentEcho(const IcmpMessage& message, const std::string& sender) {
    const EchoTag ours = CurrentTag();
    switch (message.kind) {
        case IcmpMessage::Kind::Partial:
            LogDebug("PING Received partial packet from %s\n", sender.c_str());
            return false;
        case IcmpMessage::Kind::EchoReply:
            anyReply_ = true;
            if (message.tag.identifier != ours.identifier) {
                LogDebug("PING This pkt is not from me:%u != %u", platform::GetCurrentProcessId(),
                         message.tag.identifier);
                return false;
            }
            LogDebug("PING Seq %u - %u\n", message.tag.sequence, ours.sequence);
            return message.tag == ours;
        case IcmpMessage::Kind::HopsExceeded:
            return message.quotedTag == ours;
        case IcmpMessage::Kind::ReassemblyTimeExceeded:
            if (message.quotedTag != ours) return false;
            LogDebug("PING Fragment reassembly time exceeded.\n");
            return message.tag == ours;
        case IcmpMessage::Kind::Other:
            break;
    }
    return false;
}

/// False for a second reply in one cycle, which would otherwise hide another target's loss.
bool CPing::RecordReply(PingTarget& target) {
    {
        const std::lock_guard guard(lock_);
        if (awaited_.erase(&target) == 0) return false;
        target.lastRtt = ElapsedMs(target.sendTime);
    }
    if (target.gateway.empty()) {
        LogDebug("PING RTT for addr:%s is: %f\n", target.name.c_str(), target.lastRtt);
    } else {
        LogDebug("PING RTT for:%s through gateway: %s is: %f\n", target.name.c_str(), target.gateway.c_str(),
                 target.lastRtt);
    }
    return true;
}

EchoTag CPing::CurrentTag() const {
    return {static_cast<std::uint16_t>(platform::GetCurrentProcessId()), sequence_};
}

}  // namespace velto
