#include <arpa/inet.h>

#include "ConfigFixture.h"
#include "base/Log.h"
#include "config/CClientSettings.h"
#include "platform/Adapters.h"
#include "platform/Descriptor.h"

namespace velto {
namespace {

using Settings = test::ConfigFixture;
using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

platform::Descriptor OccupyPort(std::uint16_t port) {
    platform::Descriptor udp(socket(AF_INET, SOCK_DGRAM, 0));
    const int on = 1;
    setsockopt(udp.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in any{AF_INET, htons(port), {}, {}};
    EXPECT_EQ(bind(udp.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    return udp;
}

TEST_F(Settings, AFirstRunLeavesEveryDefaultThatIsNotEmpty) {
    {
        const CClientSettings settings(kSubkey);
        EXPECT_FALSE(settings.IsInvalid());
        EXPECT_EQ(settings.firstIndexHost, VELTO_INDEX_HOST_1);
        EXPECT_EQ(settings.secondIndexHost, VELTO_INDEX_HOST_2);
        EXPECT_EQ(settings.languageFilePath, test::ProgramFolder().string() + "//Language.ini");
    }
    EXPECT_EQ(StoredValues(),
              "DeviceID=zenet01\nEnablePathAutoSelection=1\nEnableRouteAutoDetect=1\nEnableStaticIP=0\n"
              "EnableUPNPAutoPortMapping=1\nForceForward=0\nGUILanguage=Chinese\nGUILanguageCfgFile=Language.ini\n"
              "IndexSrvTimerOut=5\nLocalPortOffset=0\nMappingPort=0\nUSE_DHCP_FORCE=1\nVirtualNICID=Velto\n"
              "enable_encrypt=0\nheartBeatToPeersTxInterval=10000\nheartBeatTxInterval=10000\n"
              "lifeValueCheckInterval=10000\nloginTimerout=10000\nmaxLifeValue=31536000\nvendor=velto\n");
    EXPECT_THAT(test::ReadLog(), HasSubstr("EnableStaticIP: 0\nEnableUPNPAutoPortMapping: 1\nEnableRouteAutoDetect: 1\n"
                                           "EnablePathAutoSelection: 1\nServerVirIP: \n"));
    EXPECT_THAT(TakeNotices(), IsEmpty());
}

TEST_F(Settings, StoredValuesWinWhateverTheCaseOfTheirNames) {
    Store("GroupName", "team");
    Store("VENDOR", "acme");
    Store("forceforward", " 1x");
    Store("username ", "ann");
    Store("passwd", "\1stored");
    Store("DeviceID", "");
    test::WriteFile(KeyFolder() / "GUILanguage", "");
    Store("VirtualNICID", "Other");
    Store("showdebugmsg", "1");
    Store("rempasswd", "true");
    {
        const CClientSettings settings(kSubkey);
        EXPECT_EQ(settings.GetGroupName(), "team");
        EXPECT_EQ(settings.GetUserName(), "ann");
        EXPECT_EQ(settings.vendor, "acme");
        EXPECT_EQ(settings.ForceForward, 1);
        EXPECT_EQ(settings.passwd, "\1stored");
        EXPECT_EQ(settings.DeviceID, "");
        EXPECT_EQ(settings.GUILanguage, "Chinese");
        EXPECT_EQ(settings.ShowDebugMsg, 1);
        EXPECT_EQ(GetVirtualNicName(), "Other");
        Store("showdebugmsg", "0");
        Store("rempasswd", "false");
    }
    EXPECT_THAT(StoredValues(), AllOf(HasSubstr("VENDOR=acme\n"), Not(HasSubstr("vendor=")), HasSubstr("DeviceID=\n"),
                                      HasSubstr("showdebugmsg=0\n"), HasSubstr("rempasswd=false\n")));
}

TEST_F(Settings, AnOverLongValueIsSkippedAloneAndLeftAsStored) {
    const std::string overLong(1024, 'x');
    Store("DEVICEID", overLong);
    Store("IKeyValue", std::string(1023, 'k'));
    Store("vendor", "acme");
    {
        const CClientSettings settings(kSubkey);
        EXPECT_EQ(settings.DeviceID, "zenet01");
        EXPECT_EQ(settings.IKeyValue.size(), 1023U);
        EXPECT_EQ(settings.vendor, "acme");
    }
    EXPECT_EQ(Stored("DEVICEID"), overLong + "\n");
    EXPECT_EQ(Stored("vendor"), "acme\n");
    EXPECT_EQ(Stored("loginTimerout"), "10000\n");
}

TEST_F(Settings, AKeyThatCouldNotBeOpenedIsNotOverwrittenWithDefaultsLater) {
    test::WriteFile(KeyFolder(), "a file in the key's place");
    {
        const CClientSettings settings(kSubkey);
        EXPECT_TRUE(settings.IsInvalid());
        EXPECT_EQ(settings.vendor, "velto");
        EXPECT_THAT(TakeNotices(), ElementsAre("Error|Unable to open registryNo such path."));
        remove(KeyFolder());
        Store("vendor", "acme");
    }
    EXPECT_EQ(StoredValues(), "vendor=acme\n");
}

TEST_F(Settings, AnEmptySubkeyTouchesNothing) {
    EXPECT_TRUE(CClientSettings("").IsInvalid());
    EXPECT_TRUE(is_empty(test::StateFolder()));
    EXPECT_THAT(TakeNotices(), IsEmpty());
}

TEST_F(Settings, FailedSavesAreReportedOneByOneWithoutTheSecrets) {
    SwitchDebugLog(true);
    Store("PassWd", "\1hidden-password");
    Store("IKeyValue", "hidden-key");
    {
        const CClientSettings settings(kSubkey);
        test::Shell("mount -t tmpfs -o ro none " + KeyFolder().string());
    }
    EXPECT_THAT(TakeNotices(), Contains("Error|Unable to save setting vendor:Permission denied."));
    EXPECT_THAT(test::ReadLog(), AllOf(HasSubstr("Save IKeyValue: to registry failed!\n"),
                                       HasSubstr("Save PassWd: to registry failed!\n"),
                                       HasSubstr("Save vendor:velto to registry failed!\n"), Not(HasSubstr("hidden"))));
}

TEST_F(Settings, ServersAreSavedAtOnceAndComeBackInTheNextClient) {
    const std::string servers = "reg-1.velto.test:9000;10.0.0.9:80;\t";
    CClientSettings settings(kSubkey);
    settings.SetUserKey1(servers);
    settings.SetUserKey1("");
    settings.SetUserKey3("1.2.3.4");
    settings.SetServerPort(65536 + 9000);
    EXPECT_EQ(settings.GetServerPort(), 9000);
    EXPECT_EQ(Stored("UserKey2"), "9000\n");
    EXPECT_EQ(Stored("UserKey3"), "2/3/4/5\n");

    const CClientSettings next(kSubkey);
    EXPECT_EQ(next.GetUserKey1(), servers);
    EXPECT_EQ(next.GetUserKey3(), "1.2.3.4");
    EXPECT_EQ(next.GetServerPort(), 0);
    EXPECT_EQ(next.GetRegServerIP(), "0.0.0.0");
}

TEST_F(Settings, TheServerAddressFollowsItsText) {
    CClientSettings settings(kSubkey);
    settings.SetRegServerIP("10.0.0.9");
    settings.SetRegServerIP("");
    EXPECT_EQ(settings.GetRegServerAddress().Value(), inet_addr("10.0.0.9"));
    settings.SetRegServerIP("9-a-name-of-25-characters");
    EXPECT_EQ(settings.GetRegServerIP(), "9-a-name-of-25-char");
    EXPECT_TRUE(settings.GetRegServerAddress().IsZero());
}

TEST_F(Settings, TheLocalPortIsTheFirstFreeOneUpTo60000) {
    const platform::Descriptor occupied[] = {OccupyPort(19800), OccupyPort(19801), OccupyPort(59999), OccupyPort(60000),
                                             OccupyPort(60005)};
    const std::pair<const char*, int> cases[] = {{"0", 19802},     {"-800", 19000}, {"40199", 60000},
                                                 {"40205", 60005}, {"45736", 0},    {"2147483647", 19799}};
    for (const auto& [offset, port] : cases) {
        Store("LocalPortOffset", offset);
        EXPECT_EQ(CClientSettings(kSubkey).localPort, port) << offset;
    }
    OccupyPort(19802);
}

TEST_F(Settings, LocalAddressesComeFromTheHostsAdapters) {
    CClientSettings settings(kSubkey);
    in_addr_t gateway = 0;
    EXPECT_EQ(settings.GetLocalAddressList(), "19800,");
    EXPECT_EQ(settings.GetLocalAddressText(nullptr), "255.255.255.255");

    test::Shell(
        "ip link add lan type veth peer name bare && ip link set lan up && ip link set bare up && "
        "ip addr add 10.0.0.5/8 dev lan && ip addr add 192.168.1.5/24 dev lan && "
        "ip tuntap add tap mode tap && ip addr add 172.16.0.2/24 dev tap && ip link set tap up alias '" +
        std::string(platform::kVirtualAdapterName) + "'");
    EXPECT_EQ(settings.GetLocalAddressList(), "19800,10.0.0.5,192.168.1.5,");
    EXPECT_EQ(settings.GetLocalAddressText(&gateway), "10.0.0.5");
    EXPECT_EQ(gateway, INADDR_NONE);

    test::Shell("ip route add default via 192.168.1.1");
    EXPECT_EQ(settings.GetLocalAddressText(&gateway), "192.168.1.5");
    EXPECT_EQ(gateway, inet_addr("192.168.1.1"));
}

}  // namespace
}  // namespace velto
