#include "wire/RobustHTTPClient.h"

#include <algorithm>
#include <new>

#include "base/Text.h"
#include "wire/Http.h"

namespace velto {
namespace {

std::string_view FirstWord(std::string_view text) {
    constexpr char kBlanks[] = " \t\n\r";
    text.remove_prefix(std::min(text.find_first_not_of(kBlanks), text.size()));
    return text.substr(0, text.find_first_of(kBlanks));
}

}  // namespace

bool DefaultResponseValidator(const std::string& answer) {
    return !answer.empty();
}

bool IsAuthResultLine(const std::string& answer) {
    constexpr std::string_view kFirstField = "AuthResult;";
    const std::string_view word = FirstWord(answer);
    return word.starts_with(kFirstField) && word.size() > kFirstField.size() && word[kFirstField.size()] != ';';
}

RobustHTTPClient::RobustHTTPClient(Validator validator, std::chrono::milliseconds timeout)
    : validator_(validator != nullptr ? validator : DefaultResponseValidator), timeout_(timeout) {}

bool RobustHTTPClient::AddServer(const std::string& host, std::uint16_t port, const std::string& hostHeader) {
    try {
        servers_.push_back({host, port, hostHeader});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void RobustHTTPClient::ClearServers() {
    servers_.clear();
    currentIndex_ = 0;
    lastHost_.clear();
}

std::string RobustHTTPClient::DoRobustHTTPRequest(const std::string& path) {
    if (path.empty()) return {};
    for (std::size_t attempt = 0; attempt < servers_.size(); ++attempt) {
        const HTTPServerEntry& server = servers_[currentIndex_];
        lastHost_ = server.host;
        const std::string url = Format("http://%s:%u%s", server.host.c_str(), server.port, path.c_str());
        std::string answer = HttpGet(url, timeout_, server.hostHeader);
        if (validator_(answer)) return answer;
        currentIndex_ = (currentIndex_ + 1) % servers_.size();
    }
    return {};
}

}  // namespace velto
