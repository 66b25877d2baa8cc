// The functions of velto.h, which documents them.

#include <cstdlib>

#include "api/CClientTable.h"
#include "api/CMemberSocket.h"
#include "api/FrontDoor.h"
#include "base/CRunMonitorMem.h"
#include "base/Contain.h"
#include "base/Log.h"
#include "base/Text.h"
#include "base/UiCallback.h"
#include "config/CMD5.h"
#include "config/RegistryValues.h"
#include "hostnet/PortMapping.h"
#include "velto/velto.h"

using namespace velto;

namespace {

constexpr std::size_t kLongestHashedText = 127;

/// The work's result, or the given one when it throws.
template <class Work>
int ResultOr(int onException, Work work) {
    int result = onException;
    Contain([&] { result = work(); });
    return result;
}

void CopyText(char* buffer, std::string_view text) {
    buffer[text.copy(buffer, text.size())] = '\0';
}

/// The buffer's size when the text fits, else the size that it needs.
int HandOut(const std::string& text, char* buffer, int size) {
    if (std::ssize(text) >= size) return static_cast<int>(text.size()) + 1;
    CopyText(buffer, text);
    return size;
}

std::string DescribeMember(const StunNode& member) {
    return Format("%s;%s;%s:%u;%s;%d;%d;%s;", member.UserName.c_str(), member.Internal.Text().c_str(),
                  member.External.Text().c_str(), member.ExternalPort, member.CurrPathID.c_str(), member.DirectReach,
                  member.SameLan, member.Version.c_str());
}

}  // namespace

int CreateInstance(const char* registryPath, void** client, UIMessageCallback callback) {
    return ResultOr(0, [&] {
        if (InsideFrontEndCall()) return 0;
        SetUIMessageCallback(callback);
        if (registryPath == nullptr || client == nullptr) return 0;
        RunMonitor().Write(0);
        Clients().Release(std::exchange(*client, nullptr));
        SetRegistryPath(registryPath);
        *client = Clients().Add(std::make_unique<CStunClient>(registryPath));
        return 1;
    });
}

int ReleaseInstance(void** client) {
    return ResultOr(0, [&] {
        return client != nullptr && !InsideFrontEndCall() && Clients().Release(std::exchange(*client, nullptr));
    });
}

int RunStunClientEventOnce(void* client) {
    return ResultOr(0, [&] {
        const ClientLoan loan = Clients().Borrow(client);
        if (!loan || InsideFrontEndCall()) return 0;
        loan->RunEventOnce();
        return 1;
    });
}

int GetStunClientStatus(void* client) {
    return ResultOr(0, [&] {
        const ClientLoan loan = Clients().Borrow(client);
        return loan ? loan->Status() : OFFLINE_STATUS;
    });
}

int GetStunClientIPAndNetmask(void* client, char* buffer, int size) {
    return ResultOr(0, [&] {
        const ClientLoan loan = Clients().Borrow(client);
        if (!loan || buffer == nullptr || size <= 0) return 0;
        CopyText(buffer, loan->CopyVirtualIP().substr(0, size - 1));
        return 1;
    });
}

int VPNLogIn(const char* group, const char* user, const char* password, UIMessageCallback callback) {
    return ResultOr(0, [&] { return LogInAndWait({group, user, password, callback}); });
}

int LogInVPN(const char* group, const char* user, const char* password, void** client, UIMessageCallback callback) {
    return ResultOr(0, [&] {
        const ClientLoan started = StartLogin({group, user, password, callback});
        if (started && client != nullptr) *client = started.get();
        return started != nullptr;
    });
}

int VPNLogOut() {
    return LogOutVPN(nullptr);
}

int LogOutVPN(const unsigned int* timeoutMs) {
    Contain([&] { Clients().LogOut(timeoutMs != nullptr ? CClientTable::Patience(*timeoutMs) : std::nullopt); });
    return 1;
}

