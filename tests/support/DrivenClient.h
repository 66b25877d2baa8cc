#pragma once

#include <map>
#include <memory>

#include "CStunClient/CStunClient.h"
#include "support/UdpPeer.h"
#include "support/VirtualClock.h"

namespace velto::test {

/// A real client with real sockets and a real adapter, stepped by the test in virtual time.
///
///     server 127.0.0.2:9000 -- client: user "mia" of group "club", 10.9.0.5/24
class DrivenClient {
public:
    using Settings = std::map<std::string, std::string>;
    static constexpr char kSuccess[] = "AuthResult;Success;10.9.0.5;255.255.255.0;00;10;";

    /// Returns when the client's first index query has failed, there being no index server.
    explicit DrivenClient(Settings settings = {});

    /// Names the server to the client, and steps until it has sent "Register".
    void StartLogin();
    /// Also answers that, and takes what the client says to its server after a login.
    void LogIn(std::string_view answer = kSuccess);

    /// One event step, which handles all that has been sent to the client and takes a tenth of a second at most.
    void Step() { client->RunEventOnce(); }
    void RunFor(std::chrono::milliseconds duration);
    /// The peer says something, and the client handles it.
    void Hear(const UdpPeer& peer, std::string_view body);
    /// Hands the client a frame as the adapter would.
    void SendFromHost(std::string_view frame);

    UdpPeer MakePeer(const char* ip, std::uint16_t port) const;

    VirtualClock clock;
    UdpPeer server{"127.0.0.2", 9000};
    std::unique_ptr<CStunClient> client;
};

}  // namespace velto::test
