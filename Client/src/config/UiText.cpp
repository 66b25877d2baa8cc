#include "config/UiText.h"

#include <memory>
#include <mutex>

#include "base/Log.h"
#include "base/ProcessWide.h"
#include "base/Text.h"
#include "base/UiCallback.h"
#include "config/CConfigStore.h"
#include "config/IniFile.h"
#include "config/RegistryValues.h"

namespace velto {
namespace {

constexpr std::size_t kLongestFileName = 199;
constexpr std::size_t kLongestText = 1023;

struct UiTextStore {
    std::mutex mutex;
    std::shared_ptr<CConfigStore> store;
    int clients = 0;
};

/// The caller's share keeps the store alive for as long as he reads it.
std::shared_ptr<CConfigStore> CurrentStore() {
    auto& texts = ProcessWide<UiTextStore>();
    const std::lock_guard lock(texts.mutex);
    return texts.store;
}

struct FirstLanguageFile {
    const std::string path = GetLanguageFilePath();
};

}  // namespace

void LoadUITextStore(const std::string& path) {
    auto store = std::make_shared<CConfigStore>(path);
    store->Load();

    auto& texts = ProcessWide<UiTextStore>();
    const std::lock_guard lock(texts.mutex);
    texts.store = std::move(store);
    ++texts.clients;
}

void DropUITextStore() {
    auto& texts = ProcessWide<UiTextStore>();
    const std::lock_guard lock(texts.mutex);
    if (texts.clients > 0 && --texts.clients == 0) texts.store.reset();
}

bool HasUITextStore() {
    return CurrentStore() != nullptr;
}

std::string GetUIText(const char* key, const char* builtIn) {
    const auto store = CurrentStore();
    return store ? store->GetString(key, builtIn, "KERNEL") : OrEmpty(builtIn);
}

void NotifyError(const std::string& text) {
    NotifyUser(GetUIText("Title_Error", "Error"), text);
}

std::string GetLanguageFilePath() {
    const std::string directory = GetExeDirectory();
    const auto name = ReadRegString("GUILanguageCfgFile", kLongestFileName + 1);
    return name ? Format("%s//%s", directory.c_str(), name->c_str()) : Format("%s//Language.ini", directory.c_str());
}

std::string ReadLanguageString(const char* section, const char* key, const char* fallback) {
    std::string text;
    ReadLanguageString(section, key, text, kLongestText + 1, fallback, nullptr);
    return text;
}

bool ReadLanguageString(const char* section, const char* key, std::string& out, std::size_t size, const char* fallback,
                        const char* file) {
    if (size == 0) return false;
    const auto content = ReadTextFile(file != nullptr ? file : ProcessWide<FirstLanguageFile>().path);
    std::string_view text = content ? GetPrivateProfileString(*content, OrEmpty(section), OrEmpty(key)) : "";
    if (text.empty()) text = OrEmpty(fallback);
    out = text.substr(0, size - 1);
    return content.has_value();
}

}  // namespace velto
