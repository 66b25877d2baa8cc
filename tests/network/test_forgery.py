"""What a stranger can make a member on a public address do, without seeing any of its traffic."""

import collections
import contextlib
import re
import socket
import sys
import threading
import time
import types

from lab import Scenario
from lab.peer import Cipher, safe_prime, udp_frame
from lab.waiting import PATIENCE, Worker, in_background, readable, wait_for
from lab.wire import DATA_HEADER, Message, body, data_frame, frame

CLIENT_PORT = 19800
STRANGER_PORT = 5000
SINK_PORT = 9999  # where forged UDP packets are addressed on the virtual LAN
ENCRYPT = {"enable_encrypt": 1}
FORGING_TIME = 130  # seconds: a record falls silent some 40 s after each introduction, which asked anew then
SERVER_DELAY = 0.025  # seconds each way, as across a country
FLOOD_RATE = 1500  # datagrams a second
FLOOD_LIMIT = 150  # seconds; a flood ends with its block, or after this long
MEETING_LIMIT = 45  # seconds: two keep-alive intervals and their timer, as a first Hello may come before the login ends
LONG_FLOOD = 180  # seconds
PRIME = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF61"
LONG_FLOOD_RATE = 1000  # datagrams a second
NEAR_SERVER = 0.03  # seconds each way
FAR_SERVER = 0.075
CROWD = 1000  # listed members, most of them offline
FAST_HEARTBEATS = {"heartBeatTxInterval": 4000}  # ms: one at each check of the heartbeat timer, every 5 s
HEARTBEAT_CHECK = 5  # seconds
FAST_KEEP_ALIVES = {"heartBeatToPeersTxInterval": 2000}  # ms: a Hello to each direct member at each check
ACK_FLOOD = 120  # seconds
CUT_OFF = 8  # seconds: a frame is given up after some 15 s
NUMBERS_GUESSED = range(-20, 100)  # about the latest that a stranger has seen: more than a client sends in a second
_FRAME = re.compile(rb"STUN;(\d{9});([RUASD]);(.*)\0", re.DOTALL)


class Stranger:
    """Knows the group's name, its members' names and its servers, as anyone might. It sees none of the victim's
    traffic, but acknowledges every reliable frame that reaches it and answers every path probe as the member
    named in it would, so that whatever the victim sends its way looks like a member's road that works."""

    def __init__(self, lab, host, victim, port=STRANGER_PORT):
        self.address = host.address
        self.socket = host.socket(port=port)
        self.victim = (victim.host.address, CLIENT_PORT)
        self.number = 0
        self.sent = 0  # bytes
        self.heard = []  # every datagram that reached it
        self._worker = Worker(self._answer)
        lab.cleanups.callback(self._worker.stop)

    def send(self, *fields, kind="U"):
        self.number += 1
        self.send_datagram(frame(self.number, kind, body(*fields)))

    def send_datagram(self, datagram):
        self.sent += len(datagram)
        self.socket.sendto(datagram, self.victim)

    def settle(self):
        """Returns once the victim has handled all that was sent: it acknowledges a reliable frame that follows."""
        self.send("Pace", kind="R")
        acknowledgement = frame(self.number, "A")
        wait_for(lambda: acknowledgement in self.heard, f"the acknowledgement of frame {self.number}")

    def data_frames(self):
        return [datagram for datagram in list(self.heard) if datagram.startswith(DATA_HEADER)]

    def _answer(self):
        if not readable(self.socket):
            return
        datagram, sender = self.socket.recvfrom(1 << 16)
        self.heard.append(datagram)
        parts = _FRAME.fullmatch(datagram)
        if not parts or parts[2] in (b"A", b"D"):
            return
        if parts[2] != b"U":
            self.socket.sendto(frame(int(parts[1]), "A"), sender)
        message = Message(time.monotonic(), sender, parts[2].decode(), parts[3])
        if message.name == "PathTest" and len(message.fields) >= 5 and int(message.fields[4]) < 10:
            group, answerer, prober, probe, path = message.fields[:5]
            self.number += 1
            answer = body("PathTestAck", group, prober, answerer, probe, path)
            self.socket.sendto(frame(self.number, "U", answer), sender)


def hello(member, local_addresses="", reply=0):
    """A Hello in the member's name, as the member would send it."""
    return ("Hello", member.name, member.address, 0, 0, reply, "2.6.0", local_addresses,
            "%s:%d" % member.account.server.address if member.account.server else "")


def hello_under_a_new_name(number):
    """A Hello probe of 50 bytes in its frame, in a name that nobody has."""
    return "Hello", "n%06d" % number, "10.77.0.200", 0, 0, 0


