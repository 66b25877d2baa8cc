#include "config/CClientSettings.h"

#include <ace/SOCK_Dgram.h>

#include "BuildConfig.h"
#include "base/Endpoint.h"
#include "base/Log.h"
#include "base/ProcessWide.h"
#include "base/Text.h"
#include "config/CMD5.h"
#include "config/DeviceIdentity.h"
#include "config/LocalAddresses.h"
#include "config/RegistryValues.h"
#include "config/UiText.h"

namespace velto {
namespace {

constexpr std::uint16_t kLastSearchedPort = 60000;
constexpr std::size_t kLongestValue = 1023;
constexpr std::size_t kLongestServerAddress = 19;
constexpr char kDefaultVirtualNicName[] = "Velto";
/// Stored values depend on it. It keeps host names, addresses and their separators printable.
constexpr int kUserKeyShift = 1;

struct VirtualNicName {
    std::mutex mutex;
    std::string text = kDefaultVirtualNicName;
};

void SetVirtualNicName(std::string text) {
    auto& name = ProcessWide<VirtualNicName>();
    const std::lock_guard lock(name.mutex);
    name.text = std::move(text);
}

std::string Unscrambled(std::string host) {
    return ShiftStringBytes(host, -kIndexHostShift);
}

bool IsSecret(const std::string& key) {
    return EqualIgnoringCase(key, "passwd") || EqualIgnoringCase(key, "IKeyValue");
}

bool IsUdpPortFree(std::uint16_t port) {
    ACE_SOCK_Dgram probe;
    const bool opened = probe.open(MakeEndpoint(Ipv4(), port), AF_INET) == 0;
    probe.close();
    return opened;
}

}  // namespace

CClientSettings::CClientSettings(const std::string& subkey) : CConfigStore(subkey, KeyOrder{.ignoreCase = true}) {
    if (subkey.empty()) return;
    Load();
    localPort = FindLocalPort();
    Read("lifeValueCheckInterval", lifeValueCheckInterval);
    Read("maxLifeValue", maxLifeValue);
    ReadAccountSettings();
    languageFilePath = GetLanguageFilePath();
    firstIndexHost = Unscrambled(kScrambledIndexHost1);
    secondIndexHost = Unscrambled(kScrambledIndexHost2);
    ReadNetworkSettings();

    LogAlways("EnableStaticIP: %d\n", EnableStaticIP);
    LogAlways("EnableUPNPAutoPortMapping: %d\n", EnableUPNPAutoPortMapping);
    LogAlways("EnableRouteAutoDetect: %d\n", EnableRouteAutoDetect);
    LogAlways("EnablePathAutoSelection: %d\n", EnablePathAutoSelection);
    LogAlways("ServerVirIP: %s\n", ServerVirtualIP.c_str());

    Read("GUILanguageCfgFile", GUILanguageCfgFile);
    Read("GUILanguage", GUILanguage);
}

CClientSettings::~CClientSettings() {
    saveAllSetting();
}

void CClientSettings::ReadAccountSettings() {
    GetString("UserKey1", "");
    Read("groupname", groupname);
    Read("username", username);
    Read("passwd", passwd);
    Read("vendor", vendor);
    Read("base_dir", base_dir);
}

void CClientSettings::ReadNetworkSettings() {
    GetString("UserKey3", "");
    Read("IndexSrvTimerOut", IndexSrvTimerOut);
    Read("heartBeatTxInterval", heartBeatTxInterval);
    Read("heartBeatToPeersTxInterval", heartBeatToPeersTxInterval);
    Read("loginTimerout", loginTimerout);
    Read("enable_encrypt", enable_encrypt);
    Read("USE_DHCP_FORCE", USE_DHCP_FORCE);
    ShowDebugMsg = GetInt("ShowDebugMsg", ShowDebugMsg);
    Read("ForceForward", ForceForward);
    Read("IKeyValue", IKeyValue);
    Read("EnableStaticIP", EnableStaticIP);
    Read("DeviceID", DeviceID);
    SetVirtualNicName(GetString("VirtualNICID", kDefaultVirtualNicName));
    Read("EnableUPNPAutoPortMapping", EnableUPNPAutoPortMapping);
    Read("EnableRouteAutoDetect", EnableRouteAutoDetect);
    Read("EnablePathAutoSelection", EnablePathAutoSelection);
    Read("MappingPort", MappingPort);
    Read("ServerVirtualIP", ServerVirtualIP);
}

void CClientSettings::Load() {
    if (path_.empty()) return;
    platform::RegistryKey key;
    if (open_registry(path_, key) != 0) {
        invalid_ = true;
        return;
    }
    LoadValues(key);
    close_registry(key);
}

void CClientSettings::LoadValues(const platform::RegistryKey& key) {
    auto names = platform::RegEnumValue(key);
    valuesListed_ = static_cast<bool>(names);
    for (std::string& name : names.value) {
        auto value = platform::RegQueryValueEx(key, name, kLongestValue);
        if (value) {
            SetEntry(TrimRight(name.data()), std::move(value.value));
        } else if (value.error != platform::ERROR_FILE_NOT_FOUND) {
            unreadKeys_.insert(name);
        }
    }
}

std::string CClientSettings::GetUserKey1() const {
    return GetShifted("UserKey1");
}

void CClientSettings::SetUserKey1(const std::string& servers) {
    if (servers != GetUserKey1()) SetShifted("UserKey1", servers);
}

std::string CClientSettings::GetUserKey3() const {
    return GetShifted("UserKey3");
}

void CClientSettings::SetUserKey3(const std::string& address) {
    SetShifted("UserKey3", address);
}

std::string CClientSettings::GetShifted(const char* key) const {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(key);
    std::string text = found != entries_.end() ? found->second : "";
    return ShiftStringBytes(text, -kUserKeyShift);
}

void CClientSettings::SetShifted(const char* key, std::string text) {
    if (text.empty()) return;
    SetEntry(key, ShiftStringBytes(text, kUserKeyShift));
    SaveSetting(key, text);
}

void CClientSettings::SetRegServerIP(const std::string& address) {
    if (address.empty()) return;
    const std::lock_guard lock(mutex_);
    regServerIP_ = address.substr(0, kLongestServerAddress);
    regServerAddress_ = Ipv4::Parse(regServerIP_).value_or(Ipv4()).Value();
}

std::string CClientSettings::GetRegServerIP() const {
    const std::lock_guard lock(mutex_);
    return regServerIP_;
}

void CClientSettings::SetServerPort(int port) {
    const auto lowBits = static_cast<std::uint16_t>(port);
    serverPort_ = lowBits;
    SetEntry("UserKey2", std::to_string(lowBits));
    SaveSetting("UserKey2", std::to_string(lowBits));
}

std::uint16_t CClientSettings::FindLocalPort() {
    auto port = static_cast<std::uint16_t>(kFirstLocalPort + GetInt("LocalPortOffset", 0));
    while (port < kLastSearchedPort && !IsUdpPortFree(port)) ++port;
    return port;
}

std::optional<std::string> CClientSettings::GetLocalAddressList() {
    const auto addresses = ReadPhysicalAddresses(GetVirtualNicName());
    if (!addresses) return std::nullopt;
    std::string list = std::to_string(localPort) + ",";
    for (const platform::AdapterAddress& own : *addresses) list += Ipv4(own.address).Text() + ",";
    return list;
}

std::string CClientSettings::GetLocalAddressText(in_addr_t* gateway) {
    return Ipv4(GetLocalAddressAndGateway(gateway)).Text();
}

std::string CClientSettings::GetDeviceFingerprint() {
    return Md5Hex(GetMachineFingerprint());
}

void CClientSettings::SaveSetting(const std::string& key, const std::string& value) {
    SaveValues({{key, value}});
}

void CClientSettings::saveAllSetting() {
    SaveValues(EntriesToSave());
}

std::map<std::string, std::string> CClientSettings::EntriesToSave() {
    const std::lock_guard lock(mutex_);
    entries_.erase("ShowDebugMsg");
    entries_.erase("rempasswd");
    std::map<std::string, std::string> values;
    for (const auto& [key, value] : entries_) {
        if (valuesListed_ && !unreadKeys_.contains(key) && !value.empty()) values.emplace(key, value);
    }
    return values;
}

void CClientSettings::SaveValues(const std::map<std::string, std::string>& values) {
    if (path_.empty()) return;
    platform::RegistryKey key;
    if (open_registry(path_, key) != 0) {
        LogAlways("open_registry failed in saveAllSetting!\n");
        return;
    }
    for (const auto& [name, value] : values) {
        if (set_registry_value(key, name, value) != 0) {
            LogAlways("Save %s:%s to registry failed!\n", name.c_str(), IsSecret(name) ? "" : value.c_str());
        }
    }
    close_registry(key);
}

int CClientSettings::open_registry(const std::string& subkey, platform::RegistryKey& key) {
    auto opened = platform::RegCreateKeyEx(subkey);
    if (!opened) {
        NotifyRegistryOpenError(opened.error);
        return -1;
    }
    key = std::move(opened.value);
    LogDebug(key.created ? "Created new registry entry...\n" : "Opened existing registry entry...\n");
    return 0;
}

int CClientSettings::close_registry(platform::RegistryKey& key) {
    if (const platform::Error error = platform::RegCloseKey(key)) {
        NotifyRegistryError(GetUIText("ErrorMsgCloseRegFail", "Unable to close registry"), error);
        return -1;
    }
    LogDebug("Closed registry entry...\n");
    return 0;
}

int CClientSettings::set_registry_value(const platform::RegistryKey& key, const std::string& name,
                                        const std::string& value) {
    if (name.empty() || value.empty()) return -1;
    if (const platform::Error error = platform::RegSetValueEx(key, name, value)) {
        const std::string reason = GetUIText("ErrorMsgSaveSettingFail", "Unable to save setting");
        NotifyRegistryError(Format("%s %s:", reason.c_str(), name.c_str()), error);
        return -1;
    }
    return 0;
}

std::string GetVirtualNicName() {
    auto& name = ProcessWide<VirtualNicName>();
    const std::lock_guard lock(name.mutex);
    return name.text;
}

std::string& ShiftStringBytes(std::string& text, int amount) {
    for (char& byte : text) byte = static_cast<char>(byte + amount % 256);
    return text;
}

}  // namespace velto
