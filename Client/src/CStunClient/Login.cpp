// Logging in to the registration server, and keeping that login alive.

#include <algorithm>

#include "CStunClient/CStunClient.h"
#include "base/Address.h"
#include "base/CRunMonitorMem.h"
#include "base/Log.h"
#include "base/Text.h"
#include "config/ResultTables.h"
#include "config/UiText.h"
#include "hostnet/PortMapping.h"
#include "platform/Adapters.h"
#include "platform/Sockets.h"

namespace velto {
namespace {

/// Result codes that no other server would answer differently.
constexpr std::string_view kRefusalCodes[] = {"01", "02", "05", "11"};
constexpr std::size_t kLongestNotice = 1023;
/// Every third heartbeat is reliable, which is how a silent server is found out.
constexpr unsigned kReliableHeartbeatPeriod = 3;
constexpr unsigned kRefreshHeartbeatPeriod = 30;

std::atomic<bool> firstLogin = true;
std::atomic<unsigned> heartbeatCounter = 0;

void ShowLoginNotice(const std::string& headline, const LoginAnswer& answer) {
    // Codes from 50 on are the server's own business.
    const std::string_view code = answer.code;
    const std::string reason = code > "00" && code < "50" ? LoginResultText(answer.code) : "";
    std::string notice = Format("%s\n%s\n\n", headline.c_str(), reason.c_str());
    if (!IsNullOrEmpty(answer.freeText)) notice += Format("%s\n", answer.freeText);
    NotifyUser(GetUIText("Title_Message", "Message"), notice.substr(0, kLongestNotice));
}

const char* ArpErrorSuffix(platform::Error error) {
    constexpr std::pair<platform::Error, const char*> kSuffixes[] = {
        {platform::ERROR_GEN_FAILURE, " (ERROR_GEN_FAILURE)\n"},
        {platform::ERROR_BAD_NET_NAME, " (ERROR_GEN_FAILURE)\n"},
        {platform::ERROR_INVALID_PARAMETER, " (ERROR_INVALID_PARAMETER)\n"},
        {platform::ERROR_BUFFER_OVERFLOW, " (ERROR_BUFFER_OVERFLOW)\n"},
        {platform::ERROR_NOT_FOUND, " (ERROR_NOT_FOUND)\n"},
        {platform::ERROR_INVALID_USER_BUFFER, " (ERROR_INVALID_USER_BUFFER)\n"},
    };
    for (const auto& [known, suffix] : kSuffixes) {
        if (known == error) return suffix;
    }
    return "\n";
}

}  // namespace

void MarkFirstLogin() {
    firstLogin = true;
}

void CStunClient::SendLoginMsgToSrv() {
    if (!ApplyOrReport(TX_AUTH_EVENT, "CStunClient::SendLoginMsgToSrv")) return;
    routes_.ClearRunFlag();
    socket_->DropAllPending();

    const std::string lanId = GetLocalLanID();
    CMessageBuilder message(
        "Register", {settings_->groupname, settings_->username, settings_->passwd + settings_->IKeyValue,
                     firstLogin.exchange(false) ? "1" : "0", settings_->GetDeviceFingerprint(), settings_->GUILanguage,
                     kCoreVersion, lanId});
    LogDebug("Local LAN ID: %s\n", lanId.c_str());
    SendMsgToServer(message.Body(), FrameType::Reliable, Force::Yes);

    DeleteLoginTimer("CStunClient::SendLoginMsgToSrv");
    loginTimerId_ = timers_.AddTimer(
        std::chrono::milliseconds(settings_->loginTimerout), [this] { LoginTimeout(); }, TimerKind::OneShot);
    LogDebug("Now added login timer %d in function %s(line:%u) of file %s (current status:%d)\n", loginTimerId_,
             VELTO_HERE("CStunClient::SendLoginMsgToSrv"));
}

void CStunClient::DeleteLoginTimer(const Caller& caller) {
    if (loginTimerId_ <= 0) return;
    timers_.DeleteTimer(loginTimerId_);
    LogDebug("Now delete timer %d in function %s(line:%u) of file %s (current status:%d)\n", loginTimerId_,
             caller.function, caller.line, caller.file, Status());
    loginTimerId_ = 0;
}

void CStunClient::LoginTimeout() {
    loginTimerId_ = 0;
    LogAlways("Current status: %d\n", Status());
    // A login answer leaves this timer running, so a refusal here is the usual case.
    if (change_status(RX_AUTH_TIMEOUT_EVENT) != 0) {
        LogDebug("change_status failed in LoginTimeout");
        LogDebug("Current status: %d\n", Status());
        return;
    }
    LogAlways(
        "Received RX_AUTH_TIMEOUT_EVENT, calling change_status in function %s(line:%u) of file %s (current "
        "status:%d)\n",
        VELTO_HERE("CStunClient::LoginTimeout"));
    LogAlways("Login time out. Current server may be down!\n");
}

void CStunClient::AuthResult(const LoginAnswer& answer) {
    if (std::string_view(answer.result) == "Success") {
        if (ApplyOrReport(RX_AUTH_SUCC_EVENT, "CStunClient::AuthResult")) OnLoginSucceeded(answer);
    } else if (std::ranges::find(kRefusalCodes, answer.code) != std::end(kRefusalCodes)) {
        if (ApplyOrReport(RX_AUTH_FAIL_EVENT, "CStunClient::AuthResult")) OnLoginFailed(answer);
    } else {
        if (change_status(RX_AUTH_TRY_OTHER_EVENT) == 0) SetMyExtIPPort(answer.externalIp, answer.externalPort);
        LogDebug(
            "Received RX_AUTH_TRY_OTHER_EVENT, calling change_status in function %s(line:%u) of file %s (current "
            "status:%d)\n",
            VELTO_HERE("CStunClient::AuthResult"));
    }
}

void CStunClient::OnLoginSucceeded(const LoginAnswer& answer) {
    const bool sameAddress = std::exchange(virtualAddress_, answer.address) == answer.address;
    SetMyExtIPPort(answer.externalIp, answer.externalPort);
    regServerRecord_ = MyServer();
    heartbeatCounter = 0;
    TakeServiceLevel(answer);
    if (!std::exchange(loginNoticeShown_, true)) ShowLoginNotice(GetUIText("LoginSucc", "Login Success!"), answer);
    ResetIndexTries();

    ForgetAllMembers();
    ForgetWhatWasAsked();
    MapListenPortByUPnP();
    RunMonitor().Write(CRunMonitorMem::kLoggedIn);
    MyRegSrvID.clear();
    SendRequestPeerInfoByName(FrameType::Reliable);
    BringUpAdapter(sameAddress);

    if (answer.heartbeatInterval < 1) LogDebug("ERROR: The heartbeat interval server given to us is wrong!\n");
    if (DecimalValue(OrEmpty(answer.routingFlag)) != 0) StartRoutingTables();
    if (!IsNullOrEmpty(answer.ispIdentityCode)) {
        ISPIdentityCode = answer.ispIdentityCode;
        LogDebug("My ISPIdentityCode: %s\n", answer.ispIdentityCode);
    }
}

void CStunClient::OnLoginFailed(const LoginAnswer& answer) {
    SetMyExtIPPort(answer.externalIp, answer.externalPort);
    if (Verbose()) LogDebug("Login failed(%s,%s)!\n", LoginResultText(answer.code).c_str(), answer.code);
    ShowLoginNotice(GetUIText("LoginFailed", "Login failed!"), answer);
}

void CStunClient::TakeServiceLevel(const LoginAnswer& answer) {
    if (answer.rank != nullptr) MyRank = static_cast<std::uint8_t>(DecimalValue(answer.rank));
    if (answer.maxPacketRate != nullptr) {
        MyMaxPktRate = DecimalValue(answer.maxPacketRate);
        relayLevel_ = kRelayBucketBits;
    }
}

void CStunClient::BringUpAdapter(bool sameAddress) {
    if (!adapter_) {
        adapter_ = std::make_unique<CTapDevice>(events_.get(), *this);
    } else if (!sameAddress) {
        adapter_->Reopen(virtualAddress_);
    }
}

void CStunClient::StartRoutingTables() {
    std::string adapterName = GetVirtualNicName();
    UpperCaseString(adapterName);
    SetAdapterNameText(adapterName);
    routes_.EnableRoutingTables(
        this, {settings_->GetRegServerIP(), settings_->firstIndexHost, settings_->secondIndexHost, settings_->groupname,
               settings_->username, settings_->passwd});
}

void CStunClient::RouteRefreshTimer() {
    if (Status() == ONLINE_STATUS) routes_.ApplyAll();
}

void CStunClient::SetMyExtIPPort(const char* ip, const char* port) {
    if (IsNullOrEmpty(ip) || IsNullOrEmpty(port)) return;
    externalIp_ = ip;
    externalPort_ = PortValue(port);
}

void CStunClient::UpdateMyExtIPPort(const char* group, const char* user, const char* ip, const char* port) {
    if (!IsFromMyServer()) return;
    LogAlways("This is in CStunClient::UpdateMyExtIPPort\n");
    if (settings_->MappingPort != 0 || !IsMe(group, user)) return;
    SetMyExtIPPort(ip, port);
    // The members know us by the old address, so each is introduced again.
    ForgetAllMembers();
}

void CStunClient::SetMyRegSrvID(const char* group, const char* user, const char* id) {
    if (!IsMe(group, user) || !IsFromMyServer()) return;
    LogAlways("Setting MyRegSrvID\n");
    MyRegSrvID = id;
}

bool CStunClient::UsesPortMapping() const {
    return externalPort_ != 0 && settings_->EnableUPNPAutoPortMapping != 0;
}

void CStunClient::MapListenPortByUPnP() {
    if (!UsesPortMapping()) return;
    in_addr_t gateway = INADDR_NONE;
    const std::string localIp = settings_->GetLocalAddressText(&gateway);
    AddUPnPPortMapping("Tarnwell_" + localIp, localIp, externalPort_, LocalPort(), "UDP", gateway, portMapping_);
}

void CStunClient::SendHeartBeatMsg() {
    const std::chrono::seconds interval(settings_->heartBeatTxInterval / 1000);
    if (ApplyOrReport(TX_HEARTBEAT_EVENT, "CStunClient::SendHeartBeatMsg") && IsOlderThan(lastHeartbeat_, interval)) {
        if (Verbose()) LogDebug("Now Send heartbeat to TS Server\n");
        const unsigned number = ++heartbeatCounter;
        SendHeartBeat(number % kReliableHeartbeatPeriod == 0 ? FrameType::Reliable : FrameType::Unreliable,
                      number % kRefreshHeartbeatPeriod == 0);
    }
    KeepAlivePeers();
}

void CStunClient::SendRefreshHeartBeat() {
    if (change_status(TX_HEARTBEAT_EVENT) != 0) return;
    LogDebug("Now Send refresh heartbeat to TS Server\n");
    SendHeartBeat(FrameType::Reliable, /*refresh=*/true);
}

void CStunClient::SendHeartBeat(FrameType type, bool refresh) {
    CMessageBuilder message("HearBeat", {settings_->groupname, settings_->username, refresh ? "1" : "0"});
    if (SendMsgToServer(message.Body(), type) >= 0) lastHeartbeat_ = platform::Now();
}

void CStunClient::RefreshLocalListenPort() {
    LogAlways("Entering RefreshLocalListenPort\n");
    {
        const auto lock = Lock();
        // Another port would cut off every member that may still reach this one.
        const bool allLost = std::ranges::all_of(groups_, [](const auto& group) {
            return std::ranges::all_of(group.second,
                                       [](const auto& entry) { return entry.second->DirectReach == REACH_FAILED; });
        });
        if (allLost) {
            LogAlways("LocalListenPort refreshed\n");
            socket_->ReopenOnPort(++settings_->localPort);
        }
    }
    LogAlways("Exiting RefreshLocalListenPort\n");
}

std::string CStunClient::GetGatewayIP() {
    std::string gateway;
    for (const platform::AdapterInfo& adapter : platform::GetAdaptersInfo().value) {
        const auto first = std::ranges::find_if(adapter.gateways, [](in_addr_t address) { return address != 0; });
        if (first != adapter.gateways.end()) gateway = Ipv4(*first).Text();
    }
    return gateway;
}

/// The gateway's hardware address, by which the server tells the members of one LAN.
std::string CStunClient::GetLocalLanID() {
    if (const platform::Error error = platform::WSAStartup(); error != platform::NO_ERROR) {
        LogDebug("WSAStartup failed, error: %d\n", error);
        return {};
    }
    const std::string gateway = GetGatewayIP();
    if (gateway.empty()) {
        LogDebug("Failed in acquiring GW's IP\n");
        return {};
    }
    const auto mac = platform::SendARP(InetAddrOfString(gateway));
    if (!mac) {
        LogDebug("Error: SendArp failed with error: %d, GWIP: %s%s", mac.error, gateway.c_str(),
                 ArpErrorSuffix(mac.error));
        return {};
    }
    std::string id;
    for (const unsigned byte : mac.value) id += Format("%.2x", byte);
    return id;
}

}  // namespace velto
