#include "platform/TapDriver.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/linux/Netlink.h"

namespace platform {
namespace {

constexpr char kComponentId[] = "zenet01";
constexpr char kInterfaceStem[] = "velto";
// So that a full frame, encrypted and behind its headers, fits one packet of 1500 bytes.
constexpr std::uint32_t kMtu = 1380;

// IF_OPER_UP, whose header clashes with <net/if.h>.
constexpr std::uint8_t kOperational = 6;
constexpr std::chrono::seconds kCarrierWait{2};
constexpr std::chrono::milliseconds kCarrierPollInterval{5};

Error Control(Handle device, unsigned long request, void* argument) {
    return ioctl(device, request, argument) == 0 ? NO_ERROR : ErrorFromErrno(errno);
}

/// Members exchange IPv4 only; router solicitations and the like would just be read and dropped.
void SwitchOffIPv6(const std::string& interface) {
    std::ofstream("/proc/sys/net/ipv6/conf/" + interface + "/disable_ipv6") << 1;
}

Error DescribeAndSwitchOn(int index) {
    ifinfomsg link{};
    link.ifi_index = index;
    link.ifi_flags = link.ifi_change = IFF_UP;
    const std::string_view alias = kVirtualAdapterName;
    netlink::Request request(RTM_SETLINK, 0, link);
    return request.Put(IFLA_MTU, kMtu).PutBytes(IFLA_IFALIAS, alias.data(), alias.size()).Send();
}

bool IsOnButNotOperational(int index) {
    ifinfomsg question{};
    question.ifi_index = index;
    bool pending = false;
    netlink::Ask(RTM_GETLINK, 0, question, [&](const ifinfomsg& link, const netlink::Attributes& attributes) {
        pending = (link.ifi_flags & IFF_UP) != 0 && attributes.Get<std::uint8_t>(IFLA_OPERSTATE) != kOperational;
    });
    return pending;
}

/// The kernel acts on a new carrier up to a second late, and drops all that the host sends until then. Recent
/// kernels catch up at once when they are asked about that one link, though not when all links are listed.
void WaitUntilOperational(int index) {
    const auto deadline = std::chrono::steady_clock::now() + kCarrierWait;
    while (IsOnButNotOperational(index) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kCarrierPollInterval);
    }
}

}  // namespace

TapDriver::TapDriver() : instanceId_(kInterfaceStem) {
    device_ = Descriptor(open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!device_) driverError_ = errno == ENOENT || errno == ENODEV ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno);
    interfaceError_ = device_ ? MakeInterface() : driverError_;
}

Error TapDriver::MakeInterface() {
    // The kernel picks the first free number, so that clients starting at once never meet.
    ifreq interface {};
    (instanceId_ + "%d").copy(interface.ifr_name, IFNAMSIZ - 1);
    interface.ifr_flags = IFF_TAP | IFF_NO_PI;
    if (const Error error = Control(device_.Get(), TUNSETIFF, &interface)) return error;
    instanceId_ = interface.ifr_name;
    index_ = static_cast<int>(if_nametoindex(interface.ifr_name));

    SwitchOffIPv6(instanceId_);
    SetMediaStatus(device_.Get(), false);
    return DescribeAndSwitchOn(index_);
}

Result<std::vector<AdapterClassEntry>> TapDriver::EnumAdapterClass() const {
    if (driverError_ == ERROR_FILE_NOT_FOUND) return {};
    if (driverError_ != NO_ERROR) return {driverError_, {}};
    return {NO_ERROR, {{kComponentId, instanceId_}}};
}

std::vector<NetworkConnection> TapDriver::EnumConnections() const {
    if (driverError_ != NO_ERROR) return {};
    return {{kVirtualAdapterName, instanceId_}};
}

Result<int> TapDriver::GetAdapterIndex(std::string_view name) const {
    if (name != R"(\DEVICE\TCPIP_)" + instanceId_) return {ERROR_NOT_FOUND};
    return {interfaceError_, index_};
}

Error TapDriver::SetStaticAddress(std::string_view connectionName, const AdapterAddress& address) const {
    if (connectionName != kVirtualAdapterName) return ERROR_NOT_FOUND;
    return interfaceError_ != NO_ERROR ? interfaceError_ : AddIPAddress(address, index_).error;
}

Result<Handle> TapDriver::CreateFile(std::string_view path) {
    if (path != R"(\\.\Global\)" + instanceId_ + ".tap") return {ERROR_FILE_NOT_FOUND, kInvalidHandle};
    if (interfaceError_ != NO_ERROR) return {interfaceError_, kInvalidHandle};
    if (!device_) return {ERROR_ACCESS_DENIED, kInvalidHandle};
    return {NO_ERROR, device_.Release()};
}

Result<std::uint32_t> TapDriver::GetMtu() const {
    const auto row = GetIfEntry(index_);
    return {row.error, row.value.mtu};
}

Error TapDriver::SetMediaStatus(Handle device, bool connected) {
    int carrier = connected ? 1 : 0;
    if (const Error error = Control(device, TUNSETCARRIER, &carrier)) return error;
    connected_ = connected;
    if (connected) WaitUntilOperational(index_);
    return NO_ERROR;
}

Error TapDriver::ConfigDhcpMasq(const DhcpMasquerade& lease) {
    if (lease.server == lease.address.address) return ERROR_INVALID_PARAMETER;
    lease_ = lease;
    return NO_ERROR;
}

Error TapDriver::IpRenewAddress(const IP_ADAPTER_INDEX_MAP& adapter) const {
    if (adapter.index != index_) return ERROR_NOT_SUPPORTED;
    if (!lease_ || !connected_ || GetIfEntry(index_).value.adminStatus != AdminStatus::Up) return ERROR_GEN_FAILURE;
    return AddIPAddress(lease_->address, index_).error;
}

bool CancelIo(Handle device) {
    return fcntl(device, F_GETFD) != -1;
}

}  // namespace platform
