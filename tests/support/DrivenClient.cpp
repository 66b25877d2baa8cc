#include "support/DrivenClient.h"

#include <gtest/gtest.h>

#include "config/RegistryValues.h"
#include "support/Sandbox.h"

namespace velto::test {

DrivenClient::DrivenClient(Settings settings) {
    settings.insert(
        {{"groupname", "club"}, {"username", "mia"}, {"passwd", "secret"}, {"EnableUPNPAutoPortMapping", "0"}});
    SetRegistryPath("Software\\Test");
    for (const auto& [name, value] : settings) WriteRegString(name, value);

    client = std::make_unique<CStunClient>(GetRegistryPath());
    EXPECT_TRUE(Eventually([&] { return client->Status() == OFFLINE_STATUS; }));
    // The status changes partway through the query's report, which holds the lock to its end.
    const auto lock = client->Lock();
    server.AimAt(client->LocalPort());
}

void DrivenClient::StartLogin() {
    client->IndexServerContactResult("00", "127.0.0.2", "9000");
    for (int step = 0; step < 500 && client->Status() != LOGGINGIN_STATUS; ++step) Step();
    ASSERT_EQ(client->Status(), LOGGINGIN_STATUS);
}

void DrivenClient::LogIn(std::string_view answer) {
    StartLogin();
    server.Messages();
    Hear(server, answer);
    ASSERT_EQ(client->Status(), ONLINE_STATUS);
    server.Messages();
    Step();
}

void DrivenClient::RunFor(std::chrono::milliseconds duration) {
    for (const ACE_Time_Value start = clock.Now(); Elapsed(start) < duration;) Step();
}

void DrivenClient::Hear(const UdpPeer& peer, std::string_view body) {
    peer.Say(body);
    Step();
}

void DrivenClient::SendFromHost(std::string_view frame) {
    CBiDirectionString buffer;
    buffer.push_back(frame);
    const auto lock = client->Lock();
    client->ProcessTapFrame(buffer);
}

UdpPeer DrivenClient::MakePeer(const char* ip, std::uint16_t port) const {
    UdpPeer peer(ip, port);
    peer.AimAt(client->LocalPort());
    return peer;
}

}  // namespace velto::test
