#include "ClientFixture.h"

namespace velto::test {
namespace {

class Traffic : public ClientFixture {
protected:
    /// Who got a message that holds the text: 'd' bob directly, '1' our server, '2' his server.
    std::string Roads(const std::string& text) {
        std::string roads;
        for (const auto& [peer, mark] : {std::pair(&bob, 'd'), {&net->server, '1'}, {&bobsServer, '2'}}) {
            for (const std::string& message : peer->Messages()) {
                if (message.find(text) != std::string::npos) roads += mark;
            }
        }
        return roads;
    }
};

TEST_F(Traffic, ArpIsAnsweredForEveryAddressButOurOwn) {
    LogIn();
    WatchAdapter();
    const std::string arp = "\x08\x06\0\x01\x08\0\x06\x04\0"s;
    const std::string request = std::string(6, '\xff') + kMiasMac + arp + '\x01' + kMiasMac + kMiasMac.substr(2);
    net->SendFromHost(request + kMiasMac + kMiasMac.substr(2));
    net->SendFromHost(request);
    net->SendFromHost(request + std::string(6, 0) + kBobsMac.substr(2));
    EXPECT_THAT(FramesForHost(), ElementsAre(kMiasMac + kBobsMac + arp + '\x02' + kBobsMac + kBobsMac.substr(2) +
                                             kMiasMac + kMiasMac.substr(2)));
}

TEST_F(Traffic, AFrameForAnUnknownMemberIsRelayedAndAsksOnceForAnIntroduction) {
    LogIn();
    net->client->SetConnectedMembers({{"10.9.0.7", "bob"}});
    for (const std::string& mac : {std::string(6, '\xff'), "\0\0\x0a\x08\0\x07"s, "\0\0\x0a\x09\0\x08"s}) {
        net->SendFromHost(mac + kToBob.substr(6));
    }
    const std::string relayed = "U;DataMsg;club;mia;10.9.0.7;STUN;000000000;D;mia;P;23;" + kToBob + ';';
    const std::string request =
        "R;IntroduceReqByIP;club;mia;10.9.0.7;" + LocalPort() + "\\,;127.0.0.2:9000;nocrypt;2.6.0;;";
    for (const auto& [wait, asks] : {std::pair(0s, true), {9s, false}, {7s, true}}) {
        net->RunFor(wait);
        net->SendFromHost(kToBob);
        EXPECT_EQ(net->server.Messages(), (asks ? Texts{relayed, request} : Texts{relayed})) << wait.count();
    }
}

// Anyone's Hello can make a node at a member's virtual address, under any name.
TEST_F(Traffic, AFrameForAnAddressThatOnlyAHelloGaveAsksForItsMemberAndFindsHimOnceHeIsIntroduced) {
    LogIn(1);
    net->Hear(stranger, "Hello;eve;10.9.0.7;0;0;0;");
    Settle();
    ASSERT_TRUE(Member("eve"));
    const std::string request =
        "R;IntroduceReqByIP;club;mia;10.9.0.7;" + LocalPort() + "\\,;127.0.0.2:9000;nocrypt;2.6.0;;";
    net->SendFromHost(kToBob);
    EXPECT_THAT(net->server.Messages(), ElementsAre(request));
    EXPECT_THAT(stranger.Datagrams(), IsEmpty());

    // The real member takes the address from the node that the Hello made, and keeps it when that node is gone.
    IntroduceBob();
    MakeBobDirect();
    for (const ACE_Time_Value start = net->clock.Now(); Elapsed(start) < 60s;) Settle();
    ASSERT_FALSE(Member("eve"));
    net->SendFromHost(kToBob);
    EXPECT_THAT(bob.Datagrams(), ElementsAre(HasSubstr("payload")));
    EXPECT_THAT(stranger.Datagrams(), IsEmpty());
}

TEST_F(Traffic, TheRoadFollowsRankReachAndProvider) {
    const struct {
        int rank;
        bool direct, throughHisServer;
        std::string hisIsp, frameRoads, urgentDataRoads;
    } cases[] = {
        {1, false, false, "0", "", "d1"}, {1, true, false, "b", "d", "d1"}, {2, false, false, "0", "1", "d1"},
        {2, false, true, "0", "2", "d2"}, {2, true, true, "0", "d", "d2"},  {2, true, false, "a", "d", "d1"},
        {2, true, false, "b", "1", "d1"},
    };
    for (const auto& c : cases) {
        Start();
        LogIn(c.rank, "a");
        IntroduceBob(c.hisIsp + ";127.0.0.3:9001;");
        if (c.direct) MakeBobDirect();
        if (c.throughHisServer) net->Hear(bobsServer, "PathTestAck;club;mia;bob;0;2;");
        net->SendFromHost(kToBob);
        EXPECT_EQ(Roads("payload"), c.frameRoads) << "case " << &c - cases;
        net->client->SendUsrData(10, "bob", "urgent data: \x20");
        net->Step();
        EXPECT_EQ(Roads("urgent"), c.urgentDataRoads) << "case " << &c - cases;
    }
}

TEST_F(Traffic, AtRankThreeTheChosenPathSteersFramesAndUserData) {
    // No probe is answered, so the cycle keeps the path that it starts from. Without the automatic choice, or below
    // rank 3, it picks none.
    const struct {
        bool direct;
        std::string hisServer, road, urgentDataRoads;
        std::string autoSelection = "1";
        int rank = 3;
    } cases[] = {{true, "127.0.0.3:9001", "d", "d2"},
                 {false, "127.0.0.3:9001", "2", "2"},
                 {false, "127.0.0.2:9000", "1", "1"},
                 {false, "127.0.0.3:9001", "1", "d1", "0"},
                 {false, "127.0.0.3:9001", "1", "d1", "1", 2}};
    for (const auto& c : cases) {
        Start({{"EnablePathAutoSelection", c.autoSelection}});
        LogIn(c.rank, "a");
        IntroduceBob("b;" + c.hisServer + ';');
        if (c.direct) MakeBobDirect();
        for (int round = 0; round < 500 && Member("bob")->CurrPathID.empty(); ++round) Settle();
        EXPECT_EQ(Member("bob")->CurrPathID.empty(), c.rank < 3 || c.autoSelection == "0") << "case " << &c - cases;

        net->SendFromHost(kToBob);
        EXPECT_EQ(Roads("payload"), c.road);
        for (const auto& [data, roads] : {std::pair("data", c.road), {"urgent data: \x20", c.urgentDataRoads}}) {
            net->client->SendUsrData(10, "bob", data);
            net->Step();
            EXPECT_EQ(Roads("data"), roads) << data;
        }
    }
}

TEST_F(Traffic, RelayingIsLimitedByALeakyBucket) {
    LogIn(2, "", /*rate=*/1);
    net->clock.Advance(60s);
    // With its 29 bytes of header and trailer this is 8200 bits: five of them are 40 more than the bucket holds.
    const std::string frame = kToBob + std::string(996 - kToBob.size(), 'x');
    const auto relayedAfter = [&](std::chrono::milliseconds time) {
        net->clock.Advance(time);
        for (int i = 0; i < 7; ++i) net->SendFromHost(frame);
        return Roads("payload").size();
    };
    EXPECT_EQ(relayedAfter(0ms), 5U) << "the first is paid for by the idle time";
    EXPECT_EQ(relayedAfter(39ms), 0U);
    EXPECT_EQ(relayedAfter(1ms), 1U);
    EXPECT_GT(relayedAfter(-1h), 0U) << "the clock was set back";
}

TEST_F(Traffic, AFrameWithoutRoomForItsTrailerIsDroppedWhole) {
    LogIn();
    IntroduceBob();
    MakeBobDirect();
    for (const std::size_t size : {1999, 2000, 1998})
        net->SendFromHost(kToBob + std::string(size - kToBob.size(), 'x'));
    EXPECT_THAT(bob.Messages(), ElementsAre(testing::AllOf(StartsWith("D;mia;P;1998;"), testing::EndsWith("xx;"))));
}

TEST_F(Traffic, ReceivedFramesReachTheHostAndShowWhereTheMemberIs) {
    LogIn(1);
    IntroduceBob();
    WatchAdapter();
    for (const std::string& bad : {DataFrame("bob;P;-1;", kToMia), DataFrame("bob;", "P"), DataFrame("bob;P;", "5"),
                                   DataFrame(";P;5;", "short")}) {
        stranger.SendDatagram(bad);
    }
    net->server.SendDatagram(DataFrame("bob;E;8;", kToMia));
    net->server.SendDatagram(DataFrame("bob;P;1;", kToMia));
    EXPECT_THAT(FramesForHost(), ElementsAre(kToMia));
    EXPECT_FALSE(Member("bob")->IsDirect());

    // A nameless frame is bob's by its source MAC. His NAT has given him a new port.
    const UdpPeer newPort = net->MakePeer("127.0.0.7", 7001);
    newPort.SendDatagram(DataFrame(";P;21;", kToMia));
    EXPECT_THAT(FramesForHost(), ElementsAre(kToMia));
    EXPECT_TRUE(Member("bob")->IsDirect() && Member("bob")->IsAt(newPort.Address()));
    // Nobody has told of eve.
    stranger.SendDatagram(DataFrame("eve;P;21;", kToMia));
    EXPECT_THAT(FramesForHost(), IsEmpty());
    EXPECT_THAT(net->server.Messages(), ElementsAre(StartsWith("R;IntroduceReqByName;club;mia;eve;")));
}

TEST_F(Traffic, AnInjectedPacketLeavesUnderOurVirtualAddress) {
    LogIn();
    IntroduceBob();
    MakeBobDirect();
    const std::string header = "\x45\0\0\x14\x10\xe1\0\0\x80\x01"s;
    CBiDirectionString packet;
    packet.push_back(header + "\xff\xff\xc0\xa8\x01\x02\xc6\x33\x64\x01"s);
    net->client->InjectIpPacket(&packet, Ipv4::Parse("10.9.0.7").value());
    EXPECT_THAT(bob.Messages(), ElementsAre("D;mia;P;34;" + kBobsMac + kMiasMac + "\x08\0"s + header +
                                            "\xf5\xc5\x0a\x09\0\x05\xc6\x33\x64\x01;"s));
}

TEST_F(Traffic, UserDataOfEveryLengthArrivesByteForByteOrIsRefused) {
    LogIn(1);
    // The member "mia" and her server are at our own port, so that data for her pass both hops and come back.
    const std::string self = "127.0.0.1;" + LocalPort() + ";;0;127.0.0.1:" + LocalPort();
    net->Hear(net->server, "IntroduceAck;mia;10.9.0.6;" + self + ";nocrypt;2.6.0;;");
    net->Hear(net->server, "PathTestAck;club;mia;mia;0;2;");
    net->client->OpenUserPort(12)->Set(this);

    const std::size_t longest = 2000 - "PathTest;club;mia;mia;1;12;;"s.size();
    for (std::size_t length = 0; length <= longest + 2; ++length) {
        std::string data;
        while (data.size() < length) data += "\0;\\"s[(length + data.size()) % 3];
        if (length > 13) data[13] = 0;
        ASSERT_EQ(net->client->SendUsrData(12, "mia", data), length <= longest) << length;
        net->Step();
        ASSERT_EQ(std::exchange(received, {}), length <= longest ? Texts{"mia:" + data} : Texts{}) << length;
    }
}

TEST_F(Traffic, NobodyElseCanSendUserDataUnderOurName) {
    LogIn();
    net->client->SetDebugLevel(1);
    net->client->OpenUserPort(12)->Set(this);
    net->Hear(stranger, "PathTest;club;bob;mia;1;12;forged;");
    net->Hear(net->MakePeer("127.0.0.1", 5555), "PathTest;club;bob;mia;1;12;forged;");
    net->client->SendUsrData(12, "bob", "real");
    net->Hear(net->server, "PathTest;club;mia;bob;1;13;back;");
    EXPECT_THAT(net->server.Messages(),
                ElementsAre("U;PathTest;club;bob;mia;1;13;real;", StartsWith("R;IntroduceReqByName;club;mia;bob;")));
    EXPECT_THAT(received, ElementsAre("bob:back"));
    EXPECT_THAT(ReadLog(), HasSubstr("@@@@VeltoRecv: 6 @@@@\n"));

    // A port that nobody reads takes the datagram without a word.
    ASSERT_TRUE(net->client->OpenUserPort(14));
    const auto before = ReadLog().size();
    net->Hear(net->server, "PathTest;club;mia;bob;1;15;unread;");
    EXPECT_THAT(ReadLog().substr(before), Not(HasSubstr("@@@@VeltoRecv")));
}

TEST_F(Traffic, UserDataForNobodyAsksTheServerButANamelessFrameDoesNot) {
    LogIn();
    stranger.SendDatagram(DataFrame(";P;21;", kToMia));
    net->Step();
    EXPECT_THAT(net->server.Messages(), IsEmpty());
    net->client->SendUsrData(12, "", "data");
    net->Step();
    EXPECT_THAT(net->server.Messages(),
                ElementsAre("U;PathTest;club;;mia;1;13;data;", StartsWith("R;IntroduceReqByName;club;mia;;")));
}

class Keys : public Traffic {
protected:
    /// We lead the agreement with bob unless our name is the smaller one.
    void Meet(const std::string& me) {
        Start({{"enable_encrypt", "1"}, {"username", me}});
        LogIn(1);
        IntroduceBob();
        MakeBobDirect();
    }
    void BobSays(const std::string& numbers) { net->Hear(bob, "CryptPara;club;bob;x;10.9.0.7;128;" + numbers); }
    static std::string Fields(const KeyTexts& numbers) {
        std::string fields;
        for (const std::string& number : numbers.InWireOrder()) fields += number + ';';
        return fields;
    }
    KeyTexts Ours() { return Member("bob")->Crypt->Texts(); }
    /// As "ann", who answers bob's offer: both then hold the key, and the adapter is watched.
    void AgreeOnAKeyWithBob() {
        Meet("ann");
        his = CCryptogram(CCryptogram::KeyPair::Now);
        BobSays(Fields(his.Texts()));
        his.setEncryptParameters("", "", Ours().ownKey);
        Settle();
        WatchAdapter();
    }
    std::string EncryptedByBob(const std::string& length) {
        CBiDirectionString body;
        body.push_back(std::string(his.KeyCheckBytes()) + kToMia);
        his.EncryptMsg(body);
        return DataFrame("bob;E;" + length + ';', std::string(body.View()));
    }

