// the kernel's IP stack --- velto0 --- CTapDevice --- the test, as client and as member 10.20.0.9

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <linux/capability.h>
#include <sys/syscall.h>

#include <future>

#include "base/Log.h"
#include "base/Time.h"
#include "base/UiCallback.h"
#include "base/WinEventHandler.h"
#include "hostnet/CTapDevice.h"
#include "hostnet/Win32ErrorText.h"
#include "support/Sandbox.h"
#include "support/VirtualClock.h"

namespace velto {
namespace {

using namespace std::string_literals;
using test::Shell;
using testing::ContainsRegex;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

struct Owner final : ITapOwner {
    explicit Owner(const char* ip, const char* mask = "255.255.0.0") : address(ip, mask) {}

    const IPAndNetmask& VirtualAddress() const override { return address; }
    const std::string& AdapterId() const override { return adapterId; }
    bool UsesStaticAddress() const override { return isStatic; }
    void ProcessTapFrame(CBiDirectionString& frame) override { frames.emplace_back(frame.View()); }
    void OnAdapterOpenFailed() override { ++failures; }

    IPAndNetmask address;
    std::string adapterId = "zenet01";
    bool isStatic = false;
    std::vector<std::string> frames;
    int failures = 0;
};

/// Lets a test look at the adapter in the pauses of its opening.
struct WatchingClock : test::VirtualClock {
    void Sleep(std::chrono::milliseconds duration) override { onSleep(duration); }
    std::function<void(std::chrono::milliseconds)> onSleep = [](auto) {};
};

struct WatchedFrame : CPacketBuffer {
    explicit WatchedFrame(int& count) : alive(++count) { push_back("frame"); }
    ~WatchedFrame() override { --alive; }
    int& alive;
};

/// Takes the right to make adapters from this thread while it lives.
class WithoutNetworkRights {
public:
    WithoutNetworkRights() { Toggle(); }
    ~WithoutNetworkRights() { Toggle(); }

private:
    static void Toggle() {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct rights[2]{};
        syscall(SYS_capget, &header, rights);
        rights[0].effective ^= 1U << CAP_NET_ADMIN;
        EXPECT_EQ(syscall(SYS_capset, &header, rights), 0);
    }
};

/// One line for each virtual adapter: its name and addresses.
std::vector<std::string> VirtualAdapters() {
    std::vector<std::string> lines;
    for (const auto& adapter : platform::GetAdaptersInfo().value) {
        if (adapter.description.find("Velto") == std::string::npos) continue;
        std::string& line = lines.emplace_back(adapter.name);
        for (const auto& [ip, mask] : adapter.addresses) line += " " + Ipv4(ip).Text() + "/" + Ipv4(mask).Text();
    }
    return lines;
}

std::unique_ptr<CPacketBuffer> Frame(const std::string& bytes) {
    auto frame = std::make_unique<CPacketBuffer>();
    frame->push_back(bytes);
    return frame;
}

class TapDevice : public testing::Test {
protected:
    void SetUp() override {
        SwitchDebugLog(true);
        logStart_ = test::ReadLog().size();
    }
    void TearDown() override { EXPECT_THAT(VirtualAdapters(), IsEmpty()); }

    std::string Log() const { return test::ReadLog().substr(logStart_); }

    /// Asks the host for its MAC in a frame sent to the synthetic one, which it hears only when that is its own.
    /// It is asked once and without delay: an open adapter must lose no frame.
    void ExpectHostAnswers(CTapDevice& device, Owner& owner, const char* hostAddress) {
        const in_addr_t value = inet_addr(hostAddress);
        const std::string hostIp(reinterpret_cast<const char*>(&value), 4);
        const std::string hostMac = "\0\0"s + hostIp;
        const std::string memberIp = "\x0a\x14\x00\x09"s;
        const std::string memberMac = "\0\0"s + memberIp;
        const std::string arp = "\x08\x06\x00\x01\x08\x00\x06\x04\x00"s;

        owner.frames.clear();
        device.WriteFrame(Frame(hostMac + memberMac + arp + '\1' + memberMac + memberIp + hostMac + hostIp));
        test::Eventually([&] {
            events_.WaitAndDispatch(lock_, 10ms);
            return !owner.frames.empty();
        });
        EXPECT_THAT(owner.frames,
                    ElementsAre(memberMac + hostMac + arp + '\2' + hostMac + hostIp + memberMac + memberIp));
    }

