#pragma once

#include <gmock/gmock.h>

#include <optional>

#include "base/Log.h"
#include "base/UiCallback.h"
#include "support/DrivenClient.h"
#include "support/Sandbox.h"

namespace velto::test {

using namespace std::string_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;
using testing::StartsWith;

///     server 127.0.0.2:9000 --- mia 10.9.0.5 (the client) --- bob 10.9.0.7 at 127.0.0.7:7000
///                                |                             |
///                  stranger 127.0.0.66:6600        bob's server 127.0.0.3:9001
class ClientFixture : public testing::Test {
protected:
    /// The heartbeat is rare unless the test asks for it, so that it does not get between other messages.
    void Start(DrivenClient::Settings settings = {}) {
        settings.insert({"heartBeatTxInterval", "100000000"});
        net.reset();
        net.emplace(settings);
        for (UdpPeer* peer : {&bob, &bobsServer, &stranger}) peer->AimAt(net->client->LocalPort());
        SetUIMessageCallback([](const char* title, const char* text) { notices.push_back(title + ": "s + text); });
    }

    void LogIn(int rank = 2, const std::string& isp = "", int rate = 0) {
        if (!net) Start();
        net->LogIn(DrivenClient::kSuccess + ";;"s + isp + ";198.51.100.5;4444;0;" + std::to_string(rank) + ';' +
                   std::to_string(rate) + ';');
        // The first heartbeat is due whatever the interval.
        net->RunFor(5100ms);
        Settle();
    }

    /// The server introduces bob; `rest` is the message from his provider code on.
    void IntroduceBob(const std::string& rest = "0;127.0.0.3:9001;nocrypt;2.6.0;;") {
        net->Hear(net->server, "IntroduceAck;Bob;10.9.0.7;127.0.0.7;7000;;" + rest);
    }
    void MakeBobDirect() {
        net->Hear(bob, "Hello;bob;10.9.0.7;0;0;1;2.6.0;;;");
        Settle();
    }

    /// Acknowledges and forgets all that the client has said.
    void Settle() {
        for (int round = 0; round < 3; ++round) {
            for (const UdpPeer* peer : {&net->server, &bob, &bobsServer, &stranger}) peer->Messages();
            net->Step();
        }
    }

    std::optional<StunNode> Member(const std::string& name) {
        const auto members = net->client->CopyConnectedMembers();
        return members.contains(name) ? std::optional(members.at(name)) : std::nullopt;
    }
    ClientStatus Status() const { return net->client->Status(); }
    std::string LocalPort() const { return std::to_string(net->client->LocalPort()); }

    static inline Texts notices;
    UdpPeer bob{"127.0.0.7", 7000};
    UdpPeer bobsServer{"127.0.0.3", 9001};
    UdpPeer stranger{"127.0.0.66", 6600};
    std::optional<DrivenClient> net;
};

}  // namespace velto::test
