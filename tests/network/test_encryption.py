"""Agreeing on keys, and what is on the wire afterwards."""

from lab import Scenario, main_scenario, wait_for

MARKER = b"for your eyes"
ENCRYPT = {"enable_encrypt": 1}


class Encryption(Scenario):
    def marked_pings(self, sender, receiver):
        """Whether five pings full of the marker were answered, and whether it was legible on the wire."""
        with sender.host.capture() as wire:
            replies = sender.ping(receiver, count=5, size=1352, options=f"-p {MARKER.hex()}")
        return replies == 5, bool(wire.udp(containing=MARKER))

    def wait_for_one_key(self, one, other):
        wait_for(lambda: self.marked_pings(one, other) == (True, False), f"a key for {one.name} and {other.name}", 90)

    @main_scenario
    def test_payload_is_hidden(self):
        """
        alice -- NAT --+-- NAT -- bob
                       +-- symmetric NAT -- carol
                       +-- NAT -- dave (no encryption)
                     server
        """
        self.lab.server()
        alice = self.lab.member("alice", self.lab.home("a"), ENCRYPT)
        bob = self.lab.member("bob", self.lab.home("b"), ENCRYPT)
        carol = self.lab.member("carol", self.lab.home("c", symmetric=True), ENCRYPT)
        dave = self.lab.member("dave", self.lab.home("d"))
        self.lab.log_in(alice, bob, carol, dave)
        for other in bob, carol, dave:
            self.lab.introduce(alice, other)

        wait_for(lambda: self.marked_pings(alice, dave) == (True, True), "legible pings to dave")
        self.wait_for_one_key(alice, carol)
        self.wait_for_one_key(alice, bob)
        with alice.host.capture() as wire:
            self.assertEqual(*alice.host.transfer(bob.host, bob.address, 20 << 20))
        self.assertEqual(wire.udp(containing=b";D;alice;P;") + wire.udp(containing=b";D;bob;P;"), [])
        self.assertGreater(len(wire.udp(containing=b";D;alice;E;1394;")), 1000)
        self.assertEqual([packet for packet in wire.udp() if packet.source[1] == 0], [])  # no IP fragments

    def test_with_another_implementation(self):
        """
        mia -- NAT --+-- five members in Python
                   server

        The greater name leads the agreement, and the greater address may put an offer into its introduction.
        """
        server = self.lab.server()
        mia = self.lab.member("mia", self.lab.home("m"), ENCRYPT, address="10.77.0.50")
        cases = [("adam", 1, "asks"), ("beth", 91, "asks"), ("cleo", 2, "is asked"), ("yann", 3, "asks"),
                 ("zoe", 92, "is asked")]
        peers = {name: self.lab.python_member(name, self.lab.host(name), server, address=f"10.77.0.{number}")
                 for name, number, _ in cases}
        peers["cleo"].wants_short_secret = True
        self.lab.log_in(mia)

        for name, _, role in cases:
            with self.subTest(name):
                peer = peers[name]
                peer.log_in()
                if role == "asks":
                    peer.ask_for("mia")
                else:
                    mia.host.ping(peer.account.address)
                peer.wait_for_key("mia")
                for size in 16, 21, 1352:  # the frame and its two check bytes fill the last block in different ways
                    mia.host.wait_for_ping(peer.account.address, size=size)
                for size in range(8):
                    peer.send_ping("mia", MARKER * size)
                wait_for(lambda: len(peer.replies) == 8, "mia's replies")
                self.assertCountEqual(peer.replies, [MARKER * size for size in range(8)])

    def test_crossed_introductions_end_in_one_key(self):
        """
        Four pairs, each:   one -- NAT --+-- NAT -- other
                                       server

        The greater name has the greater address or the smaller, and its request is the first or the second.
        """
        server = self.lab.server()
        pairs = []
        for number, (same_order, leader_first) in enumerate([(1, 1), (1, 0), (0, 1), (0, 0)], 1):
            names = [f"ann{number}", f"zed{number}"]
            addresses = [f"10.77.0.{number}1", f"10.77.0.{number}2"][::1 if same_order else -1]
            pair = [self.lab.member(name, self.lab.home(name), ENCRYPT, address=address)
                    for name, address in zip(names, addresses)]
            pairs.append(pair[::-1] if leader_first else pair)
        self.lab.log_in(*self.lab.members)

        # A relayed ping makes its sender ask by address and its receiver by name. Each gets the other's request
        # before the answer to its own.
        server.hold("IntroduceReqByIP", "IntroduceReqByName", "ContactAck")
        for first, second in pairs:
            first.wait_for_ping(second)
            server.wait_for("IntroduceReqByIP", first.name)
            server.wait_for("IntroduceReqByName", second.name)
        server.release("IntroduceReqByIP", "IntroduceReqByName")
        for member in self.lab.members:
            server.wait_for("ContactAck", member.name)
        server.release("ContactAck")

        for first, second in pairs:
            self.lab.introduce(first, second)
            self.wait_for_one_key(first, second)

    def test_a_killed_member_gets_a_new_key(self):
        """
        ann -- NAT --+-- NAT -- zed          each is killed in turn
                   server
        """
        self.lab.server()
        settings = {**ENCRYPT, "heartBeatToPeersTxInterval": 1000}
        ann, zed = (self.lab.member(name, self.lab.home(name), settings) for name in ("ann", "zed"))
        self.lab.log_in(ann, zed)
        self.lab.introduce(ann, zed)
        self.wait_for_one_key(ann, zed)

        for victim, survivor in (ann, zed), (zed, ann):
            survivor.wait_for_peer(victim, direct=1)
            victim.kill()
            self.lab.log_in(victim.start())
            victim.wait_for_peer(survivor)  # from a keep-alive, which brings no key: the survivor still has the old one
            self.wait_for_one_key(survivor, victim)

    def test_a_member_that_lost_its_key_and_speaks_plainly_gets_a_new_one(self):
        """
        mia -- NAT --+-- NAT -- bob       restarts without encryption
                     +-- zoe (Python)     restarts and forgets its key
                   server

        Each meets mia anew by her keep-alive Hello alone and pings her plainly, while she still holds the old key.
        Neither asks for an introduction, so she must, or nothing that she sends them can be read.
        """
        server = self.lab.server()
        settings = {**ENCRYPT, "heartBeatToPeersTxInterval": 1000}
        mia, bob = (self.lab.member(name, self.lab.home(name), settings) for name in ("mia", "bob"))
        zoe = self.lab.python_member("zoe", self.lab.host("zoe"), server)
        self.lab.log_in(mia, bob)
        zoe.log_in()

        self.lab.introduce(mia, bob)
        self.wait_for_one_key(bob, mia)
        mia.wait_for_peer(bob, direct=1)
        bob.kill()
        bob.set(enable_encrypt=0)
        self.lab.log_in(bob.start())
        bob.wait_for_peer(mia)
        wait_for(lambda: self.marked_pings(bob, mia) == (True, True), "plain pings from bob to mia")

        zoe.ask_for("mia")
        zoe.wait_for_key("mia")
        zoe.send_ping("mia", MARKER)
        wait_for(lambda: zoe.replies == [MARKER], "mia's encrypted reply")
        mia.wait_for_peer(zoe, direct=1)
        zoe.restart()
        wait_for(lambda: zoe.contacts["mia"].address, "mia's keep-alive at zoe")
        zoe.send_ping("mia", MARKER)
        zoe.wait_for_key("mia")
        zoe.send_ping("mia", MARKER * 2)
        wait_for(lambda: zoe.replies[1:] == [MARKER * 2], "mia's reply under the new key")