int GetVPNStatus(int waitMs) {
    return ResultOr(0, [&]() -> int {
        if (const ClientLoan waitedOn = Clients().BorrowCurrent(); waitedOn && waitMs > 0) {
            waitedOn->WaitStatusChange(std::chrono::milliseconds(waitMs));
        }
        // A logout may have ended the wait.
        const ClientLoan client = Clients().BorrowCurrent();
        if (!client) return OFFLINE_STATUS;
        const ClientStatus status = client->Status();
        const bool hasNoServer = status == OFFLINE_STATUS || status == SVRQUIT_STATUS;
        if (hasNoServer && client->IsContactingIndexServer()) return VELTO_FINDING_SERVER;
        return status;
    });
}

int GetVPNRunFlag() {
    static std::atomic<std::uint32_t> lastSeen = 0;
    return ResultOr(0, [] {
        const std::uint32_t counter = RunMonitor().Read();
        if (lastSeen.exchange(counter) != counter) return 1;
        LogAlways("The greak loop paused\n");
        return 0;
    });
}

int GetAllMemInfo(char* buffer, int size) {
    return ResultOr(-1, [&] {
        const ClientLoan client = Clients().BorrowCurrent();
        ConnectedMembers members;
        if (!client || buffer == nullptr || size <= 0 || client->GetConnectedMembers(&members) == 0) return -1;
        std::string text;
        for (const auto& [virtualIp, name] : members) text.append(name).append(";").append(virtualIp).append(";");
        return HandOut(text, buffer, size);
    });
}

int GetConnectedMemsInfo(char* buffer, int size) {
    return ResultOr(-1, [&] {
        const ClientLoan client = Clients().BorrowCurrent();
        if (!client || buffer == nullptr || size <= 0) return -1;
        std::string text;
        for (const auto& [name, member] : client->CopyConnectedMembers()) text += DescribeMember(member);
        return text.empty() ? 0 : HandOut(text, buffer, size);
    });
}

int CreateVeltoSocket(CVeltoSocket** socket, int port) {
    return ResultOr(0, [&] {
        auto opened = socket != nullptr ? CMemberSocket::Open(port) : nullptr;
        if (!opened) return 0;
        *socket = opened.release();
        return 1;
    });
}

void SetVPNDebugLevel(int level) {
    Contain([&] { RememberDebugLevel(level); });
}

int GetCoreVersion(char* buffer) {
    if (buffer == nullptr) return 0;
    CopyText(buffer, kCoreVersion);
    return 1;
}

int GetPopStatus(int* status) {
    if (status == nullptr) return 0;
    *status = 1;
    return 1;
}

int GetEncryptPair(const char* seed, const char* key, char* nonce, char* digest) {
    return ResultOr(0, [&] {
        if (seed == nullptr || key == nullptr || nonce == nullptr || digest == nullptr) return 0;
        const auto hash = [](const std::string& text) { return Md5Hex(text.substr(0, kLongestHashedText)); };
        const std::string made = hash(Format("%s%d", seed, std::rand())) + std::to_string(platform::Now().sec());
        CopyText(digest, hash(made + key));
        CopyText(nonce, made);
        return 1;
    });
}

void SetFirstLoginFlag() {
    MarkFirstLogin();
}

int GetLocalListenPort(const char* registryPath, int* serverPort, int* listenPort) {
    Contain([&] {
        if (IsNullOrEmpty(registryPath) || serverPort == nullptr || listenPort == nullptr) return;
        *serverPort = DecimalValue(LoadRegistrySetting(registryPath, "UserKey2"));
        const ClientLoan client = Clients().BorrowCurrent();
        *listenPort = client ? client->LocalPort() : CClientSettings::kFirstLocalPort;
    });
    return 0;
}

int GetUPNPPortMapping(UPNPMappingResult* result) {
    return ResultOr(0, [&] { return QueryUPnPPortMappings(result, "udp"); });
}
