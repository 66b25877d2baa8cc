#include "ConfigFixture.h"
#include "config/CConfigStore.h"

namespace velto {
namespace {

using ConfigStore = test::ConfigFixture;
using testing::ElementsAre;
using testing::IsEmpty;

TEST_F(ConfigStore, ReadsEachFormOfLine) {
    const struct {
        std::string content;
        const char* section;
        const char* key;
        std::string value;
    } cases[] = {
        {"[KERNEL]\r\n  Title \t=  Fault \r\n", "KERNEL", "Title", "Fault"},
        {"KERNELTitle=Fault", "KERNEL", "Title", "Fault"},
        {"[ A ] ignored\n[]\n[ ]\nk=1", "A", "k", "1"},
        {"[A\r\nk=1", "A", "k", "1"},
        {"[AB]\nC=1\n[A]\nBC=2\n", "AB", "C", "2"},
        {"[A]\nk=1", "a", "K", "missing"},
        {"  #k=1\n", nullptr, "#k", "missing"},
        {"k=1 # y=2\n", nullptr, "k", "1 # y=2"},
        {"k=1\nk=\r\nk\nk=", nullptr, "k", "1"},
        {"k=1\nk= \n", nullptr, "k", ""},
        {"k=\xa0\xb4\x85\n", nullptr, "k", "\xa0\xb4\x85"},
        {"k=" + std::string(1021, 'x') + "rest=1\n", nullptr, "k", std::string(1021, 'x')},
        {"k=" + std::string(1021, 'x') + "rest=1\n", nullptr, "rest", "1"},
    };
    for (const auto& [content, section, key, value] : cases) {
        CConfigStore store(WriteLanguageFile(content));
        store.Load();
        EXPECT_EQ(store.GetString(key, "missing", section), value) << content;
        EXPECT_FALSE(store.IsInvalid());
    }
}

TEST_F(ConfigStore, TheFirstDefaultOfAMissingKeyStays) {
    CConfigStore store("unread");
    EXPECT_EQ(store.GetString("text", "12abc"), "12abc");
    EXPECT_EQ(store.GetInt("text", CConfigStore::kRequired), 12);
    EXPECT_EQ(store.GetInt("number", -7, "S"), -7);
    EXPECT_EQ(store.GetString("Snumber", nullptr), "-7");
    EXPECT_EQ(store.GetString("empty", ""), "");
    EXPECT_EQ(store.GetInt("empty", 5), 0);
    EXPECT_EQ(store.GetString(nullptr, nullptr), "");
    EXPECT_EQ(store.GetInt("", -1), -1);
    EXPECT_FALSE(store.IsInvalid());
    EXPECT_THAT(TakeNotices(), IsEmpty());
}

TEST_F(ConfigStore, AMissingRequiredKeyIsReported) {
    CConfigStore store("unread");
    EXPECT_EQ(store.GetString("k", nullptr, "S"), "");
    EXPECT_TRUE(store.IsInvalid());
    EXPECT_EQ(store.GetInt(std::string(200, 'n').c_str(), -1), -1);
    EXPECT_THAT(TakeNotices(),
                ElementsAre("Error|Lack config item \"Sk\"!", "Error|Lack config item \"" + std::string(81, 'n')));
}

TEST_F(ConfigStore, AFileThatCannotBeReadIsReportedAndDefaultsStillServe) {
    for (const std::string path : {"/no/such.ini", "/run//"}) {
        CConfigStore store(path);
        store.Load();
        EXPECT_TRUE(store.IsInvalid());
        EXPECT_EQ(store.GetString("k", "default"), "default");
        EXPECT_THAT(TakeNotices(), ElementsAre("Error|Can not open config file: " + path));
    }
}

}  // namespace
}  // namespace velto
