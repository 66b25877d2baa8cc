#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace velto {

/// Accepts every answer that is not empty.
bool DefaultResponseValidator(const std::string& answer);
/// Accepts an answer whose first word is "AuthResult;" and a field that is not empty.
bool IsAuthResultLine(const std::string& answer);

struct HTTPServerEntry {
    std::string host;
    std::uint16_t port = 0;
    /// May differ from the host: a server that is reached by its address is still asked for a name.
    std::string hostHeader;
};

/// Sends one request to a list of servers in turn, until one gives an answer that the validator accepts.
/// For one thread.
class RobustHTTPClient {
public:
    using Validator = bool (*)(const std::string& answer);

    /// A null validator selects DefaultResponseValidator. The time-out holds for each attempt.
    RobustHTTPClient(Validator validator, std::chrono::milliseconds timeout);

    /// False when there is no memory for the entry.
    bool AddServer(const std::string& host, std::uint16_t port, const std::string& hostHeader);
    void ClearServers();

    /// The first accepted answer, or the empty text. It starts with the server that answered last.
    std::string DoRobustHTTPRequest(const std::string& path);
    /// The host of the most recent attempt; empty before the first.
    std::string GetCurrentHost() const { return lastHost_; }

private:
    std::vector<HTTPServerEntry> servers_;
    std::size_t currentIndex_ = 0;
    std::string lastHost_;
    Validator validator_;
    std::chrono::milliseconds timeout_;
};

}  // namespace velto