def forge_hellos_from_new_ports(host, victim, count, stop, per_second=4000, limit=20):
    """Sends Hellos under new names, each from a port of its own that is closed at once, as one who forges his
    addresses would: nobody acknowledges what they draw. Gives how many went out, after `limit` seconds at most."""
    start = time.monotonic()
    sent = 0
    while sent < count and not stop.is_set() and time.monotonic() - start < limit:
        with host.inside():
            for number in range(sent, min(sent + per_second // 100, count)):
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as forger:
                    forger.bind(("0.0.0.0", 20000 + number))
                    forger.sendto(frame(1, "U", body(*hello_under_a_new_name(number + 1))),
                                  (victim.host.address, CLIENT_PORT))
                sent += 1
        time.sleep(max(0.0, start + sent / per_second - time.monotonic()))
    return sent


def plain_frame(member, to, data=b"forged"):
    """A plain data frame in the member's name: a UDP datagram to the sink port of the other member."""
    packet = udp_frame(member.address, to.address, SINK_PORT, data)
    return data_frame(member.name, "P", len(packet), packet)


def key_offer(member, to):
    """An offer of new key numbers in the member's name."""
    return ("CryptPara", "team", member.name, to.name, member.address, 128, *Cipher(safe_prime()).texts())


def asked_for(server, member, targets):
    """Those of the targets that the member has asked the server to introduce."""
    return {message.fields[2] for message in server.introduction_requests(member.name, set(targets))}


def within(seconds, condition):
    """Whether the condition holds before so many seconds have passed."""
    deadline = time.monotonic() + seconds
    while not (result := condition()) and time.monotonic() < deadline:
        time.sleep(0.01)
    return bool(result)


def received(sink):
    sink.setblocking(False)
    datagrams = []
    while True:
        try:
            datagrams.append(sink.recv(4096))
        except BlockingIOError:
            return datagrams


class Forgery(Scenario):
    def test_answers_for_a_silent_server_do_not_time_it(self):
        """
        alice --+-- server
        mallory +-- mute (listed, and never answers)
        """
        server = self.lab.server()
        mute = self.lab.host("mute")
        sink = mute.socket(port=7000)
        self.lab.group.servers.append(types.SimpleNamespace(address=(mute.address, 7000)))
        alice = self.lab.member("alice", self.lab.host("a"))
        mallory = Stranger(self.lab, self.lab.host("mallory"), alice)

        # Probe ids count up from 0. He answers the first ones for the silent server, over and over.
        stop = threading.Event()
        self.addCleanup(stop.set)

        def answer_for_mute():
            while not stop.is_set():
                for probe in range(64):
                    mallory.send("NetRTTTestAck", 1, format(probe, "x"), mute.address)
                time.sleep(0.02)

        forging = in_background(answer_for_mute)
        self.lab.log_in(alice)
        self.assertIs(alice.account.server, server)

        server.quit()
        server.silent = False
        wait_for(lambda: len(server.messages("Register", "alice")) == 2, "her login after the server quit", 120)
        alice.wait_until_online()
        stop.set()
        forging.result(PATIENCE)
        heard = received(sink)
        self.assertTrue([datagram for datagram in heard if b";NetRTTTest;" in datagram], "mute was not probed")
        self.assertEqual([datagram for datagram in heard if b";Register;" in datagram], [])

    def test_probes_and_answers_under_a_members_name_change_no_road(self):
        """
        alice ----+-- server
        mallory --+-- NAT -- bob, whose firewall lets UDP out to the server only
        reflector +
        """
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.host("a"))
        bob = self.lab.member("bob", self.lab.home("b"))
        bob.host.nft(f"""table ip firewall {{
            chain leaving {{
                type filter hook output priority filter
                oifname "lo" accept
                meta l4proto udp ip daddr != {server.host.address} drop
            }}
        }}""")
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)
        self.assertNotEqual(alice.peers()["bob"].direct, 1)

        mallory = Stranger(self.lab, self.lab.host("mallory"), alice)
        reflector = self.lab.host("reflector")
        sink = reflector.socket(port=9000)
        lure = (f"{mallory.address}:{STRANGER_PORT}", "a" * 500)

        def assert_roads_hold(what):
            mallory.settle()
            self.assertNotEqual(alice.peers()["bob"].direct, 1, what)
            self.assertEqual(alice.ping(bob, count=3, interval=0.2), 3, what)

        mallory.send("PathTestAck", "team", "alice", "bob", 0, 0)
        assert_roads_hold("an answer on the direct path")
        mallory.send("PathTest", "team", "alice", "bob", 1, 0, *lure)
        assert_roads_hold("a probe on the direct path")

        # Bob's server would be mallory, and the dual line of bob the reflector.
        mallory.send("PathTest", "team", "alice", "bob", 2, 2, *lure, f"{reflector.address}:9000")
        mallory.send("PathTestAck", "team", "alice", "bob", 3, 2)
        assert_roads_hold("a probe and an answer on the path through his server")
        time.sleep(1)  # the Hellos that the reflector would get are resent every 300 ms
        self.assertEqual(received(sink), [])
        self.assertEqual([datagram for datagram in mallory.heard if b";DataMsg;" in datagram], [])

        # An answer would make him believe in a road to bob that alice does not take.
        self.assertEqual([datagram for datagram in mallory.heard if b"PathTestAck" in datagram], [])

    def test_datagrams_in_a_met_members_name_do_not_move_him(self):
        """
        alice -------+-- NAT -- bob
        mallory -----+
                   server
        """
        self.lab.server()
        alice = self.lab.member("alice", self.lab.host("a"))
        bob = self.lab.member("bob", self.lab.home("b"))
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)
        road = alice.wait_for_peer(bob, direct=1).public
        self.assertEqual(alice.call("CreateVeltoSocket", 10), 1)
        mallory = Stranger(self.lab, self.lab.host("mallory"), alice)

        attacks = [("a Hello", lambda: mallory.send(*hello(bob), kind="R")),
                   ("a plain data frame", lambda: mallory.send_datagram(plain_frame(bob, alice))),
                   ("a user datagram", lambda: mallory.send("PathTest", "team", "alice", "bob", 1, 11, "forged"))]
        for attack, forge in attacks:
            with self.subTest(attack):
                # After an attack that worked, bob's keep-alive takes him back.
                alice.wait_for_peer(bob, direct=1, public=road, limit=PATIENCE)
                frames = len(mallory.data_frames())
                forge()
                mallory.settle()
                public = alice.peers()["bob"].public
                replies = alice.ping(bob, count=5, interval=0.2)
                drawn = len(mallory.data_frames()) - frames
                self.assertTrue(public == road and replies >= 4 and drawn == 0 and not alice.datagrams,
                                f"{attack} in bob's name: alice has him at {public}, {replies} of 5 pings came back, "
                                f"mallory got {drawn} of his frames, a receiver got {alice.datagrams}")

    def test_hellos_in_the_name_of_a_member_not_met_make_no_road(self):
        """
        alice -------+-- carol
        mallory -----+-- bystander, with 38 addresses
        mute --------+-- server                      dora is listed, and not logged in
        """
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.host("a"))
        carol = self.lab.member("carol", self.lab.host("c"))
        dora = types.SimpleNamespace(name="dora", address=self.lab.group.add("dora").address,
                                     account=types.SimpleNamespace(server=server))
        self.lab.log_in(alice, carol)
        mallory = Stranger(self.lab, self.lab.host("mallory"), alice)

        with self.subTest("three Hellos"):
            for _ in range(3):
                mallory.send(*hello(carol), kind="R")
                mallory.settle()
            peer = alice.peers().get("carol")
            self.assertFalse(peer and peer.direct == 1 and peer.public == f"{mallory.address}:{STRANGER_PORT}",
                             f"three Hellos in carol's name made her direct at mallory: {peer}")
            alice.wait_for_ping(carol, limit=30)
            replies = alice.ping(carol, count=5, interval=0.2)
            self.assertGreaterEqual(replies, 4, "three Hellos in carol's name cut her off")
            self.assertEqual(mallory.data_frames(), [], "three Hellos in carol's name drew her frames")

        with self.subTest("a reflected Hello"):
            bystander = self.lab.host("bystander")
            addresses = bystander.more_addresses(38)
            wire = bystander.capture()
            mute = self.lab.host("mute").socket()
            lure = frame(1, "R", body(*hello(dora, f"{CLIENT_PORT}," + "".join(f"{each}," for each in addresses))))
            mute.sendto(lure, (alice.host.address, CLIENT_PORT))
            # A reliable answer would be sent again after 500 ms, and again and again.
            time.sleep(3)
            answers = [datagram for datagram in received(mute) if datagram != frame(1, "A")]
            burst = wire.udp(source=alice.host.address)
        with self.subTest("a reflected Hello: answers"):
            self.assertLessEqual(len(answers), 1, f"one Hello from an address that never acknowledges drew {answers}")
        with self.subTest("a reflected Hello: burst"):
            self.assertEqual(len(burst), 0, f"one Hello made alice send {len(burst)} datagrams to addresses it named")

    def test_plain_frames_from_a_stranger_reach_no_socket(self):
        """
        alice -----------+-- NAT -- bob
        dave (encrypts) -+-- erin (encrypts)
        mallory ---------+-- server              zoe, 10.77.0.9, is listed and not logged in
        """
        self.lab.server()
        alice = self.lab.member("alice", self.lab.host("a"))
        bob = self.lab.member("bob", self.lab.home("b"))
        dave = self.lab.member("dave", self.lab.host("d"), ENCRYPT)
        erin = self.lab.member("erin", self.lab.host("e"), ENCRYPT)
        zoe = types.SimpleNamespace(name="zoe", address=self.lab.group.add("zoe", address="10.77.0.9").address)
        self.lab.log_in(alice, bob, dave, erin)
        self.lab.introduce(alice, bob)
        self.lab.introduce(dave, erin)
        wait_for_key(dave, erin)
        host = self.lab.host("mallory")

        attacks = [("a plain frame in bob's name", bob, alice, bob),
                   ("a plain frame in a name without a node", zoe, alice, bob),
                   ("a plain frame in the name of erin, who encrypts", erin, dave, erin)]
        sinks = {victim: victim.host.socket(port=SINK_PORT) for victim in (alice, dave)}
        for number, (attack, sender, victim, by) in enumerate(attacks):
            with self.subTest(attack):
                mallory = Stranger(self.lab, host, victim, port=STRANGER_PORT + number)
                mallory.send_datagram(plain_frame(sender, victim))
                mallory.settle()
                victim.wait_for_ping(by)  # its reply comes through the adapter after anything written before
                self.assertEqual(received(sinks[victim]), [], f"{attack} reached a socket of {victim.name}'s host")

    def encrypting_pair_and_a_stranger(self):
        """dave and erin, who have agreed on a key, and mallory, who writes to dave."""
        dave = self.lab.member("dave", self.lab.host("d"), ENCRYPT)
        erin = self.lab.member("erin", self.lab.host("e"), ENCRYPT)
        self.lab.log_in(dave, erin)
        self.lab.introduce(dave, erin)
        wait_for_key(dave, erin)
        mallory = Stranger(self.lab, self.lab.host("mallory"), dave)
        return dave, erin, mallory

    def test_key_offers_from_a_stranger_do_not_break_a_key(self):
        """
        dave (encrypts) --+-- erin (encrypts)
        mallory ----------+-- server

        Dave has the smaller name, so he answers offers.
        """
        self.lab.server()
        dave, erin, mallory = self.encrypting_pair_and_a_stranger()

        def offer():
            mallory.send(*key_offer(erin, dave), kind="R")

        with forging_every(0.25, offer):
            replies = dave.ping(erin, count=40, interval=0.25)
        self.assertGreaterEqual(replies, 36, "key offers in erin's name every 0.25 s cut dave off from her")
        self.assertEqual(mallory.data_frames(), [], "key offers in erin's name drew her frames")

    def test_a_stranger_naming_a_member_every_second_does_not_cut_him_off(self):
        """
        dave (encrypts) --+-- erin (encrypts)
        mallory ----------+-- server

        Each second mallory sends dave a Hello, a plain frame and a key offer, all in erin's name.
        """
        server = self.lab.server()
        dave, erin, mallory = self.encrypting_pair_and_a_stranger()

        def name_erin():
            mallory.send(*hello(erin), kind="R")
            mallory.send_datagram(plain_frame(erin, dave))
            mallory.send(*key_offer(erin, dave), kind="R")

        start = time.monotonic()
        with forging_every(1, name_erin):
            replies = dave.ping(erin, count=80, interval=0.25)
        requests = server.introduction_requests("dave", {erin.name, erin.address}, start)
        self.assertGreaterEqual(replies, 76, "a Hello, a plain frame and a key offer in erin's name each second "
                                             "cut dave off from her")
        self.assertLessEqual(len(requests), 1, f"dave asked for erin's introduction again and again: {requests}")

    def test_a_hello_each_second_asks_once_a_minute_for_a_plain_pair(self):
        """
        alice ----+-- NAT -- bob
        mallory --+-- server
        """
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.host("a"))
        bob = self.lab.member("bob", self.lab.home("b"))
        self.hellos_each_second_ask_once_a_minute(server, alice, bob)

    def test_a_hello_each_second_asks_once_a_minute_for_an_encrypting_pair(self):
        """
        dave (encrypts) --+-- erin (encrypts)
        mallory ----------+-- server
        """
        server = self.lab.server()
        dave = self.lab.member("dave", self.lab.host("d"), ENCRYPT)
        erin = self.lab.member("erin", self.lab.host("e"), ENCRYPT)
        self.hellos_each_second_ask_once_a_minute(server, dave, erin, agree_on_a_key=True)

    def test_a_hello_each_second_asks_once_a_minute_for_a_member_behind_a_symmetric_nat(self):
        """
        alice ----+-- symmetric NAT -- bob
        mallory --+-- server
        """
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.host("a"))
        bob = self.lab.member("bob", self.lab.home("b", symmetric=True))
        self.hellos_each_second_ask_once_a_minute(server, alice, bob)

    def test_a_hello_each_second_asks_once_a_minute_with_keep_alives_every_20_s(self):
        """
        alice ----+-- NAT -- bob        both send their keep-alives every 20 s
        mallory --+-- server
        """
        server = self.lab.server()
        keep_alive = {"heartBeatToPeersTxInterval": 20000}
        alice = self.lab.member("alice", self.lab.host("a"), keep_alive)
        bob = self.lab.member("bob", self.lab.home("b"), keep_alive)
        self.hellos_each_second_ask_once_a_minute(server, alice, bob)

    def hellos_each_second_ask_once_a_minute(self, server, victim, member, agree_on_a_key=False):
        """Mallory sends the victim a Hello in the idle member's name each second. Each question about the member brings
        an introduction that renews his record, and the pace of the questions must outlive it."""
        self.lab.log_in(victim, member)
        self.lab.introduce(victim, member)
        if agree_on_a_key:
            wait_for_key(victim, member)
        mallory = Stranger(self.lab, self.lab.host("mallory"), victim)

        start = time.monotonic()
        with forging_every(1, lambda: mallory.send(*hello(member), kind="R")):
            time.sleep(FORGING_TIME)
            replies = victim.ping(member, count=10, interval=0.5)
        asked = [round(message.time - start)
                 for message in server.introduction_requests(victim.name, {member.name, member.address}, start)]
        gaps = [later - earlier for earlier, later in zip(asked, asked[1:])]
        self.assertTrue(asked, f"a Hello in {member.name}'s name each second never made {victim.name} ask about him")
        self.assertGreaterEqual(min(gaps, default=60), 55,
                                f"{victim.name} asked about {member.name} at {asked} s of the Hellos in his name")
        self.assertGreaterEqual(replies, 8, f"{replies} of 10 pings came back from {member.name}")

    def test_a_member_behind_a_symmetric_nat_is_reached_where_his_probes_come_from_after_a_late_introduction(self):
        """
        alice ----+-- symmetric NAT -- bob
        mallory --+-- server, which passes on bob's consent only once his Hellos have reached alice

        A Hello in bob's name makes alice ask about him. Her new record of him starts at the port at which the server
        sees him, which his NAT keeps for the server alone, and his Hellos came before it: only his probes tell her
        where he is then.
        """
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.host("a"))
        bob = self.lab.member("bob", self.lab.home("b", symmetric=True))
        router = bob.host.router
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)
        alice.wait_for_peer(bob, direct=1)
        wire = alice.host.capture()
        mallory = Stranger(self.lab, self.lab.host("mallory"), alice)

        server.hold("ContactAck")
        start = time.monotonic()
        with forging_every(1, lambda: mallory.send(*hello(bob), kind="R")):
            wait_for(lambda: [message for message in server.messages("ContactAck", bob.name) if message.time > start],
                     "bob's consent to alice's question about him", 60)
        wait_for(lambda: [packet for packet in wire.udp(source=router.public_address, containing=b";Hello;bob;")
                          if packet.time > start], "bob's Hellos at alice")
        released = time.monotonic()
        server.release("ContactAck")
        for_server = bob.account.seen_at[1]
        wait_for(lambda: [packet for packet in wire.udp(source=alice.host.address, containing=b";Hello;alice;")
                          if packet.time > released and packet.destination[1] == for_server], "alice's new record")
        alice.wait_for_peer(bob, direct=1, limit=20)

        ports = {packet.source[1] for packet in wire.udp(source=router.public_address, destination=alice.host.address)
                 if packet.destination[1] == CLIENT_PORT}
        self.assertEqual(len(ports), 1, ports)
        record = alice.peers()["bob"].public
        replies = alice.ping(bob, count=10, interval=0.5)
        print(f"alice's record of bob at {record}; his datagrams from port {min(ports)}, the server sees him at port "
              f"{for_server}; {replies} of 10 pings came back", file=sys.stderr)
        self.assertEqual(record, f"{router.public_address}:{ports.pop()}")
        self.assertGreaterEqual(replies, 8, f"{replies} of 10 pings came back from bob")

    def test_frames_under_names_of_nobody_ask_nothing_and_keep_no_member_waiting(self):
        """
        alice ----+-- 25 ms -- server
        mallory --+-- bob, who restarts during the flood
        carol ----+

        Mallory sends alice plain frames under new names, none of them a member's, 1,500 a second. Her answer to the
        server's contact request for the restarted bob shares the one reliable queue to the server with any questions
        that those names draw.
        """
        server = self.lab.server(delay=SERVER_DELAY)
        alice = self.lab.member("alice", self.lab.host("a"), debug=0)
        bob = self.lab.member("bob", self.lab.host("b"), debug=0)
        carol = self.lab.member("carol", self.lab.host("c"), debug=0)
        self.lab.log_in(alice, bob, carol)
        self.lab.introduce(alice, bob)
        mallory = Stranger(self.lab, self.lab.host("mallory"), alice)

        with flooding(lambda name: mallory.send_datagram(plain_frame(nobody(name), alice))) as flood:
            time.sleep(5)
            start = time.monotonic()
            mallory.send(*hello(carol), kind="R")
            bob.kill()
            self.lab.log_in(bob.start())
            replies = alice.ping(bob, count=40, interval=1)
            asked_for_carol = server.introduction_requests(alice.name, {carol.name, carol.address}, start)
        asked_for_nobody = server.introduction_requests(alice.name, flood.names)
        asked_by_bob = server.introduction_requests(bob.name, {alice.name, alice.address}, start)[:1]
        answered = [message for message in server.messages("ContactAck", "alice") if message.time >= start][:1]
        met = " ".join(f"{what} at {messages[0].time - start:.1f} s;" for what, messages in
                       (("bob asked for alice", asked_by_bob), ("her contact answer reached the server", answered))
                       if messages)
        print(f"{flood.count} frames in {flood.seconds:.0f} s drew {len(asked_for_nobody)} requests "
              f"({len(asked_for_nobody) / flood.seconds:.0f} a second); carol was asked for {len(asked_for_carol)} "
              f"times; {met} {replies} of 40 pings to bob came back")
        self.assertEqual(len(asked_for_nobody), 0, "frames under names of nobody drew requests")
        self.assertGreaterEqual(len(asked_for_carol), 1, "a Hello in carol's name made no request for her")
        self.assertGreaterEqual(replies, 36, "the restarted bob was not met again in time")

    def test_without_a_member_list_names_of_nobody_ask_a_few_times_a_second(self):
        """
        alice ----+-- 25 ms -- server     the index server lists no members
        mallory --+-- bob

        Mallory sends alice plain frames and Hellos under new names, 1,500 a second. Then the server makes alice log in
        again, so that she forgets bob, and only his keep-alive Hello tells her of him.
        """
        self.lab.index1.lists_members = self.lab.index2.lists_members = False
        server = self.lab.server(delay=SERVER_DELAY)
        alice = self.lab.member("alice", self.lab.host("a"), debug=0)
        bob = self.lab.member("bob", self.lab.host("b"), debug=0)
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)
        mallory = Stranger(self.lab, self.lab.host("mallory"), alice)

        with flooding(frames_and_hellos([mallory], alice)) as flood:
            time.sleep(5)
            server.send(alice.account.seen_at, "ServerQuit")
            wait_for(lambda: len(server.messages("Register", "alice")) == 2, "her login after the server quit", 120)
            alice.wait_until_online()
            online = time.monotonic()
            with contextlib.suppress(AssertionError):
                alice.wait_for_peer(bob, direct=1, limit=MEETING_LIMIT)
            met = time.monotonic() - online
        asked = server.introduction_requests(alice.name, flood.names)
        most = max(collections.Counter(int(message.time) for message in asked).values(), default=0)
        print(f"{flood.count} frames and Hellos in {flood.seconds:.0f} s drew {len(asked)} requests "
              f"({len(asked) / flood.seconds:.1f} a second, at most {most} in one second); "
              f"bob was met {met:.1f} s after her login")
        # The budget is three a second, and three more at once; the network may bunch them.
        self.assertLessEqual(len(asked) / flood.seconds, 3.5, "names of nobody drew more than a few requests a second")
        self.assertLessEqual(most, 8, "names of nobody drew more than a few requests in one second")
        self.assertLess(met, MEETING_LIMIT, "bob was not met again after alice logged in again")

    def test_a_flood_under_new_names_from_one_address_leaves_a_restarted_member_room_to_meet(self):
        """
        alice ----+-- 30 ms -- server     the index server lists no members
        mallory --+-- NAT -- bob

        Mallory sends alice plain frames and Hellos under new names, 1,500 a second. alice restarts, and knows nobody;
        bob still knows her, and pings her at once.
        """
        self.flood_under_new_names_and_restart(1)

    def test_a_flood_under_new_names_from_ten_addresses_leaves_a_restarted_member_room_to_meet(self):
        """
        alice --------------+-- 30 ms -- server     the index server lists no members
        mallory0..mallory9 -+-- NAT -- bob
        """
        self.flood_under_new_names_and_restart(10)

    def flood_under_new_names_and_restart(self, addresses):
        self.lab.index1.lists_members = self.lab.index2.lists_members = False
        server = self.lab.server(delay=NEAR_SERVER)
        alice = self.lab.member("alice", self.lab.host("a"), debug=0)
        bob = self.lab.member("bob", self.lab.home("b"), debug=0)
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)
        strangers = [Stranger(self.lab, self.lab.host(f"mallory{number}"), alice) for number in range(addresses)]
        with flooding(frames_and_hellos(strangers, alice)) as flood:
            time.sleep(5)
            restarted = restart(self.lab, alice)
            # The first seconds are the strangers' as much as bob's when they are many.
            early = bob.ping(alice, count=5, interval=1) if addresses > 1 else 0
            replies = bob.ping(alice, count=40, interval=1)
        asked = server.introduction_requests(alice.name, flood.names)
        after = [message for message in asked if message.time >= restarted]
        per_second = len(asked) / flood.seconds
        print(f"{flood.count} frames and Hellos in {flood.seconds:.0f} s from {addresses} addresses drew {len(asked)} "
              f"requests ({per_second:.2f} a second, {len(after)} after the restart); {early} of the first pings and "
              f"{replies} of 40 pings from bob came back")
        self.assertGreaterEqual(replies, 36, "the restarted alice did not meet bob in time")
        self.assertLessEqual(per_second, 1.5 if addresses == 1 else 4, "the strangers drew too many questions")

    def test_a_flood_under_listed_names_keeps_our_own_messages_and_a_restarted_member_moving(self):
        """
        alice ----+-- 30 ms -- server     1,000 listed members, most of them offline
        mallory --+-- NAT -- bob

        Mallory sends alice plain frames under the listed names in turn, 1,500 a second. alice restarts; bob pings her.
        Meanwhile her own frames knock at offline members, and her reliable heartbeats go every 15 s.
        """
        self.flood_under_listed_names(NEAR_SERVER, 45)

    def test_a_flood_under_listed_names_for_three_minutes_with_a_far_server(self):
        """The same, with the server 75 ms away each way, for three minutes."""
        self.flood_under_listed_names(FAR_SERVER, LONG_FLOOD)

    def flood_under_listed_names(self, delay, seconds):
        self.lab.group.netmask = "255.255.0.0"
        server = self.lab.server(delay=delay)
        alice = self.lab.member("alice", self.lab.host("a"), debug=0, settings=FAST_HEARTBEATS)
        bob = self.lab.member("bob", self.lab.home("b"), debug=0)
        crowd = [self.lab.group.add(f"m{number}", f"10.77.{1 + number // 250}.{1 + number % 250}")
                 for number in range(CROWD)]
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)
        mallory = Stranger(self.lab, self.lab.host("mallory"), alice)
        knocker = alice.host.socket()
        listed = [types.SimpleNamespace(name=account.user, address=account.address) for account in crowd]

        with flooding(lambda name: mallory.send_datagram(plain_frame(listed[name % CROWD], alice)),
                      limit=seconds + 60) as flood:
            time.sleep(5)
            restarted = restart(self.lab, alice)
            pinging = in_background(lambda: bob.ping(alice, count=40, interval=1))
            knocks = {}
            for number in range(seconds // 2):
                address = crowd[-1 - number].address
                knocks[address] = time.monotonic()
                knocker.sendto(b"knock", (address, SINK_PORT))
                time.sleep(2)
            replies = pinging.result(PATIENCE)
            flooded = time.monotonic() - restarted
        names = {account.user for account in crowd}
        asked = [message for message in server.introduction_requests(alice.name, names, restarted)]
        knocked = [next((message.time - sent for message in server.introduction_requests(
            alice.name, {address}, sent)), None) for address, sent in knocks.items()]
        heartbeats = [message for message in server.messages("HearBeat", alice.name) if message.time >= restarted]
        waits = heartbeat_waits(heartbeats, delay)
        print(f"{flood.count} frames under listed names in {flood.seconds:.0f} s drew {len(asked)} requests in the "
              f"{flooded:.0f} s after the restart ({len(asked) / flooded:.2f} a second); {replies} of 40 pings from bob "
              f"came back; her frames' requests waited {describe(knocked)} s, her reliable heartbeats "
              f"{describe(waits)} s")
        self.assertGreaterEqual(replies, 36, "the restarted alice did not meet bob in time")
        self.assertLessEqual(len(asked) / flooded, 1.5, "the listed names drew too many questions")
        self.assertTrue(knocked and None not in knocked and max(knocked) <= 1,
                        f"her frames' requests waited {knocked} s")
        self.assertTrue(waits and max(waits) <= 1, f"her reliable heartbeats waited {waits} s")

    def test_twenty_members_behind_one_nat_all_meet_a_restarted_member(self):
        """
        alice --+-- 30 ms -- server     the index server lists no members
                +-- NAT -- m0 .. m19
        """
        alice, members = members_behind_one_nat(self.lab, NEAR_SERVER)
        seconds = meet_again(self.lab, alice, members, 40)
        print(f"alice met {len(seconds)} of {len(members)} members behind one NAT, the last after "
              f"{seconds[-1] if seconds else float('nan'):.1f} s")
        self.assertEqual(len(seconds), len(members), "members behind one NAT were not met")
        self.assertLessEqual(seconds[-1], 30, "members behind one NAT were met late")

    def test_hellos_under_new_names_draw_small_answers_and_leave_room_for_resends(self):
        """
        alice, on 101 addresses --+-- server, which loses the first copy of each request while the Hellos come
        mallory, on 10,001 ports -+                          five members are listed, and not logged in
        """
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.host("a"))
        absent = [self.lab.group.add(f"absent{number}").address for number in range(5)]
        alice.host.more_addresses(100)
        self.lab.log_in(alice)
        host = self.lab.host("mallory")
        mallory = Stranger(self.lab, host, alice)

        with self.subTest("one Hello"):
            hello = frame(1, "U", body(*hello_under_a_new_name(0)))
            self.assertEqual(len(hello), 50)
            mallory.send_datagram(hello)
            mallory.settle()
            answers = [datagram for datagram in mallory.heard if _FRAME.fullmatch(datagram)[2] not in (b"A", b"D")]
            self.assertTrue(len(answers) == 1 and len(answers[0]) <= 150,
                            f"a Hello of 50 bytes drew {len(answers)} datagrams of {list(map(len, answers))} bytes")

        with self.subTest("10,000 Hellos"):
            # Each packet for an absent member asks the server for an introduction, reliably, and the request goes in
            # two slices. The first copy of the first slice is lost, so it must be sent again.
            knocker = alice.host.socket()
            stop = threading.Event()
            self.addCleanup(stop.set)
            flood = in_background(forge_hellos_from_new_ports, host, alice, 10_000, stop)
            time.sleep(0.5)
            lost = 0
            for address in absent:
                with server.host.drop(f"ip saddr {alice.host.address} udp length > 1300") as loss:
                    knocker.sendto(b"knock", (address, SINK_PORT))
                    lost += within(2, loss.dropped)
            self.assertFalse(flood.done(), "the Hellos ended before the requests")
            sent = flood.result(PATIENCE)
            within(10, lambda: asked_for(server, alice, absent) == set(absent))
            self.assertEqual(sorted(set(absent) - asked_for(server, alice, absent)), [],
                             "requests that were not sent again")
            self.assertEqual((lost, sent), (len(absent), 10_000))

    def test_a_thousand_forgeries_a_second_for_three_minutes_cost_little(self):
        self.forgeries_for_three_minutes_cost_little()

    def test_a_thousand_forgeries_a_second_for_three_minutes_cost_little_without_a_member_list(self):
        self.lab.index1.lists_members = self.lab.index2.lists_members = False
        self.forgeries_for_three_minutes_cost_little()

    def forgeries_for_three_minutes_cost_little(self):
        """
        alice ----+-- NAT -- bob
        mallory --+-- server

        Mallory sends alice a thousand datagrams a second for three minutes, each kind that names a member in turn,
        each under a new name; and every second a Hello in bob's name. He acknowledges and answers all that he gets.
        """
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.host("a"), debug=0)
        bob = self.lab.member("bob", self.lab.home("b"), debug=0)
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)
        mallory = Stranger(self.lab, self.lab.host("mallory"), alice)
        other_server = "203.0.113.99:7000"

        def forge(number):
            name, address = nobody(number).name, nobody(number).address
            kinds = [
                lambda: mallory.send(*hello(nobody(number), f"9,{mallory.address},"), kind="R"),
                lambda: mallory.send_datagram(plain_frame(nobody(number), alice)),
                lambda: mallory.send("PathTest", "team", alice.name, name, 1, 11, "data"),
                lambda: mallory.send("PathTest", "team", alice.name, name, number, 0, other_server, "aaaa"),
                lambda: mallory.send("PathTest", "team", alice.name, name, number, 2, other_server, "aaaa",
                                     f"{mallory.address}:9"),
                lambda: mallory.send("PathTestAck", "team", alice.name, name, number, 0),
                lambda: mallory.send("CryptPara", "team", name, alice.name, address, 128, PRIME, "05", "1234",
                                     kind="R"),
                lambda: mallory.send("UserQuit", name, kind="R"),
                lambda: mallory.send("RequestPeerInfoByName", "team", alice.name),
            ]
            kinds[number % len(kinds)]()

        start, processor, sent, heard = time.monotonic(), alice.processor_seconds(), mallory.sent, len(mallory.heard)
        resident = []
        with forging_every(1, lambda: mallory.send(*hello(bob), kind="R")), \
                flooding(forge, LONG_FLOOD_RATE, LONG_FLOOD + 30) as flood:
            for _ in range(3):
                time.sleep((LONG_FLOOD - 10) / 3)
                resident.append(alice.memory())
            replies = alice.ping(bob, count=10, interval=0.5)
        seconds = time.monotonic() - start
        share = (alice.processor_seconds() - processor) / seconds
        drawn = sum(map(len, mallory.heard[heard:]))
        from_alice = [message for message in list(server.seen)
                      if message.time >= start and message.sender[0] == alice.host.address]
        for_nobody = server.introduction_requests(alice.name, flood.names, start)
        for_bob = [round(message.time - start)
                   for message in server.introduction_requests(alice.name, {bob.name, bob.address}, start)]
        print(f"{flood.count} forgeries in {flood.seconds:.0f} s, {mallory.sent - sent} bytes, drew {drawn} bytes; "
              f"alice sent her server {len(from_alice)} messages, {len(for_nobody)} of them about names of nobody, and "
              f"asked about bob at {for_bob} s; she used {share:.1%} of a core, her memory was "
              f"{', '.join(f'{figure / 1e6:.2f}' for figure in resident)} MB; {replies} of 10 pings came back")
        self.assertGreaterEqual(flood.count, LONG_FLOOD_RATE * (LONG_FLOOD - 10))
        self.assertLess(drawn, mallory.sent - sent, "the forgeries drew more bytes than they took")
        # Without a member list, names of nobody share three questions a second.
        most = 0 if self.lab.index1.lists_members else 3.5 * seconds
        self.assertLessEqual(len(for_nobody), most, "names of nobody drew more than a few questions a second")
        self.assertGreaterEqual(min((later - earlier for earlier, later in zip(for_bob, for_bob[1:])), default=60), 55,
                                f"alice asked about bob at {for_bob} s")
        self.assertLess(share, 0.2, "the forgeries took a fifth of a core")
        self.assertLess(resident[-1] - resident[0], 1_000_000, "her memory grew while the forgeries went on")
        self.assertGreaterEqual(replies, 9, "bob was cut off")

    def test_acknowledgements_from_a_stranger_stand_for_no_member_with_a_mapped_port(self):
        """
        alice (rank 3) --+-- NAT -- bob     the NAT forwards port 40000 to bob's port, and sends from port 30000
        mallory ---------+-- server

        bob acknowledges what reaches his mapped port from port 30000, so an acknowledgement that matches nothing may
        stand for him. Mallory acknowledges the numbers about the latest of alice's frames to bob, a thousand a second
        for two minutes, as if he knew her counter; and sends her a Hello each second. Meanwhile bob is cut off for 8 s.
        """
        server = self.lab.server()
        alice, bob, router, mapped = mapped_pair(self.lab)
        wire = alice.host.capture()
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)
        alice.wait_for_peer(bob, direct=1, public=mapped)
        bob.wait_for_peer(alice, direct=1)
        mallory = Stranger(self.lab, self.lab.host("mallory"), alice)
        acknowledged = collections.defaultdict(list)  # alice's numbers: when mallory acknowledged them

        latest = types.SimpleNamespace(number=None, read=0)

        def latest_number():
            """The lab reads it off her reliable frames and slices to bob, which follow her counter wherever they go."""
            packets, start = wire.packets, latest.read
            latest.read = len(packets)
            for packet in packets[start:latest.read]:
                parts = _FRAME.fullmatch(packet.payload)
                if (parts and parts[2] in (b"R", b"S") and packet.source[0] == alice.host.address
                        and packet.destination[0] == router.public_address):
                    latest.number = int(parts[1])
            return latest.number

        def forge(number):
            if number % LONG_FLOOD_RATE == 0:
                mallory.send(*hello_under_a_new_name(number))
            elif (latest := latest_number()) is not None:
                guess = latest + NUMBERS_GUESSED[number % len(NUMBERS_GUESSED)]
                acknowledged[guess].append(time.monotonic())
                mallory.send_datagram(frame(guess, "A"))

        start, processor, sent = time.monotonic(), alice.processor_seconds(), mallory.sent
        resident, reach = [alice.memory()], set()

        def watch_until(second):
            while time.monotonic() - start < second:
                reach.add(alice.peers()["bob"].direct)
                time.sleep(1)
            return time.monotonic()

        with flooding(forge, LONG_FLOOD_RATE, ACK_FLOOD + 30) as flood:
            cut = watch_until(30)
            with router.drop(f"ip saddr {alice.host.address}", f"ip daddr {alice.host.address}"):
                lifted = watch_until(30 + CUT_OFF)
            watch_until(ACK_FLOOD)
            resident.append(alice.memory())
            replies = alice.ping(bob, count=10, interval=0.5)
        share = (alice.processor_seconds() - processor) / (time.monotonic() - start)
        drawn = sum(len(packet.payload) for packet in wire.udp(source=alice.host.address, destination=mallory.address))

        sends = collections.defaultdict(list)  # the numbers of alice's reliable frames to the mapped port: when sent
        for packet in wire.udp(source=alice.host.address, destination=router.public_address):
            parts = _FRAME.fullmatch(packet.payload)
            if packet.time >= start and packet.destination[1] == 40000 and parts and parts[2] in (b"R", b"S"):
                sends[int(parts[1])].append(packet.time)
        while_cut, stood, untried, resent, late = judge_sends_while_cut(sends, acknowledged, cut, lifted)
        to_server = collections.Counter(message.name for message in list(server.seen)
                                        if message.time >= start and message.sender[0] == alice.host.address)
        print(f"{flood.count} forgeries in {flood.seconds:.0f} s, {mallory.sent - sent} bytes, drew {drawn} bytes; "
              f"{len(while_cut)} reliable frames went to {mapped} while bob was cut off, sent "
              f"{sorted(len(times) for times in while_cut.values())} times; {len(resent)} resent at other times; alice "
              f"used {share:.1%} of a core, her memory {resident[0] / 1e6:.2f} then {resident[-1] / 1e6:.2f} MB; "
              f"bob's node at {sorted(reach)}; she sent her server {dict(to_server)}; {replies} of 10 pings came back",
              file=sys.stderr)
        self.assertTrue(while_cut, "alice sent bob no reliable frame while he was cut off")
        self.assertEqual(untried, [], "mallory never acknowledged these while bob was cut off")
        self.assertEqual(stood, [], "mallory's acknowledgements stood for bob")
        self.assertEqual(resent, [], "bob's own acknowledgements did not count")
        self.assertEqual(late, [], "bob's acknowledgements after the cut did not count")
        self.assertEqual(reach, {1})
        self.assertLess(drawn, mallory.sent - sent, "the forgeries drew more bytes than they took")
        questions = {"IntroduceReqByName", "IntroduceReqByIP", "RequestPeerInfoByName"}
        self.assertEqual(questions & set(to_server), set(), "the forgeries drew questions to the server")
        self.assertLess(share, 0.1, "the forgeries took a tenth of a core")
        self.assertLess(resident[-1] - resident[0], 1_000_000, "her memory grew while the forgeries went on")
        self.assertEqual(replies, 10, "bob was cut off")


