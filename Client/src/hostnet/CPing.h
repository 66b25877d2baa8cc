#pragma once

#include <ace/Time_Value.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hostnet/EchoPacket.h"
#include "hostnet/IRouteOwner.h"
#include "hostnet/PingTargetTable.h"
#include "platform/RawSocket.h"

namespace velto {

/// The source address for a destination. 1, or 0 when the host has no way there.
int GetLocalAddressFor(Ipv4 destination, Ipv4& local);

/// One measurement of round-trip times: fill the targets, run once, read their averages. In each cycle a thread of its
/// own sends one echo to every target, directly or through a member, while the caller's thread matches the replies.
class CPing {
public:
    /// The run ends early when the flag is cleared.
    CPing(IRouteOwner& owner, const std::atomic<bool>& runFlag, int cycles);

    PingTargetTable& Targets() { return targets_; }

    /// Blocks until the measurement is over. 1 when a target sent any echo reply, 0 when none did or the socket could
    /// not be set up, -1 when the sender could not be started. A cycle that was not run counts as unanswered.
    int Run();
    /// Whether every cycle was run. If not, the averages say nothing about the targets.
    bool IsComplete() const { return finishedCycles_ == cycles_; }

    static double ElapsedMs(const ACE_Time_Value& since);
    static void ResolveTarget(const std::string& name, Ipv4& localAddress, Ipv4& address);

private:
    enum class SenderState { CycleSent, SendCycle, Stop };

    bool SetUpSocket();
    bool SetTimeToLive();
    void ResolveTargets();
    int Measure();
    void TakeAverages();

    void Send_Thread_Proc();
    bool AwaitTurn();
    void SendCycle();
    int SendEcho(std::string_view payload, PingTarget& target);
    bool SendDirectly(std::span<const std::uint8_t> packet, const PingTarget& target);
    void SendThroughGateway(std::span<const std::uint8_t> packet, const PingTarget& target);

    void RunCycles();
    bool StartCycle();
    bool IsCycleOver();
    void SettleCycle();
    int ReceiveReply();
    bool TakeDatagram(std::span<const std::uint8_t> datagram, const std::string& sender);
    bool AnswersCurrentEcho(const IcmpMessage& message, const std::string& sender);
    bool RecordReply(PingTarget& target);
    EchoTag CurrentTag() const;

    IRouteOwner& owner_;
    const std::atomic<bool>& runFlag_;
    const int cycles_;
    int finishedCycles_ = 0;
    bool anyReply_ = false;
    platform::RawSocket socket_;
    std::vector<std::uint8_t> receiveBuffer_;
    std::atomic<std::uint16_t> sequence_{1};
    std::atomic<SenderState> senderState_{SenderState::CycleSent};
    PingTargetTable targets_;

    /// Guards what follows, and the targets' send times. Never held while sending.
    std::mutex lock_;
    ACE_Time_Value lastSendTime_;
    /// The targets whose echo of this cycle is out and has had no reply yet.
    std::set<const PingTarget*> awaited_;
};

}  // namespace velto
