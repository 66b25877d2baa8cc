#include "CStunClient/CStunBase.h"

#include "base/CRunMonitorMem.h"
#include "base/Log.h"

namespace velto {
namespace {

constexpr auto kWithoutSettings = 300ms;
constexpr auto kIdleWait = 100ms;
constexpr auto kWaitWithWorkPending = 10ms;
/// Once events come, they are served this long before resends and timers get their turn.
constexpr auto kDispatchSpan = 50ms;

/// The stages that ran out of their budget since the last wait, in any client of the process.
std::atomic<int> pendingWork = 0;

}  // namespace

CStunBase::CStunBase(const std::string& registryPath)
    : settings_(std::make_unique<CClientSettings>(registryPath)), stopFlag_(settings_->IsInvalid()) {
    timers_.AddTimer(
        std::chrono::milliseconds(settings_->lifeValueCheckInterval), [this] { LifeValueCheck(); },
        TimerKind::Periodic);
}

CStunBase::~CStunBase() {
    timers_.Clear();
}

void CStunBase::RunEventOnce() {
    if (!settings_) return platform::Sleep(kWithoutSettings);
    const auto underLock = [this](auto stage) {
        const std::lock_guard lock(lock_);
        return stage();
    };
    if (socket_) pendingWork += underLock([this] { return socket_->ReTransmitDataPacket(); });
    WaitForEvents();
    if (socket_) pendingWork += underLock([this] { return socket_->ReTransmitReliableMsg(); });
    pendingWork += underLock([this] { return timers_.RunOnce(); });
    if (underLock([this] { return ShouldStop(); }) != 0) RequestStop();
}

void CStunBase::WaitForEvents() {
    if (!events_) return platform::Sleep(kIdleWait);
    const ACE_Time_Value start = platform::Now();
    for (auto timeout = pendingWork > 0 ? kWaitWithWorkPending : kIdleWait; timeout > 0ms;
         timeout = kDispatchSpan - Elapsed(start)) {
        events_->WaitAndDispatch(lock_, timeout);
        // Unfinished work waits for one short wait only.
        if (pendingWork.exchange(0) > 0) return;
    }
}

void CStunBase::RunLoop() {
    while (!IsStopping()) {
        RunMonitor().Advance();
        RunEventOnce();
    }
}

void CStunBase::SetDebugLevel(int level) {
    SwitchDebugLog(level > 0);
    settings_->ShowDebugMsg = level > 1 ? 1 : 0;
}

int CStunBase::SendTo(const ACE_INET_Addr& destination, CMessageBuilder& message, FrameType type) {
    return socket_->sendMessage(message.Body(), type, destination, kSendLimit);
}

void CStunBase::SendToMember(CMessageBuilder& message, FrameType type, std::string_view group, std::string_view user) {
    if (const StunNode* member = FindMember(group, user)) SendTo(member->Address(), message, type);
}

StunNode* CStunBase::FindMember(std::string_view group, std::string_view user) const {
    const auto entry = groups_.find(group);
    return entry != groups_.end() ? entry->second.FindByName(user) : nullptr;
}

bool CStunBase::FindMember(std::string_view group, std::string_view user, StunNode** found) const {
    StunNode* member = FindMember(group, user);
    if (member != nullptr && found != nullptr) *found = member;
    return member != nullptr;
}

void CStunBase::ResetMemberLife(std::string_view group, std::string_view user) {
    if (StunNode* member = FindMember(group, user)) member->Life = settings_->maxLifeValue;
}

void CStunBase::KickOut(std::string_view group, const std::string& user) {
    if (Verbose()) LogDebug("KickOut \"%s\"\n", user.c_str());
    if (const auto entry = groups_.find(group); entry != groups_.end()) DeleteUser(entry->second, user);
}

void CStunBase::DeleteUser(CGroupMemberList& group, const std::string& user) {
    LogDebug("Now delete user:%s\n", user.c_str());
    group.Remove(group.FindByName(user));
}

void CStunBase::LifeValueCheck() {
    const int secondsPassed = settings_->lifeValueCheckInterval / 1000;
    const ACE_Time_Value now = platform::Now();
    for (const auto& [groupName, members] : groups_) {
        for (auto next = members.begin(); next != members.end();) {
            StunNode& member = *(next++)->second;
            if (member.Life > 0 && !HasWaitedInVainForWord(member, now)) {
                member.Life -= secondsPassed;
            } else {
                KickOut(groupName, std::string(member.UserName));
            }
        }
    }
}

/// Anyone can send a Hello, and our server may relay for anyone: what only a Hello made goes when its time is up,
/// however often its name is heard and whatever the period of the check.
bool CStunBase::HasWaitedInVainForWord(const StunNode& member, const ACE_Time_Value& now) {
    return !member.IsConfirmed() && Elapsed(member.Made, now) >= std::chrono::seconds(kUnconfirmedLife);
}

}  // namespace velto
