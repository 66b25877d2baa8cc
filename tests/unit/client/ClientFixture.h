#pragma once

#include <gmock/gmock.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>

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

const std::string kMiasMac = "\0\0\x0a\x09\0\x05"s;
const std::string kBobsMac = "\0\0\x0a\x09\0\x07"s;
/// Of an ethertype for experiments, which the host does not answer.
const std::string kToBob = kBobsMac + kMiasMac +
                           "\x88\xb5"
                           "payload;\0"s;
const std::string kToMia = kMiasMac + kBobsMac +
                           "\x88\xb5"
                           "reply;\0"s;

///     server 127.0.0.2:9000 --- mia 10.9.0.5 (the client) --- bob 10.9.0.7 at 127.0.0.7:7000
///                                |                             |
///                  stranger 127.0.0.66:6600        bob's server 127.0.0.3:9001
class ClientFixture : public testing::Test, public CVeltoReceiver {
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
    void IntroduceBob(const std::string& rest = "0;127.0.0.3:9001;nocrypt;2.6.0;;", const std::string& lan = "") {
        net->Hear(net->server, "IntroduceAck;Bob;10.9.0.7;127.0.0.7;7000;" + lan + ';' + rest);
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

    void WatchAdapter() {
        adapter_ = platform::Descriptor(socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK, 0));
        sockaddr_ll link{};
        link.sll_family = AF_PACKET;
        link.sll_protocol = htons(ETH_P_ALL);
        link.sll_ifindex = static_cast<int>(if_nametoindex("velto0"));
        ASSERT_EQ(bind(adapter_.Get(), reinterpret_cast<sockaddr*>(&link), sizeof link), 0);
    }
    Texts FramesForHost() {
        net->Step();
        Texts frames;
        char frame[2048];
        for (ssize_t size = 0; (size = recv(adapter_.Get(), frame, sizeof frame, 0)) > 0;)
            frames.emplace_back(frame, size);
        return frames;
    }
    static std::string DataFrame(const std::string& fields, const std::string& body) {
        return Frame(0, 'D', fields + body + ';');
    }

    /// What the front end's sockets receive, as user name, ":" and data.
    int OnReceive(const char* user, const char* data, int length, int) override {
        received.push_back(user + ":"s + std::string(data, length));
        return 0;
    }
    Texts received;

    static inline Texts notices;
    UdpPeer bob{"127.0.0.7", 7000};
    UdpPeer bobsServer{"127.0.0.3", 9001};
    UdpPeer stranger{"127.0.0.66", 6600};
    std::optional<DrivenClient> net;

private:
    platform::Descriptor adapter_;
};

}  // namespace velto::test