    CCryptogram his{CCryptogram::KeyPair::Now};
};

TEST_F(Keys, TheLeaderConfirmsOnlyASoundReplyToItsOwnOffer) {
    Meet("mia");
    BobSays("");
    const KeyTexts offer = Ours();
    EXPECT_THAT(bob.Messages(),
                ElementsAre("R;CryptPara;club;mia;bob;10.9.0.5;128;" + offer.p + ";05;" + offer.ownKey + ';'));

    BobSays(Fields({offer.p, "05", "01", offer.ownKey}));
    BobSays(Fields({offer.p, "05", "07", "09"}));
    EXPECT_FALSE(Member("bob")->Crypt->IsReady());
    his.setEncryptParameters(offer.p, offer.g, offer.ownKey);
    BobSays(Fields(his.Texts()));
    BobSays(Fields({offer.p, "05", "07", offer.ownKey}));
    EXPECT_THAT(bob.Messages(), ElementsAre("R;CryptPara;club;mia;bob;10.9.0.5;128;" + Fields(his.Texts().Mirrored())));

    WatchAdapter();
    for (const char* length : {"23", "-1", "21"}) bob.SendDatagram(EncryptedByBob(length));
    EXPECT_THAT(FramesForHost(), ElementsAre(kToMia));
    for (const std::size_t size : {1999, 23}) net->SendFromHost(kToBob + std::string(size - kToBob.size(), 'x'));
    EXPECT_THAT(bob.Messages(), ElementsAre(testing::AllOf(StartsWith("D;mia;E;23;"), SizeIs(11 + 32 + 1))));
    EXPECT_THAT(net->server.Messages(), IsEmpty());
}

// The key check has sixteen bits, and anyone may have seen a frame of bob's: it is no proof of who sent it.
TEST_F(Keys, AnEncryptedFrameCountsOnlyFromOneOfHisRoads) {
    AgreeOnAKeyWithBob();
    const std::string frame = EncryptedByBob("21");
    stranger.SendDatagram(frame);
    EXPECT_THAT(FramesForHost(), IsEmpty());
    net->MakePeer("127.0.0.7", 7001).SendDatagram(frame);
    EXPECT_THAT(FramesForHost(), ElementsAre(kToMia));
}

TEST_F(Keys, TheOtherAnswersTheSameOfferAlikeAndKeepsItsKeyAgainstAnUnsoundOne) {
    Meet("ann");
    BobSays("");
    BobSays(Fields(his.Texts()));
    const std::string reply = "R;CryptPara;club;ann;bob;10.9.0.5;128;" + Fields(Ours());
    EXPECT_THAT(bob.Messages(), ElementsAre(reply));
    BobSays("17;05;07;");
    BobSays(Fields(his.Texts()));
    EXPECT_THAT(bob.Messages(), ElementsAre(reply));
}

TEST_F(Keys, AFrameThatCannotBeDecryptedAsksForAnIntroduction) {
    // A declared length that the body cannot hold is only found out after the key has been tried.
    for (const bool agreed : {false, true}) {
        for (const char* length : {"21", "99"}) {
            Meet("ann");
            if (agreed) BobSays(Fields(CCryptogram(CCryptogram::KeyPair::Now).Texts()));
            his.setEncryptParameters("", "", "07");
            WatchAdapter();
            for (int i = 0; i < 3; ++i) bob.SendDatagram(EncryptedByBob(length));
            EXPECT_THAT(FramesForHost(), IsEmpty());
            EXPECT_THAT(net->server.Messages(), ElementsAre(StartsWith("R;IntroduceReqByName;club;ann;bob;")))
                << agreed << ' ' << length;
            net->Step();
            EXPECT_THAT(net->server.Messages(), IsEmpty());
        }
    }
}

TEST_F(Keys, PlainFramesFromAMemberThatHasUsedOurKeyAskOnceForAnIntroduction) {
    // A member that has used the key and then speaks plainly has lost it. Before that, plain frames are only the end of
    // an agreement under way.
    for (const bool used : {false, true}) {
        AgreeOnAKeyWithBob();
        if (used) bob.SendDatagram(EncryptedByBob("21"));
        for (int i = 0; i < 3; ++i) bob.SendDatagram(DataFrame("bob;P;21;", kToMia));
        EXPECT_EQ(FramesForHost(), Texts(used ? 4 : 3, kToMia));
        net->Step();
        const testing::Matcher<Texts> asked =
            used ? ElementsAre(StartsWith("R;IntroduceReqByName;club;ann;bob;")) : testing::Matcher<Texts>(IsEmpty());
        EXPECT_THAT(net->server.Messages(), asked) << used;
    }
}

// Anyone can write our server's address, which relays every member's frames: the requests for new keys that frames
// draw take from the share of the known, in turn by the address that sent them.
TEST_F(Keys, RequestsForNewKeysTakeTheirTurnsByTheAddressWhoseFramesDrawThem) {
    Meet("ann");
    for (const std::string who : {"carol;8", "dave;9"}) {
        const std::string name = who.substr(0, who.find(';'));
        const std::string octet = who.substr(who.find(';') + 1);
        net->Hear(net->server, "IntroduceAck;" + name + ";10.9.0." + octet + ";127.0.0." + octet +
                                   ";7000;;0;127.0.0.3:9001;encrypt;2.6.0;;");
    }
    Settle();
    const auto requests = [&] {
        net->Step();
        Texts asked;
        for (const std::string& message : net->server.Messages()) {
            constexpr std::string_view kRequest = "R;IntroduceReqByName;club;ann;";
            if (message.starts_with(kRequest))
                asked.push_back(message.substr(kRequest.size(), message.find(';', kRequest.size()) - kRequest.size()));
        }
        return asked;
    };
    const auto garbage = [&] {
        for (const char* who : {"bob", "carol", "dave"})
            net->server.SendDatagram(DataFrame(std::string(who) + ";E;21;", std::string(24, 'x')));
    };
    garbage();
    EXPECT_THAT(requests(), ElementsAre("bob"));
    net->clock.Advance(500ms);
    garbage();
    EXPECT_THAT(requests(), IsEmpty());
    net->clock.Advance(600ms);
    garbage();
    EXPECT_THAT(requests(), ElementsAre("carol"));
}

// Offline there is nobody to ask for new keys, and the refusal would be written to the disk for every frame.
TEST_F(Keys, PlainFramesFromAMemberThatLostItsKeyWriteNothingOfTheirOwnWhileWeAreOffline) {
    AgreeOnAKeyWithBob();
    bob.SendDatagram(EncryptedByBob("21"));
    ASSERT_THAT(FramesForHost(), SizeIs(1));
    net->Hear(net->server, "ServerQuit;");
    ASSERT_NE(Status(), ONLINE_STATUS);
    net->client->SetDebugLevel(1);
    net->RunFor(1s);

    const std::string before = ReadLog();
    for (int frame = 0; frame < 100; ++frame) {
        bob.SendDatagram(DataFrame("bob;P;21;", kToMia));
        net->Step();
    }
    // The socket's own debug lines for each datagram, and the timers' lines, are all that is written. On a busy machine
    // the steps may wait long enough in virtual time for a login attempt, whose own check of being online is refused.
    const std::string written = ReadLog().substr(before.size());
    EXPECT_THAT(written, HasSubstr("Received a data message!"));
    const auto count = [&](std::string_view line) {
        std::size_t found = 0;
        for (auto at = written.find(line); at != std::string::npos; at = written.find(line, at + 1)) ++found;
        return found;
    };
    EXPECT_LE(count("action: 11\n"), count("Calling SendLoginMsgToSrv"));
}

TEST_F(Keys, TheAddressWithTheGreaterLastOctetOffersInItsContactAck) {
    Start({{"enable_encrypt", "1"}});
    LogIn();
    net->Hear(net->server, "ContactReq;bob;10.8.0.6;127.0.0.7;7000;;0;;encrypt;");
    EXPECT_THAT(net->server.Messages(), Contains(HasSubstr(";encrypt;2.6.0;")));
    net->Hear(net->server, "ContactReq;bob;10.9.1.4;127.0.0.7;7000;;0;;ENCRYPT;");
    EXPECT_THAT(net->server.Messages(),
                Contains(HasSubstr(";encrypt:" + Ours().p + ":05:" + Ours().ownKey + ";2.6.0;")));
}

}  // namespace
}  // namespace velto::test
