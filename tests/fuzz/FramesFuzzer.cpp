// A frame from the adapter into an online client, and the same bytes as a packet of the ping engine's. The first byte
// of the input says how often the rest is repeated, so that frames up to the buffer's size come easily.
//
// Its destination picks the road: zoe (10.9.0.7) is direct and encrypted, bob (.8) is reached through our server,
// eve (.9) through her own, and nobody else is known.

#include "Fuzzer.h"
#include "OnlineClient.h"

namespace velto::test {
namespace {

OnlineClient* MakeClient() {
    auto* net = new OnlineClient;
    net->MeetZoeAnew();
    net->Hear(net->server, "IntroduceAck;bob;10.9.0.8;127.0.0.8;8000;;2;;nocrypt;2.6.0;;");
    net->Hear(net->server, "IntroduceAck;eve;10.9.0.9;127.0.0.9;8000;;2;127.0.0.3:9001;nocrypt;2.6.0;;");
    return net;
}

}  // namespace

void Fuzz(std::string_view input) {
    static OnlineClient* const net = MakeClient();
    const unsigned choice = TakeByte(input);
    std::string frame;
    for (unsigned copy = 0; copy <= choice % 128; ++copy) frame += input;
    frame.resize(std::min<std::size_t>(frame.size(), CBiDirectionString::kBackCapacity));
    net->client->SetDebugLevel(choice >= 128 ? 2 : 0);

    net->SendFromHost(frame);
    if (frame.size() >= ether::kHeaderSize) {
        CBiDirectionString packet;
        packet.push_back(frame.substr(ether::kHeaderSize));
        net->client->InjectIpPacket(&packet, Ipv4::FromBytes(&frame[2]));
    }

    net->client->SetDebugLevel(0);
    net->Acknowledge();
    net->Hear(net->membersServer, "PathTestAck;club;mia;eve;0;2;");
    EXPECT_TRUE(net->IsOnlineAsBefore());
}

}  // namespace velto::test