def judge_sends_while_cut(sends, acknowledged, cut, lifted):
    """Of alice's reliable frames to a mapped port, by number with the times that each went, and the times at which a
    stranger acknowledged each number: those that went while bob was cut off; those of them whose stranger's
    acknowledgement stood for bob, for they did not go again after it; those that the stranger never acknowledged while
    bob was cut off; those resent at other times; and those that went on after the cut."""
    while_cut = {number: times for number, times in sends.items() if cut <= times[0] < lifted}
    # The stranger acknowledged each of them after it went and before bob could, and it went again all the same.
    stood = [number for number, times in while_cut.items()
             if not any(times[0] < when < lifted and times[-1] > when for when in acknowledged[number])]
    untried = [number for number, times in while_cut.items()
               if not any(times[0] < when < lifted for when in acknowledged[number])]
    resent = [number for number, times in sends.items() if len(times) > 1 and not cut - 1 <= times[0] < lifted]
    late = [number for number, times in sends.items() if times[-1] > lifted + 2 and times[0] < lifted]
    return while_cut, stood, untried, resent, late


@contextlib.contextmanager
def forging_every(seconds, forge):
    """Forges at once and then every so many seconds, until the block ends."""
    stop = threading.Event()

    def repeat():
        while True:
            forge()
            if stop.wait(seconds):
                return

    forging = in_background(repeat)
    try:
        yield
    finally:
        stop.set()
        forging.result(PATIENCE)


