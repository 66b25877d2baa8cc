#include "platform/Registry.h"

#include "ConfigFixture.h"
#include "base/Log.h"
#include "config/CClientSettings.h"
#include "config/RegistryValues.h"
#include "support/ChildProcess.h"

namespace velto {
namespace {

using Registry = test::ConfigFixture;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

TEST_F(Registry, AValueIsAPrivateFileOfItsTextAndOneNewline) {
    const std::filesystem::path home = test::StateFolder() / "not/yet/there";
    setenv("VELTO_HOME", home.c_str(), 1);
    const auto key = platform::RegCreateKeyEx("Software\\zeNet");
    ASSERT_TRUE(key);
    EXPECT_TRUE(key.value.created);
    EXPECT_FALSE(platform::RegCreateKeyEx("SOFTWARE\\ZENET\\").value.created);
    EXPECT_EQ(platform::RegOpenKeyEx("Software\\Other").error, platform::ERROR_FILE_NOT_FOUND);

    for (const std::string text : {"", "\1 two\nlines\n", "plain"}) {
        ASSERT_EQ(platform::RegSetValueEx(key.value, text.empty() ? "MixedCase" : "mixedcase", text), 0U);
        EXPECT_EQ(test::ReadFile(home / "registry/software/zenet/MixedCase"), text + "\n");
        EXPECT_EQ(platform::RegQueryValueEx(key.value, "MIXEDCASE").value, text);
    }
    EXPECT_EQ(test::Shell("find $VELTO_HOME -printf '%m %P\\n'"),
              "700 \n700 registry\n700 registry/software\n700 registry/software/zenet\n"
              "600 registry/software/zenet/MixedCase\n");
}

TEST_F(Registry, OnlyOrdinaryFilesAreValues) {
    test::WriteFile(KeyFolder() / "bare", "no newline");
    test::WriteFile(KeyFolder() / "binary", std::string("7\0\0\0", 4));
    Store(".bare.swp", "an editor's");
    Store("subkey/value", "1");
    test::Shell("mkfifo " + (KeyFolder() / "pipe").string());

    const auto key = platform::RegOpenKeyEx(kSubkey);
    EXPECT_THAT(platform::RegEnumValue(key.value).value, ElementsAre("bare", "binary"));
    EXPECT_EQ(platform::RegQueryValueEx(key.value, "bare").value, "no newline");
    EXPECT_EQ(platform::RegQueryValueEx(key.value, "binary").value, "7");
    EXPECT_FALSE(platform::RegQueryValueEx(key.value, "pipe"));
}

TEST_F(Registry, AValueIsWholeWhileItIsRewrittenAndAfterItsWritersAreKilled) {
    const std::string texts[] = {std::string(60'000, 'a'), std::string(50'000, 'b')};
    Store("value", texts[0]);
    const auto rewrite = [&] {
        const auto key = platform::RegOpenKeyEx(kSubkey);
        for (std::size_t turn = 0; platform::RegSetValueEx(key.value, "value", texts[turn % 2]) == 0;) ++turn;
        return 1;
    };
    int broken = 0;
    const auto holds = [&](const std::string& wanted) {
        const std::string content = Stored("value");
        broken += content != texts[0] + "\n" && content != texts[1] + "\n";
        return content == wanted + "\n";
    };

    for (int round = 0; round < 30; ++round) {
        {
            const test::ChildProcess one(rewrite);
            const test::ChildProcess other(rewrite);
            ASSERT_TRUE(test::Eventually([&] { return holds(texts[1]); }));
            ASSERT_TRUE(test::Eventually([&] { return holds(texts[0]); }));
        }
        holds(texts[0]);
        ASSERT_EQ(broken, 0);
    }
    EXPECT_EQ(platform::RegSetValueEx(platform::RegOpenKeyEx(kSubkey).value, "value", "last"), 0U);
    EXPECT_EQ(StoredValues(), "value=last\n");
}

TEST_F(Registry, NoPathOrNameReachesOutsideItsFolder) {
    test::WriteFile(test::StateFolder() / "outside/secret", "kept\n");
    const auto key = platform::RegCreateKeyEx("key");
    const std::string before = test::Shell("find $VELTO_HOME");
    const std::string outside = test::StateFolder() / "outside";

    for (const std::string& path : {std::string("..\\outside"), std::string("new\\..\\..\\outside"), outside,
                                    std::string("../outside"), std::string("..\0x\\outside", 12), std::string("\\")}) {
        EXPECT_FALSE(platform::RegOpenKeyEx(path)) << path;
        EXPECT_EQ(LoadRegistrySetting(path, "secret"), "") << path;
        EXPECT_THAT(TakeNotices(), ElementsAre("Error|Unable to open registryInvalid path.")) << path;
        EXPECT_TRUE(CClientSettings(path).IsInvalid()) << path;
        TakeNotices();
    }
    for (const std::string& name : {std::string("../../outside/secret"), outside + "/secret", std::string("..")}) {
        EXPECT_FALSE(platform::RegQueryValueEx(key.value, name)) << name;
        EXPECT_NE(platform::RegSetValueEx(key.value, name, "overwritten"), 0U) << name;
    }
    EXPECT_EQ(test::Shell("find $VELTO_HOME"), before);
    EXPECT_EQ(test::ReadFile(outside + "/secret"), "kept\n");
}

TEST_F(Registry, LoginDefaultsFillOnlyTheGaps) {
    InitDefaultSettings();
    EXPECT_FALSE(std::filesystem::exists(KeyFolder())) << "defaults go only into a key that is there";

    ASSERT_TRUE(platform::RegCreateKeyEx(kSubkey));
    InitDefaultSettings();
    EXPECT_EQ(StoredValues(),
              "EnableStaticIP=0\nGUILanguage=Chinese\nGUILanguageCfgFile=Language.ini\nIndexSrvTimerOut=5\n"
              "ShowDebugMsg=0\nUSE_DHCP_FORCE=1\nbase_dir=.\\\nenable_encrypt=0\nheartBeatTxInterval=10000\n"
              "lifeValueCheckInterval=10000\nloginTimerout=10000\nmaxLifeValue=31536000\nrempasswd=true\nvendor=0\n");

    Store("vendor", "");
    Store("base_dir", std::string(600, 'd'));
    Store("rempasswd", "false");
    InitDefaultSettings();
    EXPECT_EQ(Stored("vendor"), "\n");
    EXPECT_EQ(Stored("base_dir").size(), 601U);
    EXPECT_EQ(ReadRegValue("base_dir"), std::string(511, 'd'));
    EXPECT_EQ(Stored("rempasswd"), "true\n");
}

TEST_F(Registry, TheLanguageFileNamesTheKeyOfTheLogins) {
    WriteLanguageFile("[KERNEL]\r\nStunClientReg=Software\\Branded\r\n");
    ASSERT_TRUE(platform::RegCreateKeyEx("Software\\Branded"));
    WriteRegDefault("text", "name");
    WriteRegDefault("", "name");
    EXPECT_EQ(test::ReadFile(test::StateFolder() / "registry/software/branded/name"), "text\n");
    EXPECT_EQ(ReadRegValue("name"), "text");
}

TEST_F(Registry, SingleValuesGoToTheKeyOfTheProcess) {
    EXPECT_EQ(ReadRegString("passwd", 100), std::nullopt);
    SetRegistryPath(kSubkey);
    WriteRegString("passwd", "\1abcdef");
    Store("long", std::string(512, 'x'));
    EXPECT_EQ(Stored("passwd"), "\1abcdef\n");
    EXPECT_EQ(ReadRegString("passwd", 4), "\1ab");
    EXPECT_EQ(ReadRegString("long", 1000), std::nullopt);

    SwitchDebugLog(true);
    EXPECT_EQ(LoadRegistrySetting(kSubkey, "long"), std::string(512, 'x'));
    EXPECT_EQ(LoadRegistrySetting(kSubkey, "UserKey2"), "");
    EXPECT_EQ(LoadRegistrySetting("", "long"), "");
    EXPECT_THAT(test::ReadLog(), HasSubstr("Unable to load setting: No such file.\n"));
    EXPECT_THAT(TakeNotices(), IsEmpty());
}

}  // namespace
}  // namespace velto
