#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

/// What a test finds in the namespace that it runs in.
namespace velto::test {

/// The folder of the test program, which holds its log and its language file.
std::filesystem::path ProgramFolder();
std::filesystem::path StateFolder();

/// The file's bytes; empty when there is no such file.
std::string ReadFile(const std::filesystem::path& path);
/// Writes the file, making the folders above it.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadLog();

/// Runs a shell command, such as "ip link add ...", and gives its output. The test fails when the command does.
std::string Shell(const std::string& command);

/// Waits in real time for a condition; false when the limit passes first.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace velto::test
