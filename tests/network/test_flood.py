"""A million malformed and forged datagrams."""

import pathlib
import random
import socket
import struct
import time

from lab import Scenario
from lab.member import ONLINE
from lab.waiting import PATIENCE
from lab.wire import SLICE_SIZE, body, data_frame, frame

DATAGRAMS = 1_000_000
BATCH = 50  # even the longest ones fit a socket's queue this many times
MOST_SECONDS = 480
MOST_GROWTH = 32_000_000
CLIENT_PORT = 19800
PRIME = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF61"


class Forger:
    """Makes the datagrams. It knows the group's name, its members' names and its server."""

    def __init__(self, server):
        self.random = random.Random(1)
        self.server = server.address[0]
        self.noise = self.random.randbytes(2200)
        self.kinds = [getattr(self, name) for name in dir(self) if name.startswith("make_")]

    def datagram(self, number):
        return self.random.choice(self.kinds)(number)

    def below(self, limit):
        return int(self.random.random() * limit)

    def name(self):
        chance = self.below(100)
        return "bob" if chance == 0 else "n" * 500 * (chance == 1) + self.random.choice("az") + str(self.below(3000))

    def message(self, number, *fields):
        return frame(number, self.random.choice("RU"), body(*fields))

    def make_noise(self, _):
        return self.noise[:self.below(len(self.noise))]

    def make_damaged(self, number):
        whole = bytearray(self.random.choice([self.make_probe, self.make_hello, self.make_data])(number))
        whole[self.below(len(whole))] = self.below(256)
        return bytes(whole[:self.below(2 * len(whole))])

    def make_slice_of_many(self, number):
        return frame(number, "S", b"%03d;999;%s;" % (self.below(1000), b"s" * self.random.choice([1, SLICE_SIZE])))

    def make_odd_slice(self, number):
        return frame(number, "S", b"%03d;%03d;Hello;" % (self.below(3), self.below(3)))

    def make_acknowledgement(self, _):
        return frame(self.below(10 ** 9), "A")

    def make_hello(self, number):
        return self.message(number, "Hello", self.name(), f"10.77.0.{self.below(256)}", self.below(2), "isp",
                            self.below(2), "2.6.0", f"9,{self.server},192.168.9.{self.below(256)},", f"{self.server}:9")

    def make_probe(self, number):
        return self.message(number, self.random.choice(["PathTest", "PathTestAck"]), "team", "alice", self.name(),
                            number, self.random.choice([0, 1, 2, 10, 11]), f"{self.server}:9", "aaaa",
                            f"{self.server}:8")

    def make_data(self, _):
        content = self.noise[:self.below(200)]
        return data_frame(self.name(), self.random.choice("EP"), self.below(300) - 50, content)

    def make_keys(self, number):
        numbers = [PRIME, "05", f"{number:X}", "ABCD"][:self.below(5)]
        return self.message(number, "CryptPara", "team", self.name(), "alice", "10.77.0.9", 128, *numbers)

    def make_order(self, number):
        return self.message(number, *self.random.choice([
            ["AuthResult", "Success", "10.66.0.1", "255.255.255.0", "00", 10],
            ["AuthResult", "Failed", "0.0.0.0", "0.0.0.0", "01"],
            ["ServerQuit"],
            ["KickOutYou", "team", "alice", "device", "lan", "192.0.2.99", 1],
            ["UpdateYourIPPort", "team", "alice", "192.0.2.99", 9],
            ["RequestPeerInfoByName", "team", "alice"],
            ["IntroduceAck", self.name(), "10.77.0.2", "192.0.2.99", 9],
            ["ContactReq", self.name(), "10.77.0.2", "192.0.2.99", 9],
            ["UserQuit", self.name()]]))


class Flood(Scenario):
    def test_with_a_member_list(self):
        self.withstand()

    def test_without_a_member_list(self):
        """Anyone's Hello then makes a member."""
        self.lab.index1.lists_members = False
        alice = self.withstand()
        self.assertGreater(len(alice.peers()), 100)

    def withstand(self):
        """
        alice --+-- NAT -- bob
        mallory +-- server
        """
        server = self.lab.server()
        settings = {"enable_encrypt": 1}
        alice = self.lab.member("alice", self.lab.host("a"), settings, debug=0)
        bob = self.lab.member("bob", self.lab.home("b"), settings, debug=0)
        self.lab.log_in(alice, bob)
        self.lab.introduce(bob, alice)

        process = pathlib.Path(f"/proc/{alice.process.pid}")
        resident, received, start = alice.memory(), udp_counters(process)["InDatagrams"], time.monotonic()
        self.flood(self.lab.host("mallory"), alice, Forger(server))
        counters, seconds = udp_counters(process), time.monotonic() - start
        self.assertGreaterEqual(counters["InDatagrams"] - received, DATAGRAMS)
        self.assertEqual(counters["InErrors"], 0, "the kernel dropped datagrams")

        bob.wait_for_ping(alice)
        alice.wait_for_ping(bob)
        self.assertEqual(alice.status(), ONLINE)
        self.assertEqual(len(server.messages("Register", "alice")), 1, "she had to log in again")
        self.assertEqual(alice.ask("GetStunClientIPAndNetmask", 0, 16).texts, [alice.address])
        self.assertTrue(alice.adapter())
        growth = alice.memory("VmHWM") - resident
        print(f"{DATAGRAMS} datagrams in {seconds:.0f} s: peak memory {growth / 1e6:.1f} MB "
              f"above {resident / 1e6:.1f} MB, log {len(alice.log())} bytes")
        self.assertLess(growth, MOST_GROWTH)
        return alice

    def flood(self, host, victim, forger):
        """From 60,000 ports. A reliable frame follows each batch: its acknowledgement shows the queue to be empty."""
        with host.inside():
            raw = self.enterContext(socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_UDP))
        raw.connect((victim.host.address, 0))
        pacer = host.socket(port=1000)
        pacer.settimeout(PATIENCE)
        deadline = time.monotonic() + MOST_SECONDS
        for first in range(0, DATAGRAMS, BATCH):
            for number in range(first, first + BATCH):
                datagram = forger.datagram(number)
                raw.send(struct.pack("!4H", 2000 + forger.below(60_000), CLIENT_PORT, 8 + len(datagram), 0) + datagram)
            pacer.sendto(frame(first, "R", b"Pace;"), (victim.host.address, CLIENT_PORT))
            self.assertEqual(pacer.recv(100), frame(first, "A"))
            self.assertLess(time.monotonic(), deadline, f"only {first} datagrams were taken in time")


def udp_counters(process):
    names, values = (line.split()[1:] for line in (process / "net/snmp").read_text().splitlines() if line[:4] == "Udp:")
    return dict(zip(names, map(int, values)))
