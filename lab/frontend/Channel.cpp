#include "Channel.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>

namespace frontend {
namespace {

std::FILE* output = nullptr;

std::optional<std::string> Decode(const std::string& word) {
    if (word == "-") return std::nullopt;
    std::string text;
    for (std::size_t at = 1; at < word.size(); at += 2) {
        text += static_cast<char>(std::stoi(word.substr(at, 2), nullptr, 16));
    }
    return text;
}

std::string Encode(const std::string& text) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string word = "=";
    for (const unsigned char byte : text) word += {kDigits[byte / 16], kDigits[byte % 16]};
    return word;
}

}  // namespace

const char* Request::Text(std::size_t index) const {
    return index < arguments.size() && arguments[index] ? arguments[index]->c_str() : nullptr;
}

void OpenChannel() {
    output = fdopen(dup(STDOUT_FILENO), "w");
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

std::optional<Request> ReadRequest() {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    std::istringstream words(line);
    Request request;
    words >> request.where >> request.number >> request.command;
    for (std::string word; words >> word;) request.arguments.push_back(Decode(word));
    return request;
}

void WriteLine(const char* kind, int number, const std::vector<std::string>& texts) {
    std::string rest;
    for (const auto& text : texts) rest.append(" ").append(Encode(text));
    std::fprintf(output, "%s %d%s\n", kind, number, rest.c_str());
    std::fflush(output);
}

}  // namespace frontend