def mapped_pair(lab):
    """alice (rank 3), and bob behind a NAT that forwards port 40000 to him and sends from port 30000; neither is
    logged in. Also the router, and bob's mapped address as the peers' list shows it."""
    alice = lab.member("alice", lab.host("a"), rank=3, debug=0, settings=FAST_KEEP_ALIVES)
    bob = lab.member("bob", lab.home("b"), debug=0, settings={"MappingPort": 40000, "EnableUPNPAutoPortMapping": 0})
    router = bob.host.router
    router.forward(40000, bob.host, CLIENT_PORT)
    router.remap(30000)
    return alice, bob, router, f"{router.public_address}:40000"


def restart(lab, member):
    """A new process, which knows nobody; it keeps its settings. Gives the time that it was online again."""
    member.kill()
    lab.log_in(member.start())
    member.call("SetVPNDebugLevel", 0)
    return time.monotonic()


def members_behind_one_nat(lab, server_delay, count=20):
    """alice, and members behind one NAT who have all met her; the index server lists no members."""
    lab.index1.lists_members = lab.index2.lists_members = False
    lab.server(delay=server_delay)
    alice = lab.member("alice", lab.host("a"), debug=0)
    router = lab.router("nat")
    members = [lab.member(f"m{number}", lab.host(f"m{number}", behind=router), debug=0) for number in range(count)]
    lab.log_in(alice, *members)
    for member in members:
        member.wait_for_ping(alice)
    return alice, members


