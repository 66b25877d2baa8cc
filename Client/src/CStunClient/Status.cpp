// The status machine, and the rule for sending to the own server that hangs on it.

#include "CStunClient/CStunClient.h"
#include "base/Log.h"

namespace velto {
namespace {

constexpr int kNo = -2;
constexpr int kSame = -1;
constexpr int kStatusCount = 7;

/// The status that follows, by action and present status; kNo refuses the action.
// clang-format off
constexpr int kTransitions[14][kStatusCount] = {
    //                              0    1    2      3    4      5    6
    /* TX_LOGOUT_EVENT          */ {kNo, 0,   0,     kNo, kNo,   kNo, kNo},
    /* TX_AUTH_EVENT            */ {1,   kNo, kNo,   kNo, kNo,   kNo, kNo},
    /* TX_HEARTBEAT_EVENT       */ {kNo, kNo, kSame, kNo, kNo,   kNo, kNo},
    /* RX_AUTH_SUCC_EVENT       */ {kNo, 2,   kNo,   kNo, kNo,   kNo, kNo},
    /* RX_AUTH_FAIL_EVENT       */ {kNo, 3,   kNo,   kNo, 3,     kNo, kNo},
    /* RX_AUTH_TRY_OTHER_EVENT  */ {kNo, 4,   kNo,   kNo, kSame, kNo, kNo},
    /* RX_AUTH_NO_SVRADDR_EVENT */ {4,   kNo, kNo,   kNo, kSame, kNo, kNo},
    /* RX_AUTH_TIMEOUT_EVENT    */ {kNo, 4,   kNo,   kNo, kSame, kNo, kNo},
    /* RX_SERVER_QUIT_EVENT     */ {4,   4,   4,     4,   kSame, kNo, kNo},
    /* RX_INDEX_SVRADDR_EVENT   */ {kNo, kNo, kNo,   kNo, 0,     kNo, kNo},
    /* RX_INDEX_FAIL_EVENT      */ {kNo, kNo, kNo,   kNo, 0,     kNo, kNo},
    /* CHECK_ONLINE_EVENT       */ {kNo, kNo, kSame, kNo, kNo,   kNo, kNo},
    /* NIC_OPEN_FAIL_EVENT      */ {5,   5,   5,     5,   5,     kNo, kNo},
    /* RX_KICKOUT_EVENT         */ {6,   6,   6,     6,   6,     6,   6},
};
// clang-format on

}  // namespace

int CStunClient::change_status(StatusAction action, OnServerLost onServerLost) {
    const ClientStatus before = status_;
    const bool known = action >= 0 && action < std::ssize(kTransitions) && before >= 0 && before < kStatusCount;
    const int next = known ? kTransitions[action][before] : kNo;
    if (next == kNo) {
        LogDebug("change_status failed current status:%d action: %d\n", before, action);
        return -1;
    }
    if (next != kSame && next != before) {
        status_ = static_cast<ClientStatus>(next);
        ReleaseStatusSemaphore();
    }
    if (onServerLost == OnServerLost::FindAnother && status_ == SVRQUIT_STATUS) {
        LogAlways("Client's status changed to SVRQUIT_STATUS\n");
        ServerQuit();
    }
    return 0;
}

bool CStunClient::ApplyOrReport(StatusAction action, const Caller& caller, OnServerLost onServerLost) {
    if (change_status(action, onServerLost) == 0) return true;
    LogDebug("change_status failed in function %s(line:%u) of file %s (current status:%d)\n", caller.function,
             caller.line, caller.file, Status());
    return false;
}

bool CStunClient::CheckOnline() {
    return change_status(CHECK_ONLINE_EVENT) == 0;
}

int CStunClient::ShouldStop() const {
    return status_ == LOGINFAIL_STATUS || status_ == KICKEDOUT_STATUS ? -1 : 0;
}

int CStunClient::WaitStatusChange(std::chrono::milliseconds limit) {
    std::unique_lock lock(statusSemaphore_.mutex);
    auto& semaphore = statusSemaphore_;
    if (!semaphore.changed.wait_for(lock, limit, [&] { return semaphore.count > 0 || semaphore.destroyed; })) return -1;
    if (semaphore.count > 0) --semaphore.count;
    return 0;
}

void CStunClient::ReleaseStatusSemaphore() {
    const std::lock_guard lock(statusSemaphore_.mutex);
    ++statusSemaphore_.count;
    statusSemaphore_.changed.notify_one();
}

void CStunClient::DestroyStatusSemaphore() {
    const std::lock_guard lock(statusSemaphore_.mutex);
    statusSemaphore_.destroyed = true;
    statusSemaphore_.changed.notify_all();
}

ACE_INET_Addr CStunClient::MyServer() const {
    return MakeEndpoint(settings_->GetRegServerAddress(), settings_->GetServerPort());
}

bool CStunClient::IsMyServersIp(const ACE_INET_Addr& address) const {
    const Ipv4 server = settings_->GetRegServerAddress();
    return !server.IsZero() && server == IpOf(address);
}

bool CStunClient::IsFromMyServer() const {
    return IsMyServersIp(Sender()) && Sender().get_port_number() == settings_->GetServerPort();
}

int CStunClient::SendMsgToServer(CBiDirectionString& body, FrameType type, Force force) {
    if (!CheckOnline() && force == Force::No) return -1;
    return SendToServerAddress(body, type);
}

int CStunClient::SendToServerAddress(CBiDirectionString& body, FrameType type) {
    const ACE_INET_Addr server = MyServer();
    if (IpOf(server).IsZero()) return -1;
    if (IsDebugLogOn()) {
        LogDebug("Now send message to server: %s:%u\n", IpOf(server).Text().c_str(), server.get_port_number());
    }
    const int number = socket_->sendMessage(body, type, server, kSendLimit);
    return type == FrameType::Reliable ? number : 0;
}

}  // namespace velto
