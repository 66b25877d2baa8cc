#include "config/RegistryValues.h"

#include <mutex>
#include <utility>

#include "base/Log.h"
#include "base/ProcessWide.h"
#include "base/UiCallback.h"
#include "config/UiText.h"
#include "platform/Registry.h"

namespace velto {
namespace {

constexpr std::size_t kLongestPath = 1023;
constexpr std::size_t kLongestValue = 511;
constexpr std::size_t kLongestNotice = 1023;

constexpr std::pair<const char*, const char*> kLoginDefaults[] = {
    {"GUILanguage", "Chinese"},
    {"GUILanguageCfgFile", "Language.ini"},
    {"heartBeatTxInterval", "10000"},
    {"IndexSrvTimerOut", "5"},
    {"lifeValueCheckInterval", "10000"},
    {"loginTimerout", "10000"},
    {"maxLifeValue", "31536000"},
    {"ShowDebugMsg", "0"},
    {"USE_DHCP_FORCE", "1"},
    {"base_dir", ".\\"},
    {"enable_encrypt", "0"},
    {"EnableStaticIP", "0"},
    {"vendor", "0"},
};

struct RegistryPath {
    std::mutex mutex;
    std::string text;
};

struct FirstLoginRegistryPath {
    const std::string text = ReadLoginRegistryPath();
};

enum class Missing { Create, Skip };

void WriteValue(const std::string& path, const std::string& name, const std::string& value, Missing missing) {
    const auto key = missing == Missing::Create ? platform::RegCreateKeyEx(path) : platform::RegOpenKeyEx(path);
    if (key) platform::RegSetValueEx(key.value, name, value);
}

platform::Result<std::string> ReadValue(const std::string& path, const std::string& name) {
    const auto key = platform::RegOpenKeyEx(path);
    if (!key) return {key.error};
    return platform::RegQueryValueEx(key.value, name, kLongestValue);
}

std::string QueryOrLog(const platform::RegistryKey& key, const std::string& name) {
    auto value = platform::RegQueryValueEx(key, name);
    if (value) return std::move(value.value);
    const std::string reason = platform::FormatMessage(value.error);
    if (value.error == platform::ERROR_FILE_NOT_FOUND) {
        LogDebug("Unable to load setting: %s\n", reason.c_str());
    } else {
        LogDebug("Unable to load setting %s: %s\n", name.c_str(), reason.c_str());
    }
    return {};
}

}  // namespace

void SetRegistryPath(const std::string& path) {
    auto& current = ProcessWide<RegistryPath>();
    const std::lock_guard lock(current.mutex);
    current.text = path.substr(0, kLongestPath);
}

std::string GetRegistryPath() {
    auto& current = ProcessWide<RegistryPath>();
    const std::lock_guard lock(current.mutex);
    return current.text;
}

std::string ReadLoginRegistryPath() {
    return ReadLanguageString("KERNEL", "StunClientReg", "Software\\zeNet\\StunClient");
}

void InitDefaultSettings() {
    for (const auto& [name, value] : kLoginDefaults) {
        if (!ReadRegValue(name)) WriteRegDefault(value, name);
    }
    WriteRegDefault("true", "rempasswd");
}

void WriteRegDefault(const std::string& value, const std::string& name) {
    // Before the first login there is no key, and the client's own defaults apply.
    if (!value.empty() && !name.empty()) WriteValue(ReadLoginRegistryPath(), name, value, Missing::Skip);
}

std::optional<std::string> ReadRegValue(const std::string& name) {
    auto value = ReadValue(ProcessWide<FirstLoginRegistryPath>().text, name);
    if (!value && value.error != platform::ERROR_MORE_DATA) return std::nullopt;
    return std::move(value.value);
}

void WriteRegString(const std::string& name, const std::string& value) {
    WriteValue(GetRegistryPath(), name, value, Missing::Create);
}

std::optional<std::string> ReadRegString(const std::string& name, std::size_t length) {
    const auto value = ReadValue(GetRegistryPath(), name);
    if (!value || length == 0) return std::nullopt;
    return value.value.substr(0, length - 1);
}

std::string LoadRegistrySetting(const std::string& subkey, const std::string& name) {
    if (subkey.empty()) return {};
    auto key = platform::RegCreateKeyEx(subkey);
    if (!key) {
        NotifyRegistryOpenError(key.error);
        return {};
    }
    std::string value = QueryOrLog(key.value, name);
    if (const platform::Error error = platform::RegCloseKey(key.value)) {
        NotifyUser("Error", "Unable to close registry" + platform::FormatMessage(error));
    }
    return value;
}

void NotifyRegistryError(const std::string& text, platform::Error error) {
    NotifyError((text + platform::FormatMessage(error)).substr(0, kLongestNotice));
}

void NotifyRegistryOpenError(platform::Error error) {
    NotifyRegistryError(GetUIText("ErrorMsgOpenRegFail", "Unable to open registry"), error);
}

}  // namespace velto
