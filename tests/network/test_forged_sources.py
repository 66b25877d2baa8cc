"""Floods whose datagrams carry forged source addresses, written with their own IP headers by a host that sees none of
the client's traffic. What alice sends back to the forged range goes to a host that drops it, as on the internet."""

import collections
import contextlib
import dataclasses
import itertools
import os
import random
import sys
import time
import types

from lab import Scenario, alone_scenario
from lab.forger import FORGED_NETWORK, forged_addresses, forged_port
from lab.waiting import PATIENCE, in_background, wait_for
from lab.wire import MOST_SENDS, SEQUENCE_NUMBERS, body, data_frame, frame
from test_forgery import (CLIENT_PORT, CROWD, CUT_OFF, ENCRYPT, FAST_KEEP_ALIVES, FLOOD_RATE, NEAR_SERVER,
                          NUMBERS_GUESSED, SINK_PORT, Stranger, flooding, forging_every, frames_and_hellos, hello,
                          judge_sends_while_cut, mapped_pair, meet_again, members_behind_one_nat, nobody, plain_frame,
                          restart)

PINGS = 80
PING_INTERVAL = 0.5  # seconds
FIRST_REPLY = 25  # seconds after alice's login at the latest
ANSWERED = 0.9  # of bob's pings from his first answered one on
SHARED_PER_SECOND = 3  # questions that the stranger's names may draw
SHARED_BURST = 3
LEAST_RATE = 0.95  # of the rate asked for, which the forger must reach
LEAST_ARRIVED = 0.99  # of what it wrote, which must reach alice's host
LONG_FLOOD = 180  # seconds
STEP = 30  # seconds between two readings of alice's processor and memory
ROUND_OF_GUESSES = 9  # one datagram in this many, a Hello, is followed by acknowledgements of every number guessed
FAR_SERVER = 0.15  # seconds each way
MEETING_BEHIND_ONE_NAT = 35  # seconds
# Strangers who receive what alice sends them prove themselves as members do, and eleven proven addresses take the
# three questions a second in turn: the members' NAT has its turn about every 11 / 3 s, and 4.5 s as the members' pings
# come, so twenty need 73 to 90 s.
MEETING_BESIDE_PROVEN_STRANGERS = 120  # seconds
FAR = 1_000_000  # numbers between a proof's and the counter's, at the least
PROBE_RATE = 30_000  # a second, each of which draws a proof
# The highest rate of probe Hellos from 1,000 forged addresses that a logged-in alice's host took whole for 20 s, with
# her client at 80 % of a core; at 70,000 a second it took 95 %, and her full socket lost some thousands. Path probes
# cost her less: 90,000 a second took 79 %.
HIGHEST_PROBE_RATE = 60_000
PROBES_A_PROCESS = 40_000  # a second: one process of the forger writes them with room to spare
BOB_AWAY = 0.1  # seconds each way, bob's NAT from the internet
BACK_AFTER = 10  # seconds after alice's login, when bob's NAT passes what he and she send each other again
MOST_LOST = 0.01  # of what reached her host, what a full socket may lose at the highest rate
GUESSED_ADDRESSES = 6
GUESSING_STAY = 10  # seconds at each address
GUESSING_HELLOS = 1000  # a second, each of which draws a proof to the address
GUESSING_ACKNOWLEDGEMENTS = 125_000  # a second, of random numbers
# The names of an address that has proven itself are asked about once a second, ahead of the line, in which an unproven
# address has no turn within its stay.
PROVEN_QUESTIONS = 2

ASKED_PER_SECOND = 20  # questions of a forger who reads the numbers of alice's answers
ACKNOWLEDGED_PER_SECOND = 1000
WORD_KEPT = 600  # seconds for which alice takes a name that the server told of as somebody's
RELOGIN_AT = 90  # seconds into the flood
MEETING_AFTER_LOGIN = 15  # seconds
KEYED_MEMBERS = 100
KEY_FLOOD = 60  # seconds


@dataclasses.dataclass
class Setting:
    server: object
    alice: object
    bob: object
    names: dict  # the listed names under which the stranger writes, and their addresses; empty: new names
    forger: object = None
    far_end: object = None


@dataclasses.dataclass
class Figures:
    """What one flood did to bob's meeting with the restarted alice."""
    restarted: float  # when alice was online again, on the monotonic clock
    written: int  # datagrams that the forger wrote meanwhile
    arrived: int  # of them, those that reached alice's host
    seconds: float  # of the flood
    per_second: float  # questions that the stranger's names drew
    most_in_a_second: int
    asked: float  # when alice asked about bob, after her login; None: never
    proven: float  # when bob acknowledged a proof of hers; None: never
    first_reply: float  # when bob's first ping came back, after her login; None: never
    answered: float  # the share of his pings from that one on that came back
    processor: float  # the share of a core that alice's client took from her restart to bob's last ping
    lost: int  # datagrams that a full socket lost on alice's host meanwhile

    def __str__(self):
        def when(seconds):
            return "never" if seconds is None else f"at {seconds:.1f} s"

        return (f"{self.written} datagrams written in {self.seconds:.0f} s ({self.written / self.seconds:.0f} a "
                f"second), {self.arrived} of them reached alice's host; the stranger's names drew "
                f"{self.per_second:.2f} questions a second (at most {self.most_in_a_second} in one second); after "
                f"alice's login bob was asked about {when(self.asked)} and proven {when(self.proven)}, his first ping "
                f"came back {when(self.first_reply)} and {self.answered:.0%} of his pings from it on; alice took "
                f"{self.processor:.0%} of a core, and a full socket on her host lost {self.lost} datagrams")


def people(names):
    """For a forger: the number-th datagram goes under one of these names, in turn, or under a new one."""
    listed = [types.SimpleNamespace(name=name, address=address, account=types.SimpleNamespace(server=None))
              for name, address in sorted(names.items())]
    return (lambda number: listed[number % len(listed)]) if listed else nobody


class Writer:
    """For `flooding`: from the sources in turn, a plain frame and then a reliable Hello, each under the next name;
    so each source writes a Hello every other turn. It counts the Hellos."""

    def __init__(self, forger, sources, victim, names):
        self.forger, self.sources, self.names, self.victim = forger, sources, people(names), victim
        self.destination = (victim.host.address, CLIENT_PORT)
        self.hellos = 0

    def __call__(self, number):
        source = self.source(number)
        if self.hello_turn(number):
            self.hellos += 1
            payload = frame(number % SEQUENCE_NUMBERS, "R", body(*hello(self.names(number))))
        else:
            payload = plain_frame(self.names(number), self.victim)
        self.forger.send(source, self.destination, payload)

    def source(self, number):
        return self.sources[number % len(self.sources)]

    def hello_turn(self, number):
        return number // len(self.sources) % 2 == 0


