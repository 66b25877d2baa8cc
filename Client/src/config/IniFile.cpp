#include "config/IniFile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/Text.h"

namespace velto {
namespace {

std::string_view Unquoted(std::string_view value) {
    const bool quoted = value.size() >= 2 && value.front() == value.back() && (value[0] == '"' || value[0] == '\'');
    return quoted ? value.substr(1, value.size() - 2) : value;
}

bool IsName(std::string_view text, std::string_view name) {
    return EqualIgnoringCase(Trimmed(text), name);
}

}  // namespace

std::optional<std::string> ReadTextFile(const std::string& path) {
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored)) return std::nullopt;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "re"), std::fclose);
    if (!file) return std::nullopt;

    std::string content;
    std::array<char, 4096> chunk{};
    while (const auto count = std::fread(chunk.data(), 1, chunk.size(), file.get())) {
        content.append(chunk.data(), count);
    }
    return content;
}

std::string_view GetPrivateProfileString(std::string_view content, std::string_view section, std::string_view key) {
    bool inSection = false;
    while (!content.empty()) {
        const auto length = std::min(content.find('\n'), content.size() - 1) + 1;
        const std::string_view line = Trimmed(content.substr(0, length));
        content.remove_prefix(length);

        if (line.starts_with('[')) {
            inSection = IsName(line.substr(1, line.find(']') - 1), section);
        } else if (const auto equals = line.find('='); inSection && equals != line.npos && !line.starts_with(';')) {
            if (IsName(line.substr(0, equals), key)) return Unquoted(Trimmed(line.substr(equals + 1)));
        }
    }
    return {};
}

}  // namespace velto
