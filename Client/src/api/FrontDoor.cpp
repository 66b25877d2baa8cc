#include "api/FrontDoor.h"

#include "base/CRunMonitorMem.h"
#include "base/ProcessWide.h"
#include "base/UiCallback.h"
#include "config/CMD5.h"
#include "config/RegistryValues.h"
#include "config/UiText.h"
#include "platform/Adapters.h"
#include "ui/Popup.h"

namespace velto {
namespace {

constexpr auto kPollPeriod = 100ms;
constexpr auto kAddressRoundPause = 2000ms;
constexpr int kAddressRounds = 30;
/// Begins a password that is already in its stored form.
constexpr char kStoredFormMark = '\x01';
constexpr std::size_t kLongestStoredForm = 255;

/// A key of the language file's section OTHER, and its built-in text in GBK.
struct InputText {
    std::string Read() const { return ReadLanguageString("OTHER", key, builtIn); }

    const char* key;
    const char* builtIn;
};

// 组名中不能包含空格！
constexpr InputText kSpaceInGroup{"GroupInValidChar",
                                  "\xD7\xE9\xC3\xFB\xD6\xD0\xB2\xBB\xC4\xDC\xB0\xFC\xBA\xAC\xBF\xD5\xB8\xF1\xA3\xA1"};
// 用户名中不能包含空格！
constexpr InputText kSpaceInUser{
    "UserInValidChar", "\xD3\xC3\xBB\xA7\xC3\xFB\xD6\xD0\xB2\xBB\xC4\xDC\xB0\xFC\xBA\xAC\xBF\xD5\xB8\xF1\xA3\xA1"};
// 密码中不能包含空格！
constexpr InputText kSpaceInPassword{
    "PasswdInValidChar", "\xC3\xDC\xC2\xEB\xD6\xD0\xB2\xBB\xC4\xDC\xB0\xFC\xBA\xAC\xBF\xD5\xB8\xF1\xA3\xA1"};
// 请输入组名！
constexpr InputText kNoGroup{"InputGroup", "\xC7\xEB\xCA\xE4\xC8\xEB\xD7\xE9\xC3\xFB\xA3\xA1"};
// 请输入用户名！
constexpr InputText kNoUser{"InputUserame", "\xC7\xEB\xCA\xE4\xC8\xEB\xD3\xC3\xBB\xA7\xC3\xFB\xA3\xA1"};
// 请输入密码！
constexpr InputText kNoPassword{"InputPassword", "\xC7\xEB\xCA\xE4\xC8\xEB\xC3\xDC\xC2\xEB\xA3\xA1"};
// 提示
constexpr InputText kPrompt{"Prompt", "\xCC\xE1\xCA\xBE"};

std::atomic<int> rememberedDebugLevel = 0;

/// The password of the last login. Only its digest is kept.
class StoredPassword {
public:
    std::string Get() {
        const std::lock_guard lock(mutex_);
        return form_;
    }

    std::string Store(const std::string& password) {
        const std::lock_guard lock(mutex_);
        form_ = password.starts_with(kStoredFormMark) ? password.substr(0, kLongestStoredForm)
                                                      : kStoredFormMark + Md5Hex(password);
        return form_;
    }

private:
    std::mutex mutex_;
    std::string form_;
};

/// The first thing that is wrong with the input, or null. No byte of a multi-byte character looks like a space.
const InputText* FindInputFault(std::string_view group, std::string_view user, std::string_view password) {
    const auto hasSpace = [](std::string_view text) { return text.find(' ') != std::string_view::npos; };
    if (hasSpace(group)) return &kSpaceInGroup;
    if (hasSpace(user)) return &kSpaceInUser;
    if (hasSpace(password)) return &kSpaceInPassword;
    if (group.empty()) return &kNoGroup;
    if (user.empty()) return &kNoUser;
    if (password.empty()) return &kNoPassword;
    return nullptr;
}

/// The client reads its login from the registry, like every other setting.
std::unique_ptr<CStunClient> MakeClient(const LoginRequest& request, const std::string& storedPassword) {
    WriteRegString("groupname", request.group);
    WriteRegString("username", request.user);
    WriteRegString("passwd", storedPassword);
    MarkFirstLogin();
    SetUIMessageCallback(request.callback);

    auto client = std::make_unique<CStunClient>(GetRegistryPath());
    if (const int level = rememberedDebugLevel; level != 0) client->SetDebugLevel(level);
    return client;
}

enum class Defaults { LeaveToClient, Write };

ClientLoan LogIn(const LoginRequest& request, Defaults defaults) {
    // A login ends the client whose code has called the callback.
    if (InsideFrontEndCall()) return {};
    SetRegistryPath(ReadLoginRegistryPath());
    auto& stored = ProcessWide<StoredPassword>();
    const std::string password = request.password != nullptr ? request.password : stored.Get();
    if (request.group == nullptr || request.user == nullptr || (request.password == nullptr && password.empty()))
        return {};

    RunMonitor().Write(0);
    if (defaults == Defaults::Write) {
        SetUIMessageCallback(request.callback);
        InitDefaultSettings();
    }
    if (const InputText* fault = FindInputFault(request.group, request.user, password)) {
        ShowPopupMessage(kPrompt.Read(), fault->Read());
        return {};
    }
    const std::string storedForm = stored.Store(password);
    return Clients().ReplaceCurrent([&] { return MakeClient(request, storedForm); });
}

bool WaitUntilOnline(const CStunClient& client) {
    while (!client.IsStopping()) {
        const ClientStatus status = client.Status();
        platform::Sleep(kPollPeriod);
        if (status == ONLINE_STATUS) return true;
        if (status == LOGINFAIL_STATUS || status == KICKEDOUT_STATUS) return false;
    }
    return false;
}

}  // namespace

ClientLoan StartLogin(const LoginRequest& request) {
    return LogIn(request, Defaults::LeaveToClient);
}

bool LogInAndWait(const LoginRequest& request) {
    const ClientLoan client = LogIn(request, Defaults::Write);
    return client && WaitUntilOnline(*client) && WaitForVirtualIP(*client);
}

void RememberDebugLevel(int level) {
    rememberedDebugLevel = level;
    if (const ClientLoan client = Clients().BorrowCurrent()) client->SetDebugLevel(level);
}

std::optional<std::string> GetAdapterIPList() {
    const auto adapters = platform::GetAdaptersInfo();
    if (!adapters) return std::nullopt;
    std::string list;
    for (const platform::AdapterInfo& adapter : adapters.value) {
        for (const platform::AdapterAddress& entry : adapter.addresses) {
            if (entry.address != 0) list += Ipv4(entry.address).Text() + ',';
        }
    }
    return list;
}

bool WaitForVirtualIP(CStunClient& client) {
    const std::string address = client.CopyVirtualIP();
    if (address.empty()) return false;
    const std::string wholeEntry = ',' + address + ',';
    for (int round = 0; round < kAddressRounds && !client.IsStopping(); ++round) {
        const std::string list = GetAdapterIPList().value_or("");
        if (list.empty()) return false;
        if ((',' + list).find(wholeEntry) != std::string::npos) return true;
        for (auto paused = 0ms; paused < kAddressRoundPause && !client.IsStopping(); paused += kPollPeriod) {
            platform::Sleep(kPollPeriod);
        }
    }
    return false;
}

}  // namespace velto