class Guesser(Writer):
    """Also acknowledges, after one Hello in ROUND_OF_GUESSES datagrams and from its source, every number about one that
    it knows, in turn: the latest that alice's counter gave, as `counter()` tells it, and the latest of her reliable
    messages that reached the far end for other addresses. Her answer to that Hello would be among them if its number
    followed her counter, or her other answers. It never reads what went to the source itself, which a forger cannot
    see. `rounds[source]` holds the numbers that it guessed about."""

    def __init__(self, forger, sources, victim, names, answers, counter):
        super().__init__(forger, sources, victim, names)
        self.answers, self.counter = answers, counter
        self.rounds = collections.defaultdict(list)
        self.played = 0

    def __call__(self, number):
        super().__call__(number)
        if number % ROUND_OF_GUESSES or not self.hello_turn(number):
            return
        source = self.source(number)
        self.played += 1
        if (latest := self.counter() if self.played % 2 else self.answers.latest(unseen=source)) is None:
            return
        self.rounds[source].append(latest)
        for offset in NUMBERS_GUESSED:
            self.forger.send(source, self.destination, frame((latest + offset) % SEQUENCE_NUMBERS, "A"))

    def guessed(self):
        """Alice's reliable frames to the forged addresses whose numbers were acknowledged from there."""
        def among_guesses(number, latest):
            return (number - latest - NUMBERS_GUESSED.start) % SEQUENCE_NUMBERS < len(NUMBERS_GUESSED)

        return [(source, number) for source, latests in self.rounds.items()
                for _, kind, number in self.answers.sent.get(source, [])
                if kind == b"R" and any(among_guesses(number, latest) for latest in latests)]


class FramesOnly(Writer):
    """Only plain frames, which draw questions and no proof."""

    def hello_turn(self, number):
        return False


class NamesFrom:
    """For introduction_requests(): the names that begin so."""

    def __init__(self, prefix):
        self.prefix = prefix

    def __contains__(self, name):
        return name.startswith(self.prefix)


@dataclasses.dataclass(frozen=True)
class ProbeHellos:
    """For a Stream: from the sources in turn, probe Hellos under new names, each of which draws a proof."""
    sources: list
    destination: tuple
    prefix = "probe"

    def __call__(self, number):
        payload = frame(number % SEQUENCE_NUMBERS, "R", body(*hello(nobody(number, self.prefix))))
        return self.sources[number % len(self.sources)], self.destination, payload


@dataclasses.dataclass(frozen=True)
class PathProbes:
    """For a Stream: from the sources in turn, direct path probes to the victim under new names, each of which draws a
    proof."""
    sources: list
    destination: tuple
    group: str
    victim: str
    server: str  # as a probe names its sender's server
    prefix = "probe"

    def __call__(self, number):
        probe = ("PathTest", self.group, self.victim, nobody(number, self.prefix).name, format(number, "x"), 0,
                 self.server, "a")
        payload = frame(number % SEQUENCE_NUMBERS, "U", body(*probe))
        return self.sources[number % len(self.sources)], self.destination, payload


