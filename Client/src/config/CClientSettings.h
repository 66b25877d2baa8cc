#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "base/Ipv4.h"
#include "config/CConfigStore.h"
#include "platform/Registry.h"

namespace velto {

/// The settings of one client: read from a registry key when it is built, and written back when it is destroyed.
/// As in the registry, a key's case does not matter. Any thread may use the operations and read the members; only the
/// atomic members change after construction.
class CClientSettings final : public CConfigStore {
public:
    /// Invalid, with every member at its default, when the subkey is empty or cannot be opened.
    explicit CClientSettings(const std::string& subkey);
    ~CClientSettings() override;

    void Load() override;

    std::string GetGroupName() const { return groupname; }
    std::string GetUserName() const { return username; }

    /// The registration servers that the index server named last, each as "host:port;".
    std::string GetUserKey1() const;
    /// Saves at once. An empty text does nothing.
    void SetUserKey1(const std::string& servers);
    /// The address of the index server that answered last.
    std::string GetUserKey3() const;
    /// Saves at once. An empty text does nothing.
    void SetUserKey3(const std::string& address);

    /// Keeps 19 characters. An empty text does nothing.
    void SetRegServerIP(const std::string& address);
    std::string GetRegServerIP() const;
    /// Zero unless the text is a dotted address. Takes no lock.
    Ipv4 GetRegServerAddress() const { return Ipv4(regServerAddress_); }
    /// Keeps the low 16 bits, and saves them at once.
    void SetServerPort(int port);
    /// Takes no lock.
    std::uint16_t GetServerPort() const { return serverPort_; }

    /// The first free UDP port from 19800 + LocalPortOffset on; the search ends at 60000.
    std::uint16_t FindLocalPort();
    /// The local port and the addresses of all adapters but the virtual one, each followed by a comma.
    std::optional<std::string> GetLocalAddressList();
    /// The own address on the default gateway's subnet, and that gateway when asked for.
    std::string GetLocalAddressText(in_addr_t* gateway);
    /// 32 hexadecimal digits that stand for this machine.
    std::string GetDeviceFingerprint();

    /// Writes one value to the registry.
    void SaveSetting(const std::string& key, const std::string& value);
    void saveAllSetting();

    // Each of these is named after its key and starts at that key's default. Intervals are in milliseconds.
    int lifeValueCheckInterval = 10000;
    int maxLifeValue = 31536000;
    std::string groupname;
    std::string username;
    /// In its stored form, which opens the account as the password does. Never log it.
    std::string passwd;
    std::string vendor = "velto";
    std::string base_dir;
    int IndexSrvTimerOut = 5;
    int heartBeatTxInterval = 10000;
    int heartBeatToPeersTxInterval = 10000;
    int loginTimerout = 10000;
    int enable_encrypt = 0;
    int USE_DHCP_FORCE = 1;
    std::atomic<int> ShowDebugMsg = 0;
    int ForceForward = 0;
    /// Goes into the login's password field. Never log it.
    std::string IKeyValue;
    int EnableStaticIP = 0;
    std::string DeviceID = "zenet01";
    int EnableUPNPAutoPortMapping = 1;
    int EnableRouteAutoDetect = 1;
    int EnablePathAutoSelection = 1;
    int MappingPort = 0;
    std::string ServerVirtualIP;
    std::string GUILanguageCfgFile = "Language.ini";
    std::string GUILanguage = "Chinese";

    std::atomic<std::uint16_t> localPort = 0;
    std::string firstIndexHost;
    std::string secondIndexHost;
    /// Of both built-in hosts, and of the one in UserKey3.
    static constexpr std::uint16_t kIndexHostPort = 80;
    static constexpr unsigned kFirstLocalPort = 19800;
    std::string languageFilePath;

private:
    void LoadValues(const platform::RegistryKey& key);
    void ReadAccountSettings();
    void ReadNetworkSettings();
    void Read(const char* key, int& member) { member = GetInt(key, member); }
    void Read(const char* key, std::string& member) { member = GetString(key, member.c_str()); }

    std::string GetShifted(const char* key) const;
    void SetShifted(const char* key, std::string text);
    std::map<std::string, std::string> EntriesToSave();

    // Each gives 0, or -1 after telling the user. The key is the caller's, so that threads do not share one.
    static int open_registry(const std::string& subkey, platform::RegistryKey& key);
    static int close_registry(platform::RegistryKey& key);
    static int set_registry_value(const platform::RegistryKey& key, const std::string& name, const std::string& value);
    void SaveValues(const std::map<std::string, std::string>& values);

    /// What could not be read must not be overwritten by the default that took its place.
    bool valuesListed_ = false;
    std::set<std::string, KeyOrder> unreadKeys_{KeyOrder{.ignoreCase = true}};

    /// Guarded by the store's lock.
    std::string regServerIP_ = "0.0.0.0";
    std::atomic<in_addr_t> regServerAddress_ = 0;
    std::atomic<std::uint16_t> serverPort_ = 0;
};

/// The setting VirtualNICID of the client that was built last: what the virtual adapter's description contains.
std::string GetVirtualNicName();

/// Adds the amount to every byte, modulo 256.
std::string& ShiftStringBytes(std::string& text, int amount);

}  // namespace velto