    WatchingClock clock_;
    WinEventHandler events_;
    std::recursive_mutex lock_;

private:
    std::size_t logStart_ = 0;
};

TEST_F(TapDevice, DhcpModeRestartsTheAdapterAndTakesTheLease) {
    std::vector<std::chrono::milliseconds> sleeps;
    clock_.onSleep = [&](auto duration) {
        sleeps.push_back(duration);
        EXPECT_THAT(Shell("ip link show velto0"), HasSubstr("<BROADCAST,MULTICAST>"));
        EXPECT_THAT(VirtualAdapters(), ElementsAre("velto0"));
        Shell("ip neigh add 10.20.0.77 lladdr 2:0:0:0:0:1 dev velto0");
    };
    Owner owner("10.20.30.40");
    testing::internal::CaptureStdout();
    CTapDevice device(&events_, owner);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "TAP-WIN32 device [Velto Network Adaptor] opened: \\\\.\\Global\\velto0.tap\n");

    EXPECT_THAT(sleeps, ElementsAre(1000ms));
    EXPECT_THAT(VirtualAdapters(), ElementsAre("velto0 10.20.30.40/255.255.0.0"));
    EXPECT_THAT(Shell("ip addr show velto0"), AllOf(HasSubstr("mtu 1380"), Not(HasSubstr("inet6"))));
    EXPECT_EQ(Shell("ip neigh show dev velto0"), "");
    const auto key = test::StateFolder() / "registry/system/currentcontrolset/services/tcpip/parameters/interfaces";
    EXPECT_EQ(test::ReadFile(key / "velto0/DhcpIPAddress"), "10.20.30.40\n");
    EXPECT_EQ(test::ReadFile(key / "velto0/DhcpSubnetMask"), "255.255.0.0\n");
    EXPECT_EQ(test::ReadFile(key / "velto0/DhcpServer"), "10.20.254.40\n");
    EXPECT_THAT(Log(), ContainsRegex("MTU=1380.*DhcpIPAddress.*DhcpSubnetMask.*DhcpServer.*Successful ARP Flush"
                                     ".*dhcp_renew 2.*renewal succeeded"));
    ExpectHostAnswers(device, owner, "10.20.30.40");
}

TEST_F(TapDevice, FallbackReplacesOldAddressesWhenTheLeaseIsRefused) {
    std::vector<std::chrono::milliseconds> sleeps;
    clock_.onSleep = [&](auto duration) {
        sleeps.push_back(duration);
        if (duration == 2000ms) Shell("ip addr add 169.254.1.1/16 dev velto0");
    };
    Owner owner("10.20.254.40");  // The address that its own DHCP server would have.
    {
        CTapDevice device(&events_, owner);
        EXPECT_THAT(sleeps, ElementsAre(1000ms, 2000ms));
        EXPECT_THAT(VirtualAdapters(), ElementsAre("velto0 10.20.254.40/255.255.0.0"));
        EXPECT_THAT(Log(), ContainsRegex("CONFIG_DHCP_MASQ mode.*Failed to renew.*Succeeded in adding a temporary"));
        ExpectHostAnswers(device, owner, "10.20.254.40");

        // With the address gone, every attempt to delete it shows in the log.
        Shell("ip addr flush dev velto0");
        EXPECT_EQ(device.Reopen({"10.20.30.41", "255.255.128.0"}), 0);
        EXPECT_THAT(VirtualAdapters(), ElementsAre("velto0 10.20.30.41/255.255.128.0"));
        ExpectHostAnswers(device, owner, "10.20.30.41");
    }
    EXPECT_THAT(Log(), HasSubstr("Warning: DeleteIPAddress"));
    EXPECT_THAT(Log(), Not(ContainsRegex("Warning: .*Warning: ")));
}

TEST_F(TapDevice, StaticModeSetsTheAddressAtEveryOpenWithoutAPause) {
    std::vector<std::chrono::milliseconds> sleeps;
    clock_.onSleep = [&](auto duration) { sleeps.push_back(duration); };
    Owner owner("10.20.30.40");
    owner.isStatic = true;
    CTapDevice device(&events_, owner);
    ExpectHostAnswers(device, owner, "10.20.30.40");
    EXPECT_THAT(VirtualAdapters(), ElementsAre("velto0 10.20.30.40/255.255.0.0"));

    EXPECT_EQ(device.Reopen({"10.20.1.2", "255.0.0.0"}), 0);
    ExpectHostAnswers(device, owner, "10.20.1.2");
    EXPECT_THAT(VirtualAdapters(), ElementsAre("velto0 10.20.1.2/255.0.0.0"));
    EXPECT_THAT(sleeps, IsEmpty());
    EXPECT_THAT(Log(), Not(HasSubstr("hcp")));
}

TEST_F(TapDevice, AnAddressThatCannotBeSetLeavesTheDeviceOpenAndConnected) {
    const struct {
        bool isStatic;
        const char *ip, *mask, *logged;
    } cases[] = {
        {true, "10.20.30.40", "255.255.0.0 word", "not a dotted IPv4 address"},
        {true, "10.20.30.256", "255.255.0.0", "not a dotted IPv4 address"},
        {false, "10.20.30.40", "255.0.255.0", "ERROR: AddIPAddress 10.20.30.40/255.0.255.0 failed on interface velto0"},
        {false, "nonsense", "255.255.0.0", "ERROR: AddIPAddress nonsense/255.255.0.0 failed"},
    };
    for (const auto& [isStatic, ip, mask, logged] : cases) {
        SCOPED_TRACE(ip + "/"s + mask);
        const std::size_t logStart = Log().size();
        CTapAdapter adapter;
        EXPECT_EQ(adapter.Open({ip, mask}, "zenet01", isStatic), 0);
        EXPECT_THAT(VirtualAdapters(), ElementsAre("velto0"));
        EXPECT_THAT(Shell("ip link show velto0"), HasSubstr("UP,LOWER_UP"));
        EXPECT_THAT(Log().substr(logStart), HasSubstr(logged));
        EXPECT_NE(fcntl(adapter.GetHandle(), F_GETFL) & O_NONBLOCK, 0);
        EXPECT_EQ(fcntl(adapter.GetHandle(), F_GETFD), FD_CLOEXEC);
    }
}

TEST_F(TapDevice, AFailedOpenTellsTheUserAndTheOwnerAndKeepsNoFrames) {
    static std::vector<std::string> notices;
    SetUIMessageCallback([](const char* title, const char* text) { notices.push_back(title + ": "s + text); });
    const auto expectFailure = [&](const char* adapterId) {
        notices.clear();
        Owner owner("10.20.30.40");
        owner.adapterId = adapterId;
        owner.isStatic = true;
        CTapDevice device(&events_, owner);
        EXPECT_THAT(notices, ElementsAre("Error: Can not open virtual NIC card!"));
        EXPECT_EQ(owner.failures, 1);
        EXPECT_THAT(VirtualAdapters(), IsEmpty());
        int alive = 0;
        device.WriteFrame(std::make_unique<WatchedFrame>(alive));
        EXPECT_EQ(alive, 0);
    };

    expectFailure("ZENET01");
    EXPECT_THAT(Log(), Not(HasSubstr("CreateFile failed")));
    const WithoutNetworkRights unprivileged;
    expectFailure("zenet01");
    EXPECT_THAT(Log(), HasSubstr("CreateFile failed on TAP device"));
    SetUIMessageCallback(nullptr);
}

TEST_F(TapDevice, QueueKeepsItsOrderAndIsReleasedByAFailedReopen) {
    int alive = 0;
    Owner owner("10.20.30.40");
    CTapDevice device(nullptr, owner);
    device.WriteFrame(nullptr);
    for (const char* bytes : {"", "one", "two"}) device.WriteFrame(Frame(bytes));
    EXPECT_EQ(device.NextFrameToWrite()->View(), "one");
    EXPECT_EQ(device.NextFrameToWrite()->View(), "two");
    EXPECT_EQ(device.NextFrameToWrite(), nullptr);

    device.WriteFrame(std::make_unique<WatchedFrame>(alive));
    {
        const WithoutNetworkRights unprivileged;
        EXPECT_EQ(device.Reopen({"10.20.30.41", "255.255.0.0"}), -1);
    }
    device.WriteFrame(std::make_unique<WatchedFrame>(alive));
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(owner.failures, 0);

    EXPECT_EQ(device.Reopen({"10.20.30.42", "255.255.0.0"}), 0);
    device.WriteFrame(Frame("three"));
    EXPECT_NE(device.NextFrameToWrite(), nullptr);
}

TEST_F(TapDevice, ClientsThatOpenAtOnceEachAddressAndCloseTheirOwnAdapter) {
    const auto open = [](const char* ip, bool isStatic) {
        return std::async(std::launch::async, [=] {
            auto adapter = std::make_unique<CTapAdapter>();
            EXPECT_EQ(adapter->Open({ip, "255.255.0.0"}, "zenet01", isStatic), 0);
            return adapter;
        });
    };
    std::array openings{open("10.1.0.1", true), open("10.2.0.1", false), open("10.3.254.1", false)};
    const std::array adapters{openings[0].get(), openings[1].get(), openings[2].get()};
    const auto only = [](const std::string& ip) { return testing::MatchesRegex("velto[012] " + ip + "/255.255.0.0"); };

    EXPECT_THAT(VirtualAdapters(), UnorderedElementsAre(only("10.1.0.1"), only("10.2.0.1"), only("10.3.254.1")));
    adapters[1]->Close();
    EXPECT_THAT(VirtualAdapters(), UnorderedElementsAre(only("10.1.0.1"), only("10.3.254.1")));
}

TEST(Win32ErrorText, PrefersTheFixedTextThenTheSystems) {
    EXPECT_EQ(Win32ErrorText(10013), "Permission denied (WSAEACCES)");
    EXPECT_EQ(Win32ErrorText(5), platform::FormatMessage(5));
    EXPECT_EQ(Win32ErrorText(999999), "[Unknown Win32 Error]");
}

}  // namespace
}  // namespace velto
