#include "config/UiText.h"

#include <atomic>
#include <thread>

#include "ConfigFixture.h"
#include "config/RegistryValues.h"
#include "config/ResultTables.h"

namespace velto {
namespace {

using UiText = test::ConfigFixture;
using testing::ElementsAre;

TEST_F(UiText, TheStoreLastsFromTheFirstClientToTheLast) {
    const std::string file = WriteLanguageFile("[OTHER]\nLoginSucc=Wrong\n[KERNEL]\nTitle_Error=Fehler\n");
    NotifyError("before");
    LoadUITextStore(file);
    LoadUITextStore(file);
    EXPECT_EQ(GetUIText("LoginSucc", "Login Success!"), "Login Success!");
    DropUITextStore();
    NotifyError("one is left");
    DropUITextStore();
    NotifyError("after");
    EXPECT_THAT(TakeNotices(), ElementsAre("Error|before", "Fehler|one is left", "Error|after"));
}

TEST_F(UiText, LookupsSurviveClientsThatComeAndGo) {
    const std::string text(500, 't');
    const std::string file = WriteLanguageFile("[KERNEL]\nkey=" + text);
    std::atomic<int> fromStore = 0;
    const auto lookUp = [&](const std::stop_token& stop) {
        for (int turn = 0; !stop.stop_requested(); ++turn) {
            const std::string found = GetUIText("key", "built in");
            ASSERT_TRUE(found == text || found == "built in") << found;
            ASSERT_EQ(GetUIText(std::to_string(turn).c_str(), "stored by this miss"), "stored by this miss");
            fromStore += found == text;
        }
    };
    const std::jthread readers[] = {std::jthread(lookUp), std::jthread(lookUp), std::jthread(lookUp)};

    for (int client = 0; client < 200; ++client) {
        LoadUITextStore(file);
        const int before = fromStore;
        ASSERT_TRUE(test::Eventually([&] { return fromStore > before; }));
        DropUITextStore();
    }
}

TEST_F(UiText, ASettingNamesTheLanguageFile) {
    const std::string folder = test::ProgramFolder();
    SetRegistryPath(kSubkey);
    EXPECT_EQ(GetLanguageFilePath(), folder + "//Language.ini");
    Store("GUILanguageCfgFile", "");
    EXPECT_EQ(GetLanguageFilePath(), folder + "//");

    Store("GUILanguageCfgFile", "English.ini");
    WriteLanguageFile("[OTHER]\nPrompt=" + std::string(2000, 'p'), "English.ini");
    EXPECT_EQ(ReadLanguageString("OTHER", "Prompt", "default"), std::string(1023, 'p'));
    Store("GUILanguageCfgFile", "Later.ini");
    EXPECT_EQ(ReadLanguageString("OTHER", "Prompt", "default").size(), 1023U);
}

TEST_F(UiText, SingleValuesAreReadByTheRulesOfAProfileFile) {
    const std::pair<const char*, const char*> cases[] = {
        {"[other]\r\n PROMPT = Hint \r\n", "Hint"},
        {"[KERNEL]\nPrompt=no\n[ OTHER ]\n;Prompt=no\nPrompt=first\nPrompt=second", "first"},
        {"[OTHER]\nPrompt=\" a=b \"", " a=b "},
        {"[OTHER]\nPrompt=\"", "\""},
        {"[OTHER]\nPrompt=far too long", "far too"},
        {"[OTHER]\nPrompt=\n", "default"},
        {"Prompt=no\n[OTHER]\n[\nPrompt=no", "default"},
    };
    std::string out;
    for (const auto& [content, value] : cases) {
        EXPECT_TRUE(ReadLanguageString("OTHER", "Prompt", out, 8, "default", WriteLanguageFile(content).c_str()));
        EXPECT_EQ(out, value) << content;
    }
    EXPECT_FALSE(ReadLanguageString("OTHER", "Prompt", out, 4, "default", "/no/such.ini"));
    EXPECT_EQ(out, "def");
}

TEST_F(UiText, ResultCodesAreTwoCharactersAndFallBackTo99) {
    EXPECT_EQ(LoginResultText("01 and more"), "\xc3\xdc\xc2\xeb\xb4\xed\xce\xf3");
    EXPECT_EQ(LoginResultText("50"), "User Login Already");
    EXPECT_EQ(IndexResultText("00"), "\xd5\xfd\xb3\xa3");
    for (const char* code : {"1", "0", "", "05", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(LoginResultText(code), "Unknow error");
    }
    EXPECT_EQ(IndexResultText("11"), "Unknow error");
}

TEST_F(UiText, ResultTablesAreLocalisedByTheFirstLookupThatFindsAStore) {
    LoginResultText("01");
    LoadUITextStore(WriteLanguageFile("[KERNEL]\nErrorMsgNoAvailableServer=" + std::string(200, 'n')));
    EXPECT_EQ(LoginResultText("01"), "Wrong username or password!");
    DropUITextStore();

    LoadUITextStore(WriteLanguageFile("[KERNEL]\nErrorMsgWrongPasswd=too late"));
    EXPECT_EQ(IndexResultText("01"), "Wrong username or password!");
    EXPECT_EQ(IndexResultText("02"), std::string(127, 'n'));
    EXPECT_EQ(LoginResultText("02"), "Group is unavailable now!");
    EXPECT_EQ(LoginResultText("77"), "Unknow error!");
    EXPECT_EQ(LoginResultText("00"), "Normal");
}

}  // namespace
}  // namespace velto
