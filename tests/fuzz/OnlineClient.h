#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "support/DrivenClient.h"

namespace velto::test {

/// A client that is online with encryption on, at rank 3 and with a limit on what it relays.
///
///     server 127.0.0.2:9000 --- mia 10.9.0.5 (the client) --- zoe 10.9.0.7 at 127.0.0.7:7000
///                                |                             |
///                  stranger 127.0.0.66:6600        zoe's server 127.0.0.3:9001
struct OnlineClient : DrivenClient {
    OnlineClient() : DrivenClient({{"enable_encrypt", "1"}}) {
        clock.StopYielding();
        LogIn(std::string(kSuccess) + ";;1;198.51.100.5;4444;0;3;100;");
    }

    /// Forgets every member, then meets zoe, who is direct and has agreed on a key.
    void MeetZoeAnew() {
        server.Say("UpdateYourIPPort;club;mia;198.51.100.5;4444;");
        server.Say(
            "IntroduceAck;zoe;10.9.0.7;127.0.0.7;7000;;1;127.0.0.3:9001;"
            "encrypt:FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF61:05:1234567890ABCDEF;2.6.0;;");
        Hear(member, "Hello;zoe;10.9.0.7;0;1;1;2.6.0;;;");
        Acknowledge();
        const auto crypt = Cryptogram("zoe");
        EXPECT_TRUE(crypt && crypt->IsReady());
    }

    std::optional<CCryptogram> Cryptogram(const std::string& name) const {
        const auto lock = client->Lock();
        const StunNode* node = client->FindMember("club", name);
        return node != nullptr ? node->Crypt : std::nullopt;
    }

    void Acknowledge() const {
        for (const UdpPeer* peer : {&server, &member, &membersServer}) peer->Messages();
        stranger.Datagrams();
    }

    bool IsOnlineAsBefore() const { return client->Status() == ONLINE_STATUS && client->CopyVirtualIP() == "10.9.0.5"; }

    UdpPeer member = MakePeer("127.0.0.7", 7000);
    UdpPeer membersServer = MakePeer("127.0.0.3", 9001);
    UdpPeer stranger = MakePeer("127.0.0.66", 6600);
};

}  // namespace velto::test
