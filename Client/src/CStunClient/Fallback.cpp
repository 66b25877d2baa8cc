// The way back to a working server, being kicked out, and saying goodbye.

#include <new>

#include "CStunClient/CStunClient.h"
#include "base/Address.h"
#include "base/Log.h"
#include "base/Text.h"
#include "config/ResultTables.h"
#include "config/UiText.h"

namespace velto {
namespace {

constexpr auto kNewServerDelay = 10ms;
constexpr auto kRetryDelay = 10000ms;
/// Every fourth try since the last login waits longer.
constexpr int kBackOffPeriod = 4;
constexpr auto kBackOffWithServer = 30000ms;
constexpr auto kBackOffWithoutServer = 40000ms;
constexpr auto kKickOutRefreshDelay = 15000ms;
/// Both members of a pair lose the direct road at about the same time; the delays differ so that one asks first.
constexpr auto kEarlyReintroduction = 20000ms;
constexpr auto kLateReintroduction = 40000ms;
constexpr std::string_view kIndexAccountRefused = "01";

std::atomic<int> indexTries = 0;

bool CountTryAndTestBackOff() {
    return ++indexTries % kBackOffPeriod == 0;
}

/// A name that begins with a digit is a name too.
std::string DottedFormOf(const std::string& server) {
    std::string resolved = ResolveHostToDotted(server);
    if (Ipv4::Parse(resolved)) return resolved;
    const std::string again = ResolveHostToDottedCString(server);
    return Ipv4(again.empty() ? 0 : InetAddrOfString(again)).Text();
}

}  // namespace

void CStunClient::ResetIndexTries() {
    indexTries = 0;
}

void CStunClient::RxServerQuit() {
    LogDebug("ServerQuit received from: %s:%u\n", IpOf(Sender()).Text().c_str(), Sender().get_port_number());
    if (!IsFromMyServer()) return;
    LogDebug("Calling ServerQuit to relogin\n");
    ServerQuit();
}

void CStunClient::ServerQuit() {
    LogDebug("Entering CStunClient::ServerQuit to contact index server\n");
    if (!ApplyOrReport(RX_SERVER_QUIT_EVENT, "CStunClient::ServerQuit", OnServerLost::Stay)) return;
    LogServerQuitEvent("CStunClient::ServerQuit");
    ContactIndexServer();
}

void CStunClient::LogServerQuitEvent(const Caller& caller) const {
    LogDebug(
        "Received RX_SERVER_QUIT_EVENT, calling change_status in function %s(line:%u) of file %s (current status:%d)\n",
        caller.function, caller.line, caller.file, Status());
}

void CStunClient::ContactIndexServer() {
    if (indexClient_ && indexClient_->IsRunning()) {
        LogDebug("Contacting index server is in progress!\n");
        return;
    }
    LogDebug("Try to contact index server to get a new server address!\n");
    routes_.ClearRunFlag();
    indexClient_.reset();
    DeleteLoginTimer("CStunClient::ContactIndexServer");

    indexClient_.reset(new (std::nothrow) CIndexClient(*this, *settings_));
    if (indexClient_) {
        indexContactFlag_ = true;
        // The index server must be reached outside the virtual network.
        RestoreDefaultRoute();
        if (indexClient_->StartQueryThread() == 0) return;
        LogDebug("add_Timer for ReLoginThread\n");
        indexContactFlag_ = false;
    } else {
        LogDebug("Create CIndexClient instance failed!\n");
    }
    ApplyOrReport(RX_INDEX_FAIL_EVENT, "CStunClient::ContactIndexServer");
    ScheduleLogin(kRetryDelay);
}

void CStunClient::RestoreDefaultRoute() {
    routes_.DeleteRouteCommand("0.0.0.0");
}

void CStunClient::SendServerLinkPkt(CRttSampleSet& probes, const std::string& host, std::uint16_t port) {
    if (host.empty() || port == 0) return;
    LogDebug("Now enter CStunClient::SendServerLinkPkt to %s:%u\n", host.c_str(), port);
    // Before the lock, so that a slow resolver does not hold up the loop.
    const ACE_INET_Addr server = MakeEndpoint(Ipv4::Parse(DottedFormOf(host)).value_or(Ipv4()), port);

    const auto lock = Lock();
    const std::string probeId = NextMsgID();
    CMessageBuilder probe("NetRTTTest", {"1", probeId, host, std::string(kProbeFillerSize, 'a')});
    AddServerProbe(probes, probeId, server);
    if (!IpOf(server).IsZero()) SendTo(server, probe, FrameType::Unreliable);
    LogDebug("Now out CStunClient::SendServerLinkPkt\n");
}

void CStunClient::IndexServerContactResult(const std::string& code, const std::string& server,
                                           const std::string& port) {
    const auto lock = Lock();
    indexContactFlag_ = false;
    if (!code.empty() && code != kIndexSuccess) return OnIndexError(code);

    const bool hasServer = !code.empty() && !server.empty() && !port.empty();
    const auto delay = hasServer ? AdoptServer(server, port) : OnNobodyAnswered();
    LogDebug("Adding timer(%d) for CStunClient::ReLoginThread in function %s(line:%u) of file %s (current status:%d)\n",
             static_cast<int>(delay.count()), VELTO_HERE("CStunClient::IndexServerContactResult"));
    ScheduleLogin(delay);
}

/// No further try follows: the client waits for the front end.
void CStunClient::OnIndexError(const std::string& code) {
    std::string text = IndexResultText(code.c_str());
    if (text.empty()) text = GetUIText("IndexServerUnknownError", "Unknown error from index server!");
    change_status(code == kIndexAccountRefused ? RX_AUTH_FAIL_EVENT : RX_INDEX_FAIL_EVENT);
    NotifyError(text);
}

/// Gives the delay before the login.
std::chrono::milliseconds CStunClient::AdoptServer(const std::string& server, const std::string& port) {
    ApplyOrReport(RX_INDEX_SVRADDR_EVENT, "CStunClient::IndexServerContactResult");
    const bool sameServer = settings_->GetRegServerIP() == server;
    LogDebug("Now try to login to the new server: %s:%s!\n", server.c_str(), port.c_str());
    settings_->SetRegServerIP(DottedFormOf(server));
    settings_->SetServerPort(DecimalValue(port));
    if (CountTryAndTestBackOff()) return kBackOffWithServer;
    return sameServer ? kRetryDelay : kNewServerDelay;
}

/// Gives the delay before the present server is tried again.
std::chrono::milliseconds CStunClient::OnNobodyAnswered() {
    change_status(RX_INDEX_FAIL_EVENT);
    if (!loginNoticeShown_) {
        NotifyError(GetUIText("LoginTimeoutNetError", "Login timeout, there may be problem with network!"));
    }
    LogDebug("Contact current login server and index server failed!\n");
    return CountTryAndTestBackOff() ? kBackOffWithoutServer : kRetryDelay;
}

void CStunClient::ScheduleLogin(std::chrono::milliseconds delay) {
    timers_.AddTimer(
        delay, [this] { ReLoginThread(); }, TimerKind::OneShot);
}

void CStunClient::ReLoginThread() {
    LogDebug("Calling SendLoginMsgToSrv in function %s(line:%u) of file %s (current status:%d)\n",
             VELTO_HERE("CStunClient::ReLoginThread"));
    SendLoginMsgToSrv();
}

void CStunClient::msg_tx_error_dealer(const ACE_INET_Addr& destination) {
    LogDebug("Message send to %s:%d failed\n", IpOf(destination).Text().c_str(), destination.get_port_number());
    // While logging in, the login timer looks after the server. The port counts too: a stranger's Hello can make us
    // probe any other port of the server's host.
    if (destination == MyServer() && Status() != LOGGINGIN_STATUS) {
        LogDebug("Message send to server failed, server may crash!\n");
        change_status(RX_SERVER_QUIT_EVENT);
        LogServerQuitEvent("CStunClient::msg_tx_error_dealer");
        return;
    }
    // Each re-introduction keeps a copy of the member's name until it fires.
    try {
        for (const auto& [name, group] : groups_) OnDirectSendFailed(group, destination);
    } catch (const std::bad_alloc&) {
        LogDebug("Create string to hold internal IP address failed!\n");
    }
}

void CStunClient::OnDirectSendFailed(const CGroupMemberList& group, const ACE_INET_Addr& destination) {
    for (const auto& [name, member] : group) {
        if (!member->IsAt(destination) || member->ChangeStatus(TX_DIRECT_FAILED_EVENT) != 0) continue;
        member->SameLan = false;
        const auto delay = settings_->username <= name ? kLateReintroduction : kEarlyReintroduction;
        timers_.AddTimer(
            delay, [this, user = name] { ReIntroduceTimer(user); }, TimerKind::OneShot);
        return;
    }
}

void CStunClient::RxServerKickMeOut(const KickOutNotice& notice) {
    if (!IsFromMyServer() || !IsMe(notice.group, notice.user)) return;
    const std::string_view flag = notice.flag;
    if (flag == "1") {
        LogDebug("Someone(%s:%s) from %s kickout me\n", notice.firstId, notice.secondId, notice.origin);
        if (!ApplyOrReport(RX_KICKOUT_EVENT, "CStunClient::RxServerKickMeOut")) return;
        SendUserQuitToPeers();
        // The loop stops here, and a default route into the tunnel would cut the host off until the logout.
        routes_.ClearRunFlag();
        RestoreDefaultRoute();
        return;
    }
    if (flag == "0") {
        LogDebug("Someone(%s:%s) from %s trying to kickout me\n", notice.firstId, notice.secondId, notice.origin);
        if (change_status(TX_HEARTBEAT_EVENT) != 0) return;
        CMessageBuilder objection("KickOutUsr", {notice.group, notice.user, notice.origin});
        SendMsgToServer(objection.Body(), FrameType::Reliable);
    }
    timers_.AddTimer(
        kKickOutRefreshDelay, [this] { KickOutRefreshTimer(); }, TimerKind::OneShot);
}

void CStunClient::KickOutRefreshTimer() {
    SendRefreshHeartBeat();
}

// No event step follows a goodbye, so it must not queue behind a message that still waits for its acknowledgement.

void CStunClient::SendUserQuitMsgToSrv() {
    const bool wasOnline = Status() == ONLINE_STATUS;
    if (!ApplyOrReport(TX_LOGOUT_EVENT, "CStunClient::SendUserQuitMsgToSrv") || !wasOnline) return;
    CMessageBuilder goodbye("UserQuit", {settings_->groupname, settings_->username});
    socket_->DropPendingFor(MyServer());
    SendToServerAddress(goodbye.Body(), FrameType::Reliable);
}

void CStunClient::SendUserQuitToPeers() {
    for (const auto& [name, member] : *myGroup_) {
        CMessageBuilder goodbye("UserQuit", {settings_->username});
        socket_->DropPendingFor(member->Address());
        SendTo(member->Address(), goodbye, FrameType::Reliable);
    }
}

}  // namespace velto