def meet_again(lab, alice, members, limit):
    """Restarts alice while each member pings her every 0.5 s. Gives how long after her login she had met each of
    those she met within the limit, in order."""
    restarted = restart(lab, alice)
    met = {}
    stop = threading.Event()

    def ping_until_stopped(member):
        while not stop.is_set():
            member.ping(alice, count=1, wait=1)
            time.sleep(0.5)

    pinging = [in_background(ping_until_stopped, member) for member in members]
    try:
        # A Hello makes a node too, but only the server's word makes it direct.
        within(limit, lambda: met.update({name: time.monotonic() - restarted
                                          for name, peer in alice.peers().items() if peer.direct and name not in met})
               or len(met) == len(members))
    finally:
        stop.set()
        for each in pinging:
            each.result(PATIENCE)
    return sorted(met.values())


def heartbeat_waits(heartbeats, delay):
    """How long each reliable heartbeat took to reach the server, `delay` away, from the moment it was sent. Each check
    of the timer sends one, and only every third is reliable; the unreliable ones go at once, so each gap in theirs is
    the check that sent a reliable one, and those reach the server in the order they were sent."""
    unreliable = sorted(message.time for message in heartbeats if message.kind == "U")
    reliable = sorted(message.time for message in heartbeats if message.kind == "R")
    due = [(one + next) / 2 for one, next in zip(unreliable, unreliable[1:]) if next - one > 1.5 * HEARTBEAT_CHECK]
    if unreliable and len(reliable) > len(due):
        due.append(unreliable[-1] + HEARTBEAT_CHECK)
    return [round(arrived - sent + delay, 3) for arrived, sent in zip(reliable, due)]


