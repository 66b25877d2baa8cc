#include "config/ResultTables.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <span>
#include <string_view>

#include "base/ProcessWide.h"
#include "base/Text.h"
#include "config/UiText.h"

namespace velto {
namespace {

constexpr std::size_t kLongestText = 127;

struct TextKey {
    const char* name;
    const char* english;
};

constexpr TextKey kWrongPassword{"ErrorMsgWrongPasswd", "Wrong username or password!"};
constexpr TextKey kGroupUnavailable{"ErrorMsgGroupUnavailable", "Group is unavailable now!"};
constexpr TextKey kGroupFull{"ErrorMsgBeyondMaxMemberNumber", "Beyond max online member number!"};
constexpr TextKey kUnknownError{"ErrorMsgUnknownError", "Unknow error!"};
constexpr TextKey kNoServer{"ErrorMsgNoAvailableServer", "No available server for your group!"};
constexpr const TextKey* kTextKeys[] = {&kWrongPassword, &kGroupUnavailable, &kGroupFull, &kUnknownError, &kNoServer};

struct ResultRow {
    std::string_view code;
    const char* builtIn;
    const TextKey* key = nullptr;
};

// The last row of a table is its default. The Chinese texts are in GBK.
constexpr ResultRow LoginResultTable[] = {
    {"00", "Normal"},
    {"01", "\xc3\xdc\xc2\xeb\xb4\xed\xce\xf3", &kWrongPassword},             // 密码错误
    {"02", "\xd7\xe9\xc3\xfb\xce\xb4\xbf\xaa\xcd\xa8", &kGroupUnavailable},  // 组名未开通
    {"11", "Beyond Max Member Number", &kGroupFull},
    {"50", "User Login Already"},
    {"51", "The login server return invalid login result code."},
    {"52", "The login server return invalid VPN IP address."},
    {"53", "The login server return invalid VPN netmask."},
    {"54", "Invalid login message;"},
    {"55", "Create login thread failed;"},
    {"56", "Your group is not allowed in this server, try other;"},
    {"99", "Unknow error", &kUnknownError},
};

constexpr ResultRow IndexResultTable[] = {
    // 正常
    {"00", "\xd5\xfd\xb3\xa3"},
    // 用户名或密码错误!
    {"01", "\xd3\xc3\xbb\xa7\xc3\xfb\xbb\xf2\xc3\xdc\xc2\xeb\xb4\xed\xce\xf3!", &kWrongPassword},
    // 您所在的组没有可用服务器!
    {"02", "\xc4\xfa\xcb\xf9\xd4\xda\xb5\xc4\xd7\xe9\xc3\xbb\xd3\xd0\xbf\xc9\xd3\xc3\xb7\xfe\xce\xf1\xc6\xf7!",
     &kNoServer},
    {"99", "Unknow error", &kUnknownError},
};

struct LocalisedTexts {
    std::mutex mutex;
    /// Empty until the tables are localised.
    std::map<const TextKey*, std::string> byKey;
};

std::string ResultText(std::span<const ResultRow> table, std::string_view code) {
    LocaliseResultTables();
    const auto found = std::ranges::find(table, code.substr(0, 2), &ResultRow::code);
    const ResultRow& row = found != table.end() ? *found : table.back();

    auto& texts = ProcessWide<LocalisedTexts>();
    const std::lock_guard lock(texts.mutex);
    const auto localised = texts.byKey.find(row.key);
    return localised != texts.byKey.end() ? localised->second : row.builtIn;
}

}  // namespace

std::string LoginResultText(const char* code) {
    return ResultText(LoginResultTable, OrEmpty(code));
}

std::string IndexResultText(const char* code) {
    return ResultText(IndexResultTable, OrEmpty(code));
}

void LocaliseResultTables() {
    auto& texts = ProcessWide<LocalisedTexts>();
    const std::lock_guard lock(texts.mutex);
    if (!texts.byKey.empty() || !HasUITextStore()) return;
    for (const TextKey* key : kTextKeys) texts.byKey[key] = GetUIText(key->name, key->english).substr(0, kLongestText);
}

}  // namespace velto
