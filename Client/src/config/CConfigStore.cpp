#include "config/CConfigStore.h"

#include <algorithm>
#include <cstring>

#include "base/Text.h"
#include "config/IniFile.h"
#include "config/UiText.h"

namespace velto {
namespace {

/// A longer line is taken as several.
constexpr std::size_t kLongestLine = 1023;
constexpr std::size_t kLongestReport = 99;

std::string ComposedKey(const char* section, const char* key) {
    return std::string(OrEmpty(section)) + key;
}

std::string UpperCased(std::string text) {
    UpperCaseString(text);
    return text;
}

}  // namespace

CConfigStore::CConfigStore(std::string path) : CConfigStore(std::move(path), KeyOrder{}) {}

CConfigStore::CConfigStore(std::string path, KeyOrder order)
    : path_(std::move(path)), invalid_(path_.empty()), entries_(order) {}

bool CConfigStore::KeyOrder::operator()(const std::string& left, const std::string& right) const {
    return ignoreCase ? UpperCased(left) < UpperCased(right) : left < right;
}

void CConfigStore::Load() {
    if (path_.empty()) return;
    if (auto content = ReadTextFile(path_)) return LoadText(std::move(*content));
    const std::string reason = GetUIText("ErrorMsgOpenConfigFileFail", "Can not open config file");
    ReportFailure(Format("%s: %s", reason.c_str(), path_.c_str()));
}

void CConfigStore::LoadText(std::string content) {
    ReplaceAllSubstrings(content, "\r\n", "\n");
    std::string section;
    for (std::string_view rest = content; !rest.empty();) {
        const std::string_view piece = rest.substr(0, kLongestLine);
        const std::string_view line = piece.substr(0, piece.find('\n'));
        LoadLine(std::string(line), section);
        rest.remove_prefix(std::min(line.size() + 1, piece.size()));
    }
}

void CConfigStore::LoadLine(std::string line, std::string& section) {
    char* const text = TrimLeft(line.data());
    if (*text == '#') return;
    if (*text == '[') {
        text[std::strcspn(text, "]")] = '\0';
        if (const char* name = TrimRight(TrimLeft(text + 1)); *name != '\0') section = name;
        return;
    }
    char* const equals = std::strchr(text, '=');
    if (equals == nullptr || equals[1] == '\0') return;
    *equals = '\0';
    SetEntry(section + TrimRight(text), TrimRight(TrimLeft(equals + 1)));
}

std::string CConfigStore::GetString(const char* key, const char* fallback, const char* section) {
    if (IsNullOrEmpty(key)) return OrEmpty(fallback);
    return Lookup(ComposedKey(section, key), fallback).value_or("");
}

int CConfigStore::GetInt(const char* key, int fallback, const char* section) {
    if (IsNullOrEmpty(key)) return fallback;
    const std::string decimal = std::to_string(fallback);
    const auto value = Lookup(ComposedKey(section, key), fallback == kRequired ? nullptr : decimal.c_str());
    return value ? DecimalValue(*value) : kRequired;
}

std::optional<std::string> CConfigStore::Lookup(const std::string& composedKey, const char* fallback) {
    {
        const std::lock_guard lock(mutex_);
        if (fallback != nullptr) return entries_.try_emplace(composedKey, fallback).first->second;
        if (const auto found = entries_.find(composedKey); found != entries_.end()) return found->second;
    }
    const std::string reason = GetUIText("ErrorMsgLackCfgItem", "Lack config item");
    ReportFailure(Format("%s \"%s\"!", reason.c_str(), composedKey.c_str()));
    return std::nullopt;
}

void CConfigStore::SetEntry(const std::string& key, std::string value) {
    const std::lock_guard lock(mutex_);
    entries_[key] = std::move(value);
}

void CConfigStore::ReportFailure(const std::string& text) {
    invalid_ = true;
    NotifyError(text.substr(0, kLongestReport));
}

char* CConfigStore::TrimLeft(char* text) {
    while (!IsNullOrEmpty(text) && kWhiteSpace.find(*text) != kWhiteSpace.npos) ++text;
    return text;
}

char* CConfigStore::TrimRight(char* text) {
    if (text != nullptr) text[std::string_view(text).find_last_not_of(kWhiteSpace) + 1] = '\0';
    return text;
}

}  // namespace velto
