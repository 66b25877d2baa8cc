#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto {

inline constexpr std::string_view kIndexSuccess = "00";

/// An index server's answer: "AuthResult", a result code, then pairs, all separated by ";".
struct IndexAnswer {
    /// The pairs end at the first empty or missing field.
    explicit IndexAnswer(std::string_view text);

    bool Succeeded() const { return code == kIndexSuccess; }

    std::string code;
    /// A server's host and port, or a member's name and virtual address.
    std::vector<std::pair<std::string, std::string>> pairs;
};

}  // namespace velto
