#pragma once

#include <gmock/gmock.h>

#include <string>
#include <utility>
#include <vector>

#include "base/UiCallback.h"
#include "support/Sandbox.h"

namespace velto::test {

/// Collects the notices to the front end, and edits the registry's files as an operator would.
class ConfigFixture : public testing::Test {
protected:
    static constexpr char kSubkey[] = "Software\\zeNet\\StunClient";

    ConfigFixture() {
        SetUIMessageCallback(
            [](const char* title, const char* text) { notices_.push_back(std::string(title) + "|" + text); });
    }

    /// The notices since the last call, each as "title|text".
    static std::vector<std::string> TakeNotices() { return std::exchange(notices_, {}); }

    static std::filesystem::path KeyFolder() { return StateFolder() / "registry/software/zenet/stunclient"; }
    static void Store(const std::string& name, const std::string& text) { WriteFile(KeyFolder() / name, text + "\n"); }
    static std::string Stored(const std::string& name) { return ReadFile(KeyFolder() / name); }
    /// Every file of the key as "name=text", in byte order.
    static std::string StoredValues() {
        return Shell("cd " + KeyFolder().string() + "; grep -r '' | tr : = | LC_ALL=C sort");
    }

    static std::string WriteLanguageFile(const std::string& content, const char* name = "Language.ini") {
        WriteFile(ProgramFolder() / name, content);
        return ProgramFolder() / name;
    }

private:
    static inline std::vector<std::string> notices_;
};

}  // namespace velto::test
