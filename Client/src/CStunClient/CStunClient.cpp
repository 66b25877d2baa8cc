#include "CStunClient/CStunClient.h"

#include "CStunClient/CMessageDispatcher.h"
#include "base/Log.h"
#include "base/WinEventHandler.h"
#include "config/UiText.h"
#include "hostnet/PortMapping.h"

namespace velto {
namespace {

constexpr auto kCacheDumpPeriod = 5000ms;
constexpr auto kPathTestPeriod = 1000ms;
constexpr auto kRouteRefreshPeriod = 60000ms;
constexpr auto kHeartbeatCheckPeriod = 5000ms;

}  // namespace

CStunClient::CStunClient(const std::string& registryPath)
    : CStunBase(registryPath),
      dataHeader_("STUN;000000000;D;" + settings_->username + ';'),
      relayHeader_("DataMsg;" + settings_->groupname + ';' + settings_->username + ';') {
    // The index thread that is started below waits here until the client is whole.
    const auto lock = Lock();
    Init();
    LoadUITextStore(settings_->languageFilePath);
    events_ = std::make_unique<WinEventHandler>();
    dispatcher_ = std::make_unique<CMessageDispatcher>(*this);
    socket_ = std::make_unique<CMessageSock>(LocalPort(), *events_, *dispatcher_, *this);
    StartPeriodicTimers();

    LogDebug("Server address is empty, so change status to ServerQuit to contact Index server!\n");
    change_status(RX_AUTH_NO_SVRADDR_EVENT);
    LogDebug(
        "Received RX_AUTH_NO_SVRADDR_EVENT, calling change_status in function %s(line:%u) of file %s (current "
        "status:%d)\n",
        VELTO_HERE("CStunClient::CStunClient"));
}

void CStunClient::Init() {
    ResetGroup(settings_->groupname);
    myGroup_ = &groups_.at(settings_->groupname);
}

void CStunClient::StartPeriodicTimers() {
    const auto every = [this](std::chrono::milliseconds period, void (CStunClient::*operation)()) {
        timers_.AddTimer(period, std::bind_front(operation, this), TimerKind::Periodic);
    };
    every(kCacheDumpPeriod, &CStunClient::DumpLocalCache);
    if (settings_->ForceForward == 0) every(kPathTestPeriod, &CStunClient::PathTestTimer);
    every(kRouteRefreshPeriod, &CStunClient::RouteRefreshTimer);
    every(kHeartbeatCheckPeriod, &CStunClient::SendHeartBeatMsg);
}

CStunClient::~CStunClient() {
    // The index and routing threads take the lock, so it is never held while they are waited for.
    LogDebug("Enter CStunClient::~CStunClient\n");
    LeaveTheNetwork();
    if (UsesPortMapping()) DeleteUPnPPortMapping(externalPort_, "UDP", portMapping_);
    indexClient_.reset();
    RemoveGroup(settings_->groupname);
    routes_.JoinThread();
    routes_.Clear();

    socket_.reset();
    dispatcher_.reset();
    adapter_.reset();
    events_.reset();
    DropUITextStore();
    ResetPathTestTable();
    LogDebug("Out CStunClient::~CStunClient\n");
    DestroyStatusSemaphore();
}

void CStunClient::LeaveTheNetwork() {
    const auto lock = Lock();
    if (Status() == ONLINE_STATUS) {
        SendUserQuitMsgToSrv();
        SendUserQuitToPeers();
    }
    // First the flag, so that the routing thread cannot redirect the default route again once it is back.
    routes_.ClearRunFlag();
    RestoreDefaultRoute();
}

std::string CStunClient::CopyVirtualIP() {
    const auto lock = Lock();
    return virtualAddress_.IPText();
}

void CStunClient::OnAdapterOpenFailed() {
    change_status(NIC_OPEN_FAIL_EVENT);
    RequestStop();
}

bool CStunClient::IsMe(std::string_view group, std::string_view user) const {
    return group == settings_->groupname && user == settings_->username;
}

}  // namespace velto
