#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "base/CTimerQueue.h"
#include "base/EventHandler.h"
#include "config/CClientSettings.h"
#include "peers/CGroupMemberList.h"
#include "wire/CMessageBuilder.h"
#include "wire/CMessageSock.h"

namespace velto {

/// How often a reliable message goes out before its destination counts as lost.
inline constexpr int kSendLimit = 30;

/// What a client has whatever its protocol: settings, timers, the group table, the lock and the event step.
class CStunBase : public ISocketOwner {
public:
    explicit CStunBase(const std::string& registryPath);
    virtual ~CStunBase();

    /// One event step. One thread at a time drives a client, and does not hold its lock.
    void RunEventOnce();
    /// Repeats the step until the stop flag is set.
    void RunLoop();

    // Any thread may call these without the lock.
    void RequestStop() { stopFlag_ = true; }
    bool IsStopping() const { return stopFlag_; }
    void SetDebugLevel(int level);
    std::uint16_t LocalPort() const { return settings_->localPort; }

    /// Non-zero when the loop must end.
    virtual int ShouldStop() const { return 0; }
    virtual void SendToMember(CMessageBuilder& message, FrameType type, std::string_view group, std::string_view user);

    StunNode* FindMember(std::string_view group, std::string_view user) const;
    bool FindMember(std::string_view group, std::string_view user, StunNode** found) const;
    void ResetMemberLife(std::string_view group, std::string_view user);
    void KickOut(std::string_view group, const std::string& user);

protected:
    /// In seconds: how long a member that is reached only through its server outlives its last answer, and how long a
    /// member that only its own Hello told of waits for the server's word.
    static constexpr int kUnconfirmedLife = 30;

    /// Gives what the socket gives: negative when the message did not go out.
    int SendTo(const ACE_INET_Addr& destination, CMessageBuilder& message, FrameType type);
    /// Whether lines for single packets are wanted in the log.
    bool Verbose() const { return settings_->ShowDebugMsg != 0; }

    /// Guards all of the client's state. Every handler and callback runs under it.
    std::recursive_mutex lock_;
    const std::unique_ptr<CClientSettings> settings_;
    std::map<std::string, CGroupMemberList, std::less<>> groups_;
    CTimerQueue timers_;
    std::unique_ptr<EventHandler> events_;
    std::unique_ptr<CMessageDispatcherBase> dispatcher_;
    std::unique_ptr<CMessageSock> socket_;

private:
    void WaitForEvents();
    void LifeValueCheck();
    static bool HasWaitedInVainForWord(const StunNode& member, const ACE_Time_Value& now);
    static void DeleteUser(CGroupMemberList& group, const std::string& user);

    std::atomic<bool> stopFlag_;
};

}  // namespace velto