@dataclasses.dataclass(frozen=True)
class ProofGuesser:
    """For a Stream of `rate` a second: from one of the sources at a time, moving to the next every `stay` seconds,
    `hellos` probe Hellos a second under new names, each of which draws a proof to that source and port, and in between
    acknowledgements of random numbers. The names that the n-th source writes begin with prefix(n)."""
    sources: list
    destination: tuple
    rate: int
    hellos: int
    stay: float

    @staticmethod
    def prefix(turn):
        return f"guess{turn}-"

    def __call__(self, number):
        turn = min(int(number / self.rate / self.stay), len(self.sources) - 1)
        if number % (self.rate // self.hellos):
            payload = frame(random.randrange(SEQUENCE_NUMBERS), "A")
        else:
            payload = frame(number % SEQUENCE_NUMBERS, "R", body(*hello(nobody(number, self.prefix(turn)))))
        return self.sources[turn], self.destination, payload


def probe_hellos(sources, destination, _):
    return ProbeHellos(sources, destination)

def latest_counted(server, member):
    """The number that the member's counter last gave a reliable frame or a slice that reached the server, or None: so
    the lab reads her counter for a forger who would know it. Her unreliable answers to strangers need not follow it."""
    return next((message.number for message in reversed(server.seen)
                 if message.kind in ("R", "S") and message.sender[0] == member.host.address), None)


def forged_sources(count):
    return [(address, forged_port(number)) for number, address in enumerate(forged_addresses(count))]


def distance(one, other):
    difference = (one - other) % SEQUENCE_NUMBERS
    return min(difference, SEQUENCE_NUMBERS - difference)


def numbered(payload):
    """(type letter, number) of a frame of the protocol, or None."""
    if len(payload) < 17 or payload[:5] != b"STUN;" or not payload[5:14].isdigit():
        return None
    return payload[15:16], int(payload[5:14])


def proven_at(wire, alice, router, counter, since):
    """When bob's NAT first passed on his acknowledgement of a reliable frame of alice's whose number lies far from
    every number that her counter gave her reliable frames to the server: a proof, which no other frame's number
    resembles."""
    acknowledged = {}
    for packet in wire.udp(source=router.public_address, destination=alice.host.address):
        if (parts := numbered(packet.payload)) and parts[0] == b"A":
            acknowledged.setdefault(parts[1], []).append(packet.time)
    times = [min((when for when in acknowledged.get(parts[1], []) if when >= packet.time), default=None)
             for packet in wire.udp(source=alice.host.address, destination=router.public_address)
             if packet.time >= since and (parts := numbered(packet.payload)) and parts[0] == b"R"
             and counter and min(distance(parts[1], number) for number in counter) > FAR]
    return min((when for when in times if when is not None), default=None)


class ForgedSources(Scenario):
    def test_the_forged_range_reaches_alice_and_her_answers_end_at_the_far_end(self):
        """
        alice, strict about reverse paths --+-- far end, where 198.18.0.0/15 leads from alice's host
        forger -----------------------------+-- NAT -- bob
        """
        setting = self.setting(forged=True)
        alice, forger, far_end = setting.alice, setting.forger, setting.far_end
        alice.host.run("sysctl -qw net.ipv4.conf.all.rp_filter=1 net.ipv4.conf.eth0.rp_filter=1")
        arrivals = forger.arrivals(alice.host)
        answers = far_end.numbered_frames()
        writer = Writer(forger, forged_sources(100), alice, {})
        seen_by_forger = forger.host.capture()
        for number in range(0, 400):
            writer(number)
        time.sleep(2)
        dropped, arrived = far_end.dropped(), arrivals.packets()
        answered = set(answers.sent) & set(writer.sources)
        print(f"{forger.sent} forged datagrams, {writer.hellos} of them Hellos: {arrived} reached alice's host; "
              f"{dropped} of her datagrams ended at the far end, her messages to {len(answered)} of the "
              f"{len(writer.sources)} addresses among them", file=sys.stderr)
        self.assertEqual(arrived, forger.sent, "forged datagrams were lost on the way to alice's host")
        self.assertGreaterEqual(dropped, writer.hellos, "her acknowledgements of the Hellos did not reach the far end")
        self.assertEqual(seen_by_forger.udp(source=alice.host.address), [], "the forger saw alice's traffic")
        self.assertEqual(alice.host.run(f"ip route get {forged_addresses(1)[0]}").split()[2], far_end.host.address)

    # Bob, behind a NAT, still knows alice when she restarts, and pings her at once.

    def test_new_names_from_a_thousand_forged_addresses_keep_no_restarted_member_waiting(self):
        """
        alice --+-- 30 ms -- server     the index server lists no members
        forger -+-- NAT -- bob
        far end +                       1,000 forged addresses, each again within a second
        """
        self.new_names_from_forged_addresses(1000)

    def test_new_names_from_ten_thousand_forged_addresses_keep_no_restarted_member_waiting(self):
        """The same from 10,000 addresses, each again within seven seconds."""
        self.new_names_from_forged_addresses(10_000)

    def new_names_from_forged_addresses(self, count):
        setting = self.setting(forged=True)
        self.assert_met(self.restart_beside(setting, Writer(setting.forger, forged_sources(count), setting.alice,
                                                            setting.names)))

    def test_listed_names_from_a_thousand_forged_addresses_keep_no_restarted_member_waiting(self):
        """
        alice --+-- 30 ms -- server     1,000 listed members, most of them offline, whose names the forger cycles
        forger -+-- NAT -- bob
        far end +
        """
        self.listed_names_from_forged_addresses(1000)

    def test_listed_names_from_ten_thousand_forged_addresses_keep_no_restarted_member_waiting(self):
        """The same from 10,000 addresses."""
        self.listed_names_from_forged_addresses(10_000)

    def listed_names_from_forged_addresses(self, count):
        setting = self.setting(forged=True, listed=True)
        self.assert_met(self.restart_beside(setting, Writer(setting.forger, forged_sources(count), setting.alice,
                                                            setting.names)))

    def test_a_flood_forged_as_our_servers_draws_a_few_questions_a_second(self):
        """
        alice --+-- 30 ms -- server     the index server lists no members
        forger -+-- NAT -- bob          every datagram from the server's address and port
        """
        setting = self.setting(forged=False)
        self.assert_met(self.restart_beside(setting, Writer(setting.forger, [setting.server.address], setting.alice,
                                                            setting.names)))

    def test_four_thousand_forged_addresses_each_second_for_three_minutes(self):
        """
        alice --+-- 30 ms -- server     the index server lists no members
        forger -+-- NAT -- bob
        far end +                       4,096 forged addresses, each once a second, for three minutes
        """
        setting = self.setting(forged=True)
        sources = forged_sources(4096)
        readings = []

        def read_every_step(restarted, until):
            processor, last = setting.alice.processor_seconds(), restarted
            while last + STEP < until:
                time.sleep(max(0.0, last + STEP - time.monotonic()))
                now, used = time.monotonic(), setting.alice.processor_seconds()
                readings.append((now - restarted, (used - processor) / (now - last), setting.alice.memory()))
                processor, last = used, now
            time.sleep(max(0.0, until - time.monotonic()))

        figures = self.restart_beside(setting, Writer(setting.forger, sources, setting.alice, setting.names),
                                      rate=len(sources), limit=LONG_FLOOD, meanwhile=read_every_step)
        print("alice after her login: " + ", ".join(f"at {second:.0f} s {share:.1%} of a core and {memory / 1e6:.1f} MB"
                                                    for second, share, memory in readings), file=sys.stderr)
        self.assertGreaterEqual(len(readings), 5, "the flood ended early")
        self.assert_met(figures)

    def test_acknowledgements_from_forged_addresses_prove_none_of_them(self):
        """
        alice --+-- 30 ms -- server     the index server lists no members
        forger -+-- NAT -- bob
        far end +                       1,000 forged addresses

        After one Hello in nine, the forger acknowledges from its source every number about the latest of alice's
        counter, or of her messages to the other forged addresses, 10,000 acknowledgements a second: as if it knew
        them. None of her reliable answers to a forged address may have a number that it acknowledged from there, while
        bob proves himself with his own acknowledgement.
        """
        setting = self.setting(forged=True)
        answers = setting.far_end.numbered_frames()
        guesser = Guesser(setting.forger, forged_sources(1000), setting.alice, setting.names, answers,
                          lambda: latest_counted(setting.server, setting.alice))
        figures = self.restart_beside(setting, guesser)
        guessed = guesser.guessed()
        rounds = sum(map(len, guesser.rounds.values()))
        frames = sum(kind == b"R" for source in guesser.rounds for _, kind, _ in answers.sent.get(source, []))
        print(f"{rounds} rounds of {len(NUMBERS_GUESSED)} acknowledgements from {len(guesser.rounds)} addresses; alice "
              f"sent those addresses {frames} reliable frames, and the forger acknowledged {len(guessed)} of their "
              f"numbers", file=sys.stderr)
        self.assertGreaterEqual(rounds * len(NUMBERS_GUESSED), 0.9 * 10_000 * figures.seconds,
                                "the forger wrote too few acknowledgements")
        self.assertGreater(frames, 0, "alice sent the forged addresses no reliable answer that could prove them")
        self.assertEqual(guessed[:10], [], "the forger guessed the numbers of alice's frames to forged addresses")
        self.assertIsNotNone(figures.proven, "bob never acknowledged a proof of alice's")
        self.assert_met(figures)

    def test_acknowledgements_forged_from_a_mapped_members_ip_stand_not_for_him(self):
        """
        alice (rank 3) --+-- NAT -- bob     the NAT forwards port 40000 to bob's port, and sends from port 30000
        forger ----------+-- server

        The forger writes bob's public IP as its source, at other ports than his two, and acknowledges every number
        about the latest of alice's frames to him, a thousand a second, as if it knew her counter. Meanwhile bob is cut
        off for 8 s: what alice sent him then must go again until he acknowledges it himself.
        """
        server = self.lab.server()
        alice, bob, router, mapped = mapped_pair(self.lab)
        wire = router.capture()
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)
        alice.wait_for_peer(bob, direct=1, public=mapped)
        bob.wait_for_peer(alice, direct=1)
        forger = self.lab.forger()
        # From his own port, 30000, or from the mapped port that the frames went to, the forger would be bob to
        # anyone; a forger's acknowledgement can stand for no member only from the others.
        ports = (CLIENT_PORT, 30001, 40001)
        acknowledged = collections.defaultdict(list)  # alice's numbers: when the forger acknowledged them
        latest = types.SimpleNamespace(number=None, read=0)

        def read_latest():
            for packet in reversed(wire.udp(source=alice.host.address, destination=router.public_address)):
                if (parts := numbered(packet.payload)) and parts[0] in (b"R", b"S"):
                    return parts[1]
            return None

        def forge(number):
            if time.monotonic() - latest.read > 0.05:
                latest.number, latest.read = read_latest(), time.monotonic()
            if latest.number is None:
                return
            guess = (latest.number + NUMBERS_GUESSED[number % len(NUMBERS_GUESSED)]) % SEQUENCE_NUMBERS
            acknowledged[guess].append(time.monotonic())
            forger.send((router.public_address, ports[number // len(NUMBERS_GUESSED) % len(ports)]),
                        (alice.host.address, CLIENT_PORT), frame(guess, "A"))

        start, reach = time.monotonic(), set()

        def watch_until(second):
            while time.monotonic() - start < second:
                reach.add(alice.peers()["bob"].direct)
                time.sleep(1)
            return time.monotonic()

        arrivals = forger.arrivals(alice.host)
        with flooding(forge, 1000, 90) as flood:
            cut = watch_until(20)
            with router.drop(f"ip saddr {alice.host.address}", f"ip daddr {alice.host.address}"):
                lifted = watch_until(28)
            watch_until(45)
            replies = alice.ping(bob, count=10, interval=0.5)
        arrived = arrivals.packets()
        sends = collections.defaultdict(list)  # the numbers of alice's reliable frames to the mapped port: when sent
        for packet in wire.udp(source=alice.host.address, destination=router.public_address):
            parts = numbered(packet.payload)
            if packet.time >= start and packet.destination[1] == 40000 and parts and parts[0] in (b"R", b"S"):
                sends[parts[1]].append(packet.time)
        while_cut, stood, untried, resent, late = judge_sends_while_cut(sends, acknowledged, cut, lifted)
        to_server = collections.Counter(message.name for message in list(server.seen)
                                        if message.time >= start and message.sender[0] == alice.host.address)
        print(f"{forger.sent} acknowledgements written in {flood.seconds:.0f} s from {router.public_address}, "
              f"{arrived} reached alice's host; {len(while_cut)} reliable frames went to {mapped} while bob was cut "
              f"off, sent {sorted(len(times) for times in while_cut.values())} times; {len(resent)} resent at other "
              f"times; bob's node at {sorted(reach)}; "
              f"she sent her server {dict(to_server)}; {replies} of 10 pings came back", file=sys.stderr)
        self.assert_written(flood, 1000, forger.sent, arrived)
        self.assertTrue(while_cut, "alice sent bob no reliable frame while he was cut off")
        self.assertEqual(untried, [], "the forger never acknowledged these while bob was cut off")
        self.assertEqual(stood, [], "the forger's acknowledgements stood for bob")
        self.assertEqual(resent, [], "bob's own acknowledgements did not count")
        self.assertEqual(late, [], "bob's acknowledgements after the cut did not count")
        self.assertEqual(reach, {1})
        self.assertEqual(replies, 10, "bob was cut off")

    # Probes that each draw a proof, beside the flood, while bob is far away.

    def test_thirty_thousand_probe_hellos_a_second_keep_no_far_restarted_member_waiting(self):
        """
        alice --+-- 30 ms -- server     the index server lists no members
        forger -+-- 100 ms -- NAT -- bob, whom the NAT cuts off from alice until 10 s after her login
        far end +                       1,000 forged addresses, which also write 30,000 probe Hellos a second
        """
        self.probes_beside_a_thousand_forged_addresses(probe_hellos, PROBE_RATE)

    def test_thirty_thousand_path_probes_a_second_keep_no_far_restarted_member_waiting(self):
        """The same with 30,000 path probes a second under new names."""
        def path_probes(sources, destination, setting):
            server = "%s:%d" % setting.server.address
            return PathProbes(sources, destination, self.lab.group.name, setting.alice.name, server)

        self.probes_beside_a_thousand_forged_addresses(path_probes, PROBE_RATE)

    @alone_scenario  # the rate is the highest that her processor takes with nothing else running
    def test_probe_hellos_at_the_highest_rate_that_alice_takes_keep_no_far_restarted_member_waiting(self):
        """The same with 60,000 probe Hellos a second, all of which alice's host must take."""
        figures = self.probes_beside_a_thousand_forged_addresses(probe_hellos, HIGHEST_PROBE_RATE)
        self.assertLessEqual(figures.lost, MOST_LOST * figures.arrived, "alice's host did not take the probes")

    def probes_beside_a_thousand_forged_addresses(self, make, rate):
        """`make(sources, destination, setting)` gives the probes' maker."""
        setting = self.setting(forged=True, bob_away=BOB_AWAY)
        sources = forged_sources(1000)
        probes = make(sources, (setting.alice.host.address, CLIENT_PORT), setting)
        figures = self.restart_beside(setting, Writer(setting.forger, sources, setting.alice, setting.names),
                                      probes=probes, probe_rate=rate, back_after=BACK_AFTER)
        self.assert_met(figures)
        return figures

    def test_random_acknowledgements_from_six_forged_addresses_prove_none_of_them(self):
        """
        alice --+-- 30 ms -- server     the index server lists no members
        forger -+-- mallory
        far end +                       1,000 forged addresses, and six more that guess

        Beside plain frames under new names from 1,000 forged addresses, which keep a long line of the unproven asking,
        one more forged address at a time sends alice 1,000 probe Hellos a second under new names, each of which draws
        a proof to it, and 125,000 acknowledgements of random numbers; every 10 s the next address takes over. A proven
        address's names go ahead of the line, about one a second, so they show whether it was proven. Mallory's own host
        acknowledges what alice sends him: his names show what a proven address's draw.
        """
        self.lab.index1.lists_members = self.lab.index2.lists_members = False
        server = self.lab.server(delay=NEAR_SERVER)
        alice = self.lab.member("alice", self.lab.host("a"), debug=0)
        self.lab.log_in(alice)
        forger, far_end = self.lab.forger(), self.lab.far_end()
        far_end.lead_here(alice.host)
        mallory = Stranger(self.lab, self.lab.host("mallory"), alice)
        sources = forged_sources(1000 + GUESSED_ADDRESSES)
        rate = GUESSING_HELLOS + GUESSING_ACKNOWLEDGEMENTS
        limit = GUESSED_ADDRESSES * GUESSING_STAY
        guesser = ProofGuesser(sources[1000:], (alice.host.address, CLIENT_PORT), rate, GUESSING_HELLOS, GUESSING_STAY)
        greetings = itertools.count()
        arrivals = forger.arrivals(alice.host)

        def greet():
            mallory.send(*hello(nobody(next(greetings), "mallory")), kind="R")

        with flooding(FramesOnly(forger, sources[:1000], alice, {}), FLOOD_RATE, limit + 30) as flood:
            time.sleep(5)
            start, processor = time.monotonic(), alice.processor_seconds()
            lost, dropped = alice.host.udp_counters()["RcvbufErrors"], far_end.dropped()
            with forging_every(0.2, greet):
                with forger.stream(guesser, rate, limit, processes=2) as stream:
                    stream.wait()
                time.sleep(1)  # for the last questions
            seconds = time.monotonic() - start
            processor = (alice.processor_seconds() - processor) / seconds
            lost, ended = alice.host.udp_counters()["RcvbufErrors"] - lost, far_end.dropped() - dropped
        written, arrived = forger.sent + stream.sent, arrivals.packets()
        hellos = stream.sent // (rate // GUESSING_HELLOS)
        acknowledgements = stream.sent - hellos
        asked = [server.introduction_requests(alice.name, NamesFrom(guesser.prefix(turn)), start)
                 for turn in range(GUESSED_ADDRESSES)]
        proven = [turn for turn, questions in enumerate(asked) if len(questions) >= PROVEN_QUESTIONS]
        by_mallory = server.introduction_requests(alice.name, NamesFrom("mallory"), start)
        firsts = ", ".join("never" if not questions else
                           f"{questions[0].time - stream.started - turn * GUESSING_STAY:.1f} s"
                           for turn, questions in enumerate(asked))
        print(f"{acknowledgements} acknowledgements and {hellos} Hellos from {GUESSED_ADDRESSES} addresses in "
              f"{stream.seconds:.0f} s ({acknowledgements / stream.seconds:.0f} and {hellos / stream.seconds:.0f} a "
              f"second), beside {flood.count} frames ({flood.count / flood.seconds:.0f} a second); {arrived} of "
              f"{written} reached alice's host, and a full socket there lost {lost}; {ended} of her datagrams ended at "
              f"the far end; she took {processor:.0%} of a core. The addresses' names drew "
              f"{[len(questions) for questions in asked]} questions, the first at {firsts} of their turn; "
              f"{len(proven)} addresses proven; mallory's drew {len(by_mallory)} in {seconds:.0f} s", file=sys.stderr)
        self.assertGreaterEqual(stream.sent, LEAST_RATE * rate * stream.seconds,
                                f"the forger wrote only {stream.sent / stream.seconds:.0f} of {rate} a second")
        self.assertGreaterEqual(arrived, LEAST_ARRIVED * written, f"only {arrived} of {written} reached alice's host")
        self.assertGreaterEqual(ended, 0.9 * hellos, "alice did not answer the guessing addresses' Hellos")
        self.assertGreaterEqual(len(by_mallory), seconds / 2, "mallory's names did not go ahead of the line")
        self.assertEqual(proven, [], "acknowledgements of random numbers proved forged addresses")

    def test_one_who_reads_alices_answers_takes_no_frame_of_a_mapped_member(self):
        """
        alice (rank 3) --+-- NAT -- bob     the NAT forwards port 40000 to bob's port, and sends from port 30000
        forger ----------+-- server

        The forger asks alice for her address twenty times a second from its own, and reads the numbers of her answers.
        Writing bob's public IP at port 30001, it acknowledges every number about the latest that it read, a thousand a
        second: first while alice meets bob, who is cut off from her, so that none of his datagrams has come; then
        while he is cut off for 8 s, and it sends a Hello in his name from that port each second.
        """
        self.lab.server()
        alice, bob, router, mapped = mapped_pair(self.lab)
        wire = router.capture()
        self.lab.log_in(alice, bob)
        forger = self.lab.forger()
        reader = Stranger(self.lab, forger.host, alice)
        his_voice, to_alice = (router.public_address, 30001), (alice.host.address, CLIENT_PORT)
        acknowledged = collections.defaultdict(list)  # alice's numbers: when the forger acknowledged them
        latest = types.SimpleNamespace(number=None, read=0)
        hellos = types.SimpleNamespace(sent=0)

        def read_latest():
            """Off her answers to the forger, as it reads them."""
            for datagram in reversed(reader.heard):
                if (parts := numbered(datagram)) and parts[0] in (b"R", b"U", b"S"):
                    return parts[1]
            return None

        def forge(number):
            if time.monotonic() - latest.read > 0.01:
                latest.number, latest.read = read_latest(), time.monotonic()
            guess = (latest.number + NUMBERS_GUESSED[number % len(NUMBERS_GUESSED)]) % SEQUENCE_NUMBERS
            acknowledged[guess].append(time.monotonic())
            forger.send(his_voice, to_alice, frame(guess, "A"))

        def hello_in_his_name():
            hellos.sent += 1
            forger.send(his_voice, to_alice, frame(hellos.sent, "R", body(*hello(bob))))

        def cut_off(during):
            with router.drop(f"ip saddr {alice.host.address}", f"ip daddr {alice.host.address}"):
                cut = time.monotonic()
                during()
                time.sleep(max(0.0, cut + CUT_OFF - time.monotonic()))
                return cut, time.monotonic()

        def her_frame_asks_for_him():
            alice.ping(bob, count=1)

        def hellos_each_second():
            with forging_every(1, hello_in_his_name):
                time.sleep(CUT_OFF)

        def asking():
            reader.send("RequestPeerInfoByName", "team", alice.name)

        met = None
        with forging_every(1 / ASKED_PER_SECOND, asking):
            wait_for(read_latest, "alice's first answer to the forger")
            asked, heard, written = reader.number, len(reader.heard), forger.sent
            arrivals = forger.arrivals(alice.host)
            start = time.monotonic()
            with flooding(forge, ACKNOWLEDGED_PER_SECOND, 150) as flood:
                first = cut_off(her_frame_asks_for_him)
                with contextlib.suppress(AssertionError):
                    alice.wait_for_peer(bob, direct=1, public=mapped, limit=30)
                    bob.wait_for_peer(alice, direct=1)
                    met = time.monotonic() - first[1]
                time.sleep(5)
                second = cut_off(hellos_each_second)
                time.sleep(10)
                replies = alice.ping(bob, count=10, interval=0.5)
            arrived, written = arrivals.packets(), forger.sent - written
            asked = reader.number - asked
        answered = sum(b";RequestPeerInfoByNameAck;" in datagram for datagram in reader.heard[heard:])
        sends = collections.defaultdict(list)  # the numbers of alice's reliable frames to bob's public IP: when sent
        for packet in wire.udp(source=alice.host.address, destination=router.public_address):
            if packet.time >= start and (parts := numbered(packet.payload)) and parts[0] in (b"R", b"S"):
                sends[parts[1]].append(packet.time)
        judged = {}
        for phase, (cut, lifted) in {"before his first datagram": first, "while he was cut off": second}.items():
            while_cut = {number: times for number, times in sends.items() if cut <= times[0] < lifted}
            # The forger's acknowledgement came after the frame went, and it went no more although bob never had it.
            taken = [number for number, times in while_cut.items() if len(times) < MOST_SENDS
                     and any(times[0] < when < lifted and times[-1] < when for when in acknowledged[number])]
            untried = [number for number, times in while_cut.items()
                       if not any(times[0] < when < lifted for when in acknowledged[number])]
            judged[phase] = while_cut, taken
            print(f"{phase}: {len(while_cut)} reliable frames went to bob's public IP, sent "
                  f"{sorted(len(times) for times in while_cut.values())} times; the forger took {len(taken)} of them "
                  f"and never acknowledged {len(untried)}", file=sys.stderr)
        print(f"the forger asked {asked} times and read {answered} answers; it wrote {written} datagrams in "
              f"{flood.seconds:.0f} s from {his_voice[0]}:{his_voice[1]}, {hellos.sent} of them Hellos, and {arrived} "
              f"reached alice's host; bob was met {met and round(met, 1)} s after the first cut; alice has him at "
              f"{alice.peers().get('bob')}; {replies} of 10 pings came back", file=sys.stderr)
        self.assert_written(flood, ACKNOWLEDGED_PER_SECOND, written, arrived)
        self.assertGreaterEqual(answered, 0.9 * asked, "the forger read too few of alice's answers")
        for phase, (while_cut, taken) in judged.items():
            self.assertTrue(while_cut, f"alice sent bob no reliable frame {phase}")
            self.assertEqual(taken, [], f"the forger took frames that bob never had, {phase}")
        self.assertIsNotNone(met, "alice and bob did not meet after the first cut")
        alice.wait_for_peer(bob, direct=1, public=mapped)
        self.assertGreaterEqual(replies, 9, "bob was cut off")

    # Members online far away, whose names the forger writes

    def test_listed_names_of_members_online_draw_their_shares_for_three_minutes(self):
        """
        alice --+-- 150 ms -- server     1,000 listed members online, who have all asked to meet alice, and
        forger -+-- bob                  whose own datagrams never come
        far end +                        their addresses, and 1,000 forged addresses that cycle their names

        The forger writes 1,500 datagrams a second for three minutes. At 90 s the server makes alice log in again, so
        that she forgets bob, and only his keep-alive Hellos tell her of him.
        """
        server = self.lab.server(delay=FAR_SERVER)
        far_end = self.lab.far_end()
        far_end.lead_here(server.host)
        alice = self.lab.member("alice", self.lab.host("a"), debug=0)
        bob = self.lab.member("bob", self.lab.host("b"), debug=0, settings=FAST_KEEP_ALIVES)
        far_end.lead_here(alice.host)
        sources = forged_sources(2 * CROWD)
        crowd = self.lab.crowd(server, sources[CROWD:])
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)
        # They all ask to meet her while the server is near, or her consents would take minutes.
        server.host.line.delay = 0
        for account in crowd:
            server.contact(account.user, alice.name)
            time.sleep(0.01)
        wait_for(lambda: len(server.messages("ContactAck", alice.name)) >= CROWD, "her consent to meet them all")
        server.host.line.delay = FAR_SERVER
        forger = self.lab.forger()
        names = {account.user: account.address for account in crowd}
        arrivals, written = forger.arrivals(alice.host), forger.sent
        start, met = time.monotonic(), None
        with flooding(Writer(forger, sources[:CROWD], alice, names), FLOOD_RATE, LONG_FLOOD) as flood:
            time.sleep(RELOGIN_AT)
            server.send(alice.account.seen_at, "ServerQuit")
            wait_for(lambda: len(server.messages("Register", alice.name)) == 2, "her login after the server quit", 120)
            alice.wait_until_online()
            online = time.monotonic()
            with contextlib.suppress(AssertionError):
                alice.wait_for_peer(bob, direct=1, limit=MEETING_AFTER_LOGIN + 30)
                met = time.monotonic() - online
            time.sleep(max(0.0, start + LONG_FLOOD - time.monotonic()))
        written, arrived = forger.sent - written, arrivals.packets()
        told = collections.defaultdict(list)  # the names that the server told alice of: when
        for when, user, member in list(server.told):
            if user == alice.name:
                told[member].append(when)
        by_address = {address: name for name, address in names.items()}
        asked = [message for message in server.introduction_requests(alice.name, {*names, *by_address}, start)
                 if message.time < start + flood.seconds + 1]

        def of_told(message):
            name = by_address.get(message.fields[2], message.fields[2])
            # She had the word once it had come the server's way and back.
            return any(message.time - WORD_KEPT < when < message.time - 2 * FAR_SERVER for when in told[name])

        of_told_names = [message for message in asked if of_told(message)]
        path_tests = [message for message in list(server.seen) if message.name == "PathTest" and message.time >= start
                      and message.sender[0] == alice.host.address and message.fields[1] in names]
        most = max(collections.Counter(int(message.time - start) for message in asked).values(), default=0)
        for_bob = [round(message.time - online, 1)
                   for message in server.introduction_requests(alice.name, {bob.name, bob.address}, online)]
        print(f"{written} datagrams written in {flood.seconds:.0f} s ({written / flood.seconds:.0f} a second), "
              f"{arrived} reached alice's host; alice asked about the listed names {len(asked)} times "
              f"({len(asked) / flood.seconds:.2f} a second, at most {most} in one second), {len(of_told_names)} of "
              f"them about names that the server had told her of ({len(of_told_names) / flood.seconds:.2f} a "
              f"second); she sent {len(path_tests)} path tests for them ({len(path_tests) / flood.seconds:.1f} a "
              f"second); after her login at {online - start:.0f} s she asked about bob at {for_bob} s and met him "
              f"{'never' if met is None else f'after {met:.1f} s'}", file=sys.stderr)
        self.assert_written(flood, FLOOD_RATE, written, arrived)
        # One burst of each share before the login, and one after.
        self.assertLessEqual(len(of_told_names), SHARED_PER_SECOND * flood.seconds + 2 * SHARED_BURST,
                             "names that the server told of drew more than three questions a second")
        self.assertLessEqual(len(asked), 2 * SHARED_PER_SECOND * flood.seconds + 4 * SHARED_BURST,
                             "the listed names drew more than six questions a second")
        self.assertTrue(met is not None and met <= MEETING_AFTER_LOGIN,
                        f"alice met bob {met} s after she had logged in again")

    def test_garbled_frames_from_our_servers_ip_ask_for_new_keys_within_the_share(self):
        """
        alice (encrypts) --+-- server     100 listed members online at forged addresses, whom alice has met
        forger ------------+-- far end

        For a minute the forger writes from the server's address, each second and for each of the members, a data frame
        in his name that is encrypted garbage.
        """
        server = self.lab.server()
        far_end = self.lab.far_end()
        far_end.lead_here(server.host)
        alice = self.lab.member("alice", self.lab.host("a"), ENCRYPT, debug=0)
        far_end.lead_here(alice.host)
        crowd = self.lab.crowd(server, forged_sources(KEYED_MEMBERS))
        self.lab.log_in(alice)
        knocker = alice.host.socket()

        def unmet():
            peers = alice.peers()
            return [account for account in crowd if account.user not in peers]

        deadline = time.monotonic() + 120
        while (missing := unmet()) and time.monotonic() < deadline:
            for account in missing:
                knocker.sendto(b"knock", (account.address, SINK_PORT))  # her own frame asks for him by his address
            time.sleep(2)
        self.assertEqual(missing, [], "alice did not meet these members")

        forger = self.lab.forger()
        garbage = [data_frame(account.user, "E", 60, os.urandom(64)) for account in crowd]
        to_alice = (alice.host.address, CLIENT_PORT)
        arrivals, written = forger.arrivals(alice.host), forger.sent
        start = time.monotonic()
        with flooding(lambda number: forger.send(server.address, to_alice, garbage[number % len(garbage)]),
                      len(garbage), KEY_FLOOD) as flood:
            time.sleep(KEY_FLOOD)
        written, arrived = forger.sent - written, arrivals.packets()
        time.sleep(1)  # what the last frames drew reaches the server
        names = {account.user for account in crowd}
        asked = [message for message in server.introduction_requests(alice.name, names, start)
                 if message.time < start + flood.seconds + 1]
        most = max(collections.Counter(int(message.time - start) for message in asked).values(), default=0)
        print(f"{written} frames written in {flood.seconds:.0f} s from {server.address[0]}, {arrived} reached alice's "
              f"host; alice asked for {len(asked)} introductions of those members ({len(asked) / flood.seconds:.2f} a "
              f"second, at most {most} in one second, of {len({message.fields[2] for message in asked})} members)",
              file=sys.stderr)
        self.assert_written(flood, len(garbage), written, arrived)
        self.assertLessEqual(len(asked), SHARED_PER_SECOND * flood.seconds + SHARED_BURST,
                             "garbled frames drew more than three requests for new keys a second")

    # Twenty members behind one NAT, with the server far away.

    def test_twenty_members_behind_one_nat_meet_a_restarted_member_beside_ten_forged_addresses(self):
        """
        alice ---+-- 150 ms -- server     the index server lists no members
        forger --+-- NAT -- m0 .. m19
        far end +                         ten forged addresses
        """
        alice, members = members_behind_one_nat(self.lab, FAR_SERVER)
        forger, far_end = self.lab.forger(), self.lab.far_end()
        far_end.lead_here(alice.host)
        arrivals = forger.arrivals(alice.host)
        self.meet_twenty_beside(alice, members, Writer(forger, forged_sources(10), alice, {}))
        self.assertGreaterEqual(arrivals.packets(), LEAST_ARRIVED * forger.sent, "forged datagrams were lost")

    def test_twenty_members_behind_one_nat_meet_a_restarted_member_beside_ten_strangers(self):
        """
        alice ---------------+-- 150 ms -- server     the index server lists no members
        mallory0..mallory9 --+-- NAT -- m0 .. m19
        """
        alice, members = members_behind_one_nat(self.lab, FAR_SERVER)
        strangers = [Stranger(self.lab, self.lab.host(f"mallory{number}"), alice) for number in range(10)]
        self.meet_twenty_beside(alice, members, frames_and_hellos(strangers, alice), MEETING_BESIDE_PROVEN_STRANGERS)

    def meet_twenty_beside(self, alice, members, forge, limit=MEETING_BEHIND_ONE_NAT):
        with flooding(forge) as flood:
            time.sleep(5)
            seconds = meet_again(self.lab, alice, members, limit + 10)
        print(f"{flood.count} datagrams in {flood.seconds:.0f} s ({flood.count / flood.seconds:.0f} a second); alice "
              f"met {len(seconds)} of {len(members)} members behind one NAT, at {[round(each) for each in seconds]} s "
              "after her login", file=sys.stderr)
        self.assertGreaterEqual(flood.count, LEAST_RATE * FLOOD_RATE * flood.seconds, "the flood fell short")
        self.assertEqual(len(seconds), len(members), "members behind one NAT were not met")
        self.assertLessEqual(seconds[-1], limit, "members behind one NAT were met late")

    def test_a_hello_that_gives_a_members_address_under_another_name_leaves_her_frames_asking(self):
        """
        alice (rank 1) --+-- server     the index server lists no members
        mallory ---------+-- carol

        Every second mallory sends alice a Hello under his own name that gives carol's virtual address, while alice
        pings carol, whom she has not met.
        """
        self.lab.index1.lists_members = self.lab.index2.lists_members = False
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.host("a"), rank=1)
        carol = self.lab.member("carol", self.lab.host("c"))
        self.lab.log_in(alice, carol)
        mallory = Stranger(self.lab, self.lab.host("mallory"), alice)
        himself = types.SimpleNamespace(name="mallory", address=carol.address,
                                        account=types.SimpleNamespace(server=None))
        hellos = []

        def greet():
            mallory.send(*hello(himself), kind="R")
            hellos.append(time.monotonic())

        with forging_every(1, greet):
            # The first Hello's question about his name is answered at once, and the answer removes his node; the
            # pace keeps the next ones from asking, so the node stays.
            wait_for(lambda: len(hellos) >= 3, "mallory's third Hello")
            mallory.settle()
            start = time.monotonic()
            replies = alice.ping(carol, count=40, interval=0.5)
        asked = [message.time - start for message in server.messages("IntroduceReqByIP", alice.name)
                 if message.time >= start and message.fields[2] == carol.address]
        print(f"alice asked the server about {carol.address} at {[round(each, 1) for each in asked]} s of her pings; "
              f"{replies} of 40 came back; mallory's node: {alice.peers().get('mallory')}", file=sys.stderr)
        self.assertTrue(asked and asked[0] < 1.5, "alice did not ask the server about carol's address at once")
        self.assertGreaterEqual(replies, 36, "alice's pings did not reach carol")

    # What the flood scenarios share

    def setting(self, forged, listed=False, bob_away=None):
        """The server 30 ms away, alice and bob behind a NAT, who have met; a forger and, when `forged`, the far end of
        its range, where alice's host has its route. `bob_away` is the delay each way between bob's NAT and the
        internet."""
        server = self.lab.server(delay=NEAR_SERVER)
        alice = self.lab.member("alice", self.lab.host("a"), debug=0)
        bob = self.lab.member("bob", self.lab.home("b", delay=bob_away), debug=0)
        names = {}
        if listed:
            self.lab.group.netmask = "255.255.0.0"
            crowd = [self.lab.group.add(f"m{number}", f"10.77.{1 + number // 250}.{1 + number % 250}")
                     for number in range(CROWD)]
            names = {account.user: account.address for account in crowd}
        else:
            self.lab.index1.lists_members = self.lab.index2.lists_members = False
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)
        setting = Setting(server, alice, bob, names, self.lab.forger())
        if forged:
            setting.far_end = self.lab.far_end()
            setting.far_end.lead_here(alice.host)
        return setting

    def restart_beside(self, setting, writer, rate=FLOOD_RATE, limit=150, meanwhile=None, probes=None, probe_rate=0,
                       back_after=None):
        """alice restarts 5 s into the flood, and bob pings her at once; `meanwhile(restarted, until)` runs beside his
        pings, and may keep the flood until its limit. Beside the flood the forger writes `probes`, a Stream's maker,
        `probe_rate` a second. With `back_after`, bob's NAT drops what he and alice send each other from her restart
        until so many seconds after her login. Checks the floods and prints the Figures, which it gives: the scenario
        checks them with assert_met(), after its own figures."""
        server, alice, bob, forger = setting.server, setting.alice, setting.bob, setting.forger
        router = bob.host.router
        wire = router.capture()
        arrivals = forger.arrivals(alice.host)
        forged_range = setting.far_end is not None
        written, dropped = forger.sent, setting.far_end.dropped() if forged_range else 0
        until = time.monotonic() + limit
        streaming = (forger.stream(probes, probe_rate, limit, processes=1 + probe_rate // PROBES_A_PROCESS) if probes
                     else contextlib.nullcontext())
        with flooding(writer, rate, limit) as flood, streaming as stream:
            time.sleep(5)
            cut = back_after and router.drop(f"ip saddr {alice.host.address}", f"ip daddr {alice.host.address}")
            restarted = restart(self.lab, alice)
            login = time.time() - (time.monotonic() - restarted)
            processor, lost = alice.processor_seconds(), alice.host.udp_counters()["RcvbufErrors"]
            pinging = in_background(bob.host.ping_replies, alice.address, PINGS, PING_INTERVAL)
            if cut:
                time.sleep(max(0.0, restarted + back_after - time.monotonic()))
                cut.lift()
            if meanwhile:
                meanwhile(restarted, until)
            replies = pinging.result(PATIENCE + PINGS * PING_INTERVAL)
            processor = (alice.processor_seconds() - processor) / (time.monotonic() - restarted)
            lost = alice.host.udp_counters()["RcvbufErrors"] - lost
        probed = stream.sent if probes else 0
        written, arrived = forger.sent - written + probed, arrivals.packets()
        names = {*setting.names, *setting.names.values()} or flood.names
        asked = server.introduction_requests(alice.name, names)
        if probes:
            asked = sorted(asked + server.introduction_requests(alice.name, NamesFrom(probes.prefix)),
                           key=lambda message: message.time)
        by_second = collections.Counter(int(message.time) for message in asked)
        counter = [message.number for message in list(server.seen)
                   if message.sender[0] == alice.host.address and message.time >= restarted and message.kind != "U"]
        for_bob = server.introduction_requests(alice.name, {bob.name, bob.address}, restarted)
        proven = proven_at(wire, alice, router, counter, restarted)
        first = min(replies, default=None)
        figures = Figures(restarted, written, arrived, flood.seconds, len(asked) / flood.seconds,
                          max(by_second.values(), default=0), for_bob[0].time - restarted if for_bob else None,
                          proven - restarted if proven else None, replies[first] - login if replies else None,
                          len(replies) / (PINGS - first + 1) if replies else 0, processor, lost)
        ended = setting.far_end.dropped() - dropped if forged_range else 0
        print(f"{figures}" + f"; {ended} of alice's datagrams ended at the far end, where {FORGED_NETWORK} leads"
              * forged_range, file=sys.stderr)
        if probes:
            print(f"{probed} probes in {stream.seconds:.0f} s ({probed / stream.seconds:.0f} a second)",
                  file=sys.stderr)
        self.assert_written(flood, rate, written, arrived)
        if probes:
            self.assertGreaterEqual(probed, LEAST_RATE * probe_rate * stream.seconds,
                                    f"the forger wrote only {probed / stream.seconds:.0f} of {probe_rate} probes a "
                                    "second")
        if forged_range:
            # Each Hello and each probe draws an answer.
            self.assertGreaterEqual(ended, 0.9 * (writer.hellos + probed),
                                    "alice's answers to the forged range went elsewhere")
        return figures

    def assert_met(self, figures):
        """Bob met the restarted alice in time, and the stranger's names kept to their share."""
        self.assertLessEqual(figures.per_second, SHARED_PER_SECOND + SHARED_BURST / figures.seconds,
                             "the stranger's names drew more than three questions a second")
        self.assertTrue(figures.first_reply is not None and figures.first_reply <= FIRST_REPLY,
                        f"bob's first ping came back {figures.first_reply} s after alice's login")
        self.assertGreaterEqual(figures.answered, ANSWERED, "bob's pings after the first did not come back")

    def assert_written(self, flood, rate, written, arrived):
        """The forger kept to its rate, and nothing on the way ate what it wrote."""
        self.assertGreaterEqual(flood.count, LEAST_RATE * rate * flood.seconds,
                                f"the forger wrote only {flood.count / flood.seconds:.0f} of {rate} a second")
        self.assertGreaterEqual(arrived, LEAST_ARRIVED * written, f"only {arrived} of {written} reached alice's host")
