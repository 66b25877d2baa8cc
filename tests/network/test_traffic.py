"""The kernel's own ping and TCP across the virtual LAN, on each of its paths."""

import time

from lab import Scenario, main_scenario, wait_for

FULL_SIZE = 1380 - 28  # the ping that fills the adapter's MTU
TRANSFER_SIZE = 20 << 20


class Traffic(Scenario):
    def assert_transfer_arrives(self, sender, receiver):
        self.assertEqual(*sender.host.transfer(receiver.host, receiver.address, TRANSFER_SIZE))

    def assert_datagrams_arrive(self, sender, receiver):
        for member in sender, receiver:
            self.assertEqual([member.call("CreateVeltoSocket", port) for port in (10, 12)], [1, 1])
        # Around 1270 bytes the message begins to travel in slices.
        for count, length in enumerate([1, 13, 1269, 1270, 1271, 1272, 1900], 1):
            data = (b";\0\\,\xff" * 2 + bytes(range(256)) * 8)[:length - 1] + b";"
            self.assertEqual(sender.call("Send", 12, receiver.name, data), length)
            wait_for(lambda: len(receiver.datagrams) >= count, f"a datagram of {length} bytes")
            self.assertEqual(receiver.datagrams[count - 1:], [(12, sender.name, data)])
        self.assertEqual(sender.call("Send", 12, receiver.name, bytes(2000)), -1)

    @main_scenario
    def test_direct_through_two_nats(self):
        """
        alice -- NAT --+-- NAT -- bob
                     server
        """
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.home("a"))
        bob = self.lab.member("bob", self.lab.home("b"))
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)
        alice.wait_for_peer(bob, direct=1)
        bob.wait_for_peer(alice, direct=1)
        listing = "bob;10.77.0.2;203.0.113.14:19800;;1;0;2.6.0;"
        self.assertEqual(alice.ask("GetConnectedMemsInfo", 99), (99, [listing]))
        self.assertEqual(alice.call("GetConnectedMemsInfo", len(listing)), len(listing) + 1)

        relayed = server.relayed.copy()
        self.assert_datagrams_arrive(alice, bob)
        self.assert_transfer_arrives(alice, bob)
        self.assertEqual(server.relayed, relayed)
        self.assertEqual([message for message in server.messages("PathTest") if message.fields[4] == "13"], [])

        bob.log_out()
        self.assertEqual(bob.host.interfaces(), {"lo", "eth0"})
        wait_for(lambda: alice.peers() == {}, "alice to forget bob")

    @main_scenario
    def test_relayed_for_a_symmetric_nat(self):
        """
        alice -- NAT --+-- symmetric NAT -- bob
                     server
        """
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.home("a"))
        bob = self.lab.member("bob", self.lab.home("b", symmetric=True))
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)

        self.assertEqual(self.relayed_of_ten_pings(server, alice, bob, size=FULL_SIZE), (10, 10))
        self.assertGreaterEqual(min(server.relayed_in_slices[name] for name in ("alice", "bob")), 10)
        self.assert_datagrams_arrive(bob, alice)
        self.assert_transfer_arrives(alice, bob)
        self.assertGreater(server.relayed_bytes["alice"], TRANSFER_SIZE)
        self.assertEqual((alice.peers()["bob"].direct, bob.peers()["alice"].direct), (0, 0))

    def test_members_of_two_servers_use_each_others(self):
        """
        alice -- NAT --+---------------+-- symmetric NAT -- bob
                     west -- 50 ms -- east
        """
        west, east = self.lab.server("west", delay=0), self.lab.server("east")
        west.host.line.delay_with[east.host.address] = 0.05
        alice = self.lab.member("alice", self.lab.home("a"), servers=[west], rank=3)
        bob = self.lab.member("bob", self.lab.home("b", symmetric=True), servers=[east], rank=3)
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)
        self.assertGreater(west.relayed["alice"], 0)  # before they had met, her own server passed it on

        alice.wait_for_peer(bob, path="2", limit=120)
        bob.wait_for_peer(alice, path="2")
        self.assertEqual(self.relayed_of_ten_pings(east, alice, bob), (10, 0))
        self.assertEqual(self.relayed_of_ten_pings(west, alice, bob, size=FULL_SIZE), (0, 10))

    def test_members_behind_one_router_share_the_lan(self):
        """
        alice --+-- NAT -- server
        bob ----+
        """
        server = self.lab.server()
        router = self.lab.router("router")
        alice, bob = (self.lab.member(name, self.lab.host(name, behind=router)) for name in ("alice", "bob"))
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)
        alice.wait_for_peer(bob, same_lan=1, direct=1, path="0", public="192.168.1.11:19800")
        bob.wait_for_peer(alice, same_lan=1, direct=1, path="0", public="192.168.1.10:19800")
        with self.lab.cut(router, server.host):
            alice.wait_for_ping(bob)

    def test_rank_1_never_relays(self):
        """
        alice (rank 1) -- NAT --+-- symmetric NAT -- bob
                                +-- NAT -- carol
                              server
        """
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.home("a"), rank=1)
        bob = self.lab.member("bob", self.lab.home("b", symmetric=True))
        carol = self.lab.member("carol", self.lab.home("c"))
        self.lab.log_in(alice, bob, carol)
        self.lab.introduce(alice, carol)

        self.assertEqual(alice.ping(bob, count=5), 0)
        alice.wait_for_peer(bob, direct=0)
        self.assertEqual(alice.ping(bob, count=20, interval=0.2), 0)
        self.assertEqual(server.relayed["alice"], 0)
        self.assertEqual([probe for probe in server.messages("PathTest") if probe.fields[2] == "alice"], [])

    def test_rank_3_moves_to_the_faster_path(self):
        """
        alice (rank 3) -- NAT -- 150 ms -- NAT -- bob (rank 2)
                           +---- server ----+
        """
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.home("a", delay=0), rank=3)
        bob = self.lab.member("bob", self.lab.home("b"))
        alice.host.router.line.delay_with[bob.host.public_address] = 0.15
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)
        alice.wait_for_peer(bob, direct=1, path="")
        bob.wait_for_peer(alice, direct=1)
        self.assertEqual(self.relayed_of_ten_pings(server, alice, bob), (0, 0))

        alice.wait_for_peer(bob, direct=1, path="1", limit=120)
        wait_for(lambda: "RTT test result for Usr(alice)" in bob.log(), "the end of bob's test cycle")
        self.assertEqual(self.relayed_of_ten_pings(server, alice, bob), (10, 0))

    def test_force_forward_relays_at_the_permitted_rate(self):
        """
        alice (ForceForward, 400 kbit/s) --+-- bob        no NAT anywhere
                                         server
        """
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.host("a"), settings={"ForceForward": 1}, rate=400)
        bob = self.lab.member("bob", self.lab.host("b"))
        wire = alice.host.capture()
        self.lab.log_in(alice, bob)
        alice.wait_for_ping(bob)
        bob.wait_for_peer(alice)
        self.assertEqual(self.relayed_of_ten_pings(server, alice, bob), (10, 10))

        bob.host.socket(port=9)
        sender = alice.host.socket()
        offered, before, start = 0, server.relayed_bytes["alice"], time.monotonic()
        while (relayed := server.relayed_bytes["alice"] - before) < 200_000 and time.monotonic() < start + 60:
            offered += sum(sender.sendto(bytes(1000), (bob.address, 9)) for _ in range(10))
            time.sleep(0.01)
        burst = 5120 + 1100  # the bucket, and the first frame after a pause, which the pause pays for
        permitted = burst + (time.monotonic() - start) * 400_000 / 8
        self.assertTrue(permitted / 4 < relayed <= min(permitted, offered / 2), (relayed, permitted, offered))

        self.assertEqual(wire.udp(alice.host.address, bob.host.address, b";D;"), [])
        self.assertEqual(alice.peers(), {})

    def test_back_through_the_server_when_the_direct_road_is_cut(self):
        """
        alice -- NAT --X-- NAT -- bob
                  +- server -+
        """
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.home("a"))
        bob = self.lab.member("bob", self.lab.home("b"))
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)
        alice.wait_for_peer(bob, direct=1)
        bob.wait_for_peer(alice, direct=1)

        with self.lab.cut(alice.host, bob.host):
            self.assertEqual(alice.ping(bob), 0)
            alice.wait_for_ping(bob, limit=150)  # the test cycle's end, a keep-alive, and its 30 sends
            self.assertEqual(self.relayed_of_ten_pings(server, alice, bob), (10, 10))

        # A new introduction, 20 s after the loss, finds the road open again.
        alice.wait_for_peer(bob, direct=1)
        bob.wait_for_peer(alice, direct=1)

    def test_a_changed_public_port_is_followed(self):
        """
        alice -- NAT (restarts with another port) --+-- bob
                                                  server
        """
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.home("a"))
        bob = self.lab.member("bob", self.lab.host("b"))
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)
        alice.wait_for_peer(bob, direct=1)
        bob.wait_for_peer(alice, direct=1, public="203.0.113.13:19800")

        server.hold("HearBeat")  # so bob can learn the port from nobody but alice
        alice.host.router.remap(30000)
        self.assertEqual(self.relayed_of_ten_pings(server, alice, bob), (0, 0))
        self.assertEqual(bob.peers()["alice"].public, "203.0.113.13:30000")

        # When the server tells her the new port, she meets everyone anew.
        server.release("HearBeat")
        wait_for(lambda: "This is in CStunClient::UpdateMyExtIPPort" in alice.log(), "alice to learn her port")
        self.lab.introduce(alice, bob)
        alice.wait_for_peer(bob, direct=1)
