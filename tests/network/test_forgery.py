"""What a stranger can make a member on a public address do, without seeing any of its traffic."""

import threading
import time
import types

from lab import Scenario
from lab.waiting import PATIENCE, in_background, wait_for
from lab.wire import body, frame

CLIENT_PORT = 19800
STRANGER_PORT = 5000


class Stranger:
    """Knows the group's name, its members' names and its servers, as anyone might."""

    def __init__(self, host, victim):
        self.address = host.address
        self.socket = host.socket(port=STRANGER_PORT)
        self.socket.settimeout(PATIENCE)
        self.victim = (victim.host.address, CLIENT_PORT)
        self.number = 0
        self.heard = []

    def send(self, *fields):
        self.number += 1
        self.socket.sendto(frame(self.number, "U", body(*fields)), self.victim)

    def settle(self):
        """Returns once the victim has handled all that was sent: it acknowledges a reliable frame that follows."""
        self.number += 1
        self.socket.sendto(frame(self.number, "R", body("Pace")), self.victim)
        while (datagram := self.socket.recv(4096)) != frame(self.number, "A"):
            self.heard.append(datagram)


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
        mallory = Stranger(self.lab.host("mallory"), alice)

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

        mallory = Stranger(self.lab.host("mallory"), alice)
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
        self.assertEqual([datagram for datagram in received(mallory.socket) if b";DataMsg;" in datagram], [])

        # An answer would make him believe in a road to bob that alice does not take.
        self.assertEqual([datagram for datagram in mallory.heard if b"PathTestAck" in datagram], [])