def describe(waits):
    known = [wait for wait in waits if wait is not None]
    missing = len(waits) - len(known)
    return (f"{min(known):.2f} to {max(known):.2f}" if known else "nothing") + (f" ({missing} never sent)" * bool(missing))


def frames_and_hellos(strangers, victim):
    """A forger for `flooding`: the strangers in turn, each a plain frame and then a reliable Hello under new names."""

    def forge(number):
        stranger, turn = strangers[number % len(strangers)], number // len(strangers)
        if turn % 2:
            stranger.send_datagram(plain_frame(nobody(number), victim))
        else:
            stranger.send(*hello(nobody(number)), kind="R")

    return forge


def nobody(number, prefix="nobody"):
    """A name that no member has, with an address in the group's network that no member has either."""
    return types.SimpleNamespace(name=f"{prefix}{number}", address=f"10.77.0.{100 + number % 150}",
                                 account=types.SimpleNamespace(server=None))


@contextlib.contextmanager
def flooding(forge, rate=FLOOD_RATE, limit=FLOOD_LIMIT):
    """Forges under a new name each time, at a rate a second, until the block ends or after `limit` seconds. Gives the
    names and the figures."""
    flood = types.SimpleNamespace(names=set(), count=0, seconds=0)
    stop = threading.Event()

    def run():
        start = time.monotonic()
        while not stop.is_set() and time.monotonic() - start < limit:
            # The clock moves on between two readings: under load, a due time ahead at the first is past at the second.
            time.sleep(max(0.0, start + flood.count / rate - time.monotonic()))
            flood.names.add(nobody(flood.count).name)
            forge(flood.count)
            flood.count += 1
        flood.seconds = time.monotonic() - start

    running = in_background(run)
    try:
        yield flood
    finally:
        stop.set()
        running.result(PATIENCE)


def marked_pings(sender, receiver):
    """Whether three pings full of a marker were answered, and whether it was legible on the wire."""
    marker = b"for your eyes"
    with sender.host.capture() as wire:
        replies = sender.ping(receiver, count=3, size=1000, options=f"-p {marker.hex()}")
    return replies == 3, bool(wire.udp(containing=marker))


def wait_for_key(one, other):
    wait_for(lambda: marked_pings(one, other) == (True, False), f"a key for {one.name} and {other.name}", 90)
