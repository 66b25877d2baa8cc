#pragma once

#include <gmock/gmock.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "base/Log.h"
#include "hostnet/CRouteManager.h"
#include "platform/Adapters.h"
#include "support/Sandbox.h"

namespace velto::test {

/// A host with eth0 at 192.168.1.2/24, its default route there, and the virtual adapter tap0 at 10.77.0.1/24.
class RoutedHost : public testing::Test {
protected:
    static constexpr char kHostsDefault[] = "default via 192.168.1.1 dev eth0 proto dhcp src 192.168.1.2 metric 100";

    RoutedHost() {
        AddAdapter("eth0", "192.168.1.2/24");
        AddAdapter("tap0", "10.77.0.1/24");
        Shell(std::string("ip link set tap0 alias '") + platform::kVirtualAdapterName + "'");
        Shell(std::string("ip route add ") + kHostsDefault);
        SetResolverFile("");
        SetAdapterNameText("VELTO");
        SwitchDebugLog(true);
    }
    ~RoutedHost() override {
        Shell("umount /etc/resolv.conf; for name in eth0 tap0; do ip link delete $name || true; done");
        WriteFile(ProgramFolder() / "STUN.LOG", "");
    }

    static void AddAdapter(const std::string& name, const std::string& address) {
        Shell("n=" + name + "; ip link add name $n up type veth peer name $n-far && ip link set $n-far up && " +
              "ip address add " + address + " dev $n");
    }

    static void SetResolverFile(const std::string& text) {
        WriteFile("/run/resolv.conf", text);
        Shell(
            "mountpoint -q /etc/resolv.conf && cmp -s /run/resolv.conf /etc/resolv.conf || "
            "mount --bind /run/resolv.conf /etc/resolv.conf");
    }

    static std::string Routes() { return Shell("ip -details route"); }

    /// The next hop that the kernel takes for an address, or "direct" or "none".
    static std::string Via(const std::string& address) {
        const std::string answer = Shell("ip route get " + address + " || true");
        if (!answer.starts_with(address) && !answer.starts_with("local")) return "none";
        const auto via = answer.find(" via ");
        return via == std::string::npos ? "direct" : answer.substr(via + 5, answer.find(' ', via + 5) - via - 5);
    }
};

/// Takes a capability from this thread, and from those that it starts, for a while.
class WithoutRight {
public:
    explicit WithoutRight(int capability) {
        syscall(SYS_capget, &header_, before_.data());
        auto less = before_;
        less[0].effective &= ~(1U << capability);
        EXPECT_EQ(syscall(SYS_capset, &header_, less.data()), 0);
    }
    ~WithoutRight() { syscall(SYS_capset, &header_, before_.data()); }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, 2> before_{};
};

inline Ipv4 Ip(const char* text) {
    return Ipv4::Parse(text).value();
}

class FakeClient : public IRouteOwner {
public:
    virtual ~FakeClient() = default;

    void InjectIpPacket(CBiDirectionString* packet, Ipv4 gateway) override {
        ++lockRequests;
        const std::lock_guard guard(lock);
        if (onPacket) onPacket(std::string(packet->View()), gateway);
    }
    std::string CopyVirtualIP() override {
        ++lockRequests;
        const std::lock_guard guard(lock);
        return "10.77.0.1";
    }
    bool ChoosesGateways() const override { return choosesGateways; }
    void ForEachMember(const std::function<void(const MemberAddresses&)>& visit) override {
        if (beforeWalk) beforeWalk();
        const std::lock_guard guard(lock);
        for (const MemberAddresses& member : members) visit(member);
    }

    std::recursive_mutex lock;
    std::atomic<int> lockRequests{0};
    bool choosesGateways = false;
    std::vector<MemberAddresses> members;
    std::function<void(std::string packet, Ipv4 gateway)> onPacket;
    std::function<void()> beforeWalk;
};

}  // namespace velto::test
