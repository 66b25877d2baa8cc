"""A host that writes its own IP headers, and the far end of the addresses that it forges.

Many networks let a sender write any source address. What a victim sends back to a forged address then goes where
that address really lives, which is nowhere the forger can see: here, a host that drops it, as the internet would.
"""

import collections
import ctypes
import ipaddress
import multiprocessing
import socket
import struct
import time

from .capture import ETH_P_ALL
from .waiting import PATIENCE, Worker, readable

FORGED_NETWORK = "198.18.0.0/15"  # outside the lab's internet, the virtual LAN and the adapter's routes
MOST_FORGED = 10_000
MARK = 0x4C46  # the IP id of every forged packet, by which counters tell them
_FIRST = int(ipaddress.IPv4Address("198.18.0.0"))
_DONT_FRAGMENT = 0x4000
_TIME_TO_LIVE = 64
_FIRST_PORT = 20000

# Of an Ethernet frame, keep only a UDP datagram whose payload has the type letter of a reliable or an unreliable
# message ("STUN;nnnnnnnnn;R;" or "U"): frames that take a number of the sender's.
_NUMBERED_ONLY = [
    (0x28, 0, 0, 12), (0x15, 0, 9, 0x0800),  # ldh [12]; jne IPv4
    (0x30, 0, 0, 23), (0x15, 0, 7, socket.IPPROTO_UDP),  # ldb [23]; jne UDP
    (0x28, 0, 0, 20), (0x45, 5, 0, 0x1FFF),  # ldh [20]; jset fragment offset
    (0xB1, 0, 0, 14),  # ldxb 4*([14]&0xf)
    (0x50, 0, 0, 14 + 8 + 15), (0x15, 1, 0, ord("R")), (0x15, 0, 1, ord("U")),  # ldb [x+37]; jeq "R"; jne "U"
    (0x06, 0, 0, 0xFFFF), (0x06, 0, 0, 0)]
SO_ATTACH_FILTER = 26


def forged_addresses(count):
    """The first `count` addresses of the forged range, none of them ending in 0 or 255."""
    assert count <= MOST_FORGED
    return [str(ipaddress.IPv4Address(_FIRST + 256 * (number // 254) + 1 + number % 254)) for number in range(count)]


def forged_port(number):
    """The source port that the number-th forged address writes."""
    return _FIRST_PORT + number % 40000


def _packet(source, destination, payload):
    """Both ends are (address, port). The kernel fills in the header's checksum; the UDP checksum stays 0."""
    length = 8 + len(payload)
    return struct.pack("!BBHHHBBH4s4sHHHH", 0x45, 0, 20 + length, MARK, _DONT_FRAGMENT, _TIME_TO_LIVE,
                       socket.IPPROTO_UDP, 0, socket.inet_aton(source[0]), socket.inet_aton(destination[0]),
                       source[1], destination[1], length, 0) + payload


class Forger:
    """Writes UDP datagrams with any source address and port through a raw socket, headers and all. Its host is
    neither server nor member, and sees none of their traffic."""

    def __init__(self, host):
        self.host = host
        self.sent = 0  # datagrams
        self._socket = host.socket(socket.SOCK_RAW, protocol=socket.IPPROTO_RAW)  # which implies IP_HDRINCL

    def send(self, source, destination, payload):
        self._socket.sendto(_packet(source, destination, payload), (destination[0], 0))
        self.sent += 1

    def stream(self, make, rate, limit, processes=1):
        """Writes make(number), a (source, destination, payload), for number 0, 1, 2 and on, `rate` a second, from
        processes of their own, until the Stream stops or for `limit` seconds."""
        return Stream(self.host, make, rate, limit, processes)

    def arrivals(self, host):
        """Counts, from now on, the forged packets that reach the host's IP layer: an eaten one is missed there."""
        return host.count(f"ip id {MARK}")


class Stream:
    """Forged datagrams at a rate that the lab's threads, which share one interpreter, cannot keep: each process writes
    every processes-th number. The processes start anew on the forger's host and import what they run, so `make` must
    be a function or an object of a module's top level, and the program's main module must do its work only under
    `if __name__ == "__main__"`, as run.py does. Also a context manager, whose end stops it."""

    def __init__(self, host, make, rate, limit, processes):
        self._limit = limit
        context = multiprocessing.get_context("spawn")
        self._stop = context.Event()
        # What each process wrote, and when it started and how long it wrote, on the monotonic clock.
        self._figures = [(context.Value("q", 0, lock=False), context.Value("d", 0.0, lock=False),
                          context.Value("d", 0.0, lock=False)) for _ in range(processes)]
        self._processes = [context.Process(target=_write, daemon=True,
                                           args=(make, rate / processes, limit, first, processes, self._stop, *figures))
                           for first, figures in enumerate(self._figures)]
        with host.inside():
            for process in self._processes:
                process.start()
        host._cleanups.callback(self.stop)

    @property
    def sent(self):
        return sum(count.value for count, _, _ in self._figures)

    @property
    def started(self):
        """When the first process began to write, on the monotonic clock; None before."""
        return min((start.value for _, start, _ in self._figures if start.value), default=None)

    @property
    def seconds(self):
        """How long it wrote, once it has stopped."""
        return max(seconds.value for _, _, seconds in self._figures)

    def wait(self):
        """Until each process has written for its limit."""
        for process in self._processes:
            process.join(self._limit + PATIENCE)
        self.stop()

    def stop(self):
        self._stop.set()
        for process in self._processes:
            process.join(PATIENCE)
            if process.exitcode is None:
                process.kill()
                raise AssertionError("a forger's process did not stop")
            if process.exitcode:
                raise AssertionError(f"a forger's process ended with {process.exitcode}")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()


def _write(make, rate, limit, first, step, stop, count, started, seconds):
    """Keeps to the rate in bursts of a millisecond's worth, and tells what it wrote after each."""
    with socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW) as writer:
        start = started.value = time.monotonic()
        written = 0
        while not stop.is_set() and (elapsed := time.monotonic() - start) < limit:
            due = int(elapsed * rate) + 1
            while written < due:
                source, destination, payload = make(first + written * step)
                writer.sendto(_packet(source, destination, payload), (destination[0], 0))
                written += 1
            count.value = written
            time.sleep(0.001)
        seconds.value = time.monotonic() - start


class FarEnd:
    """The host where the forged range lives, as far as the victims' routes go: it drops all that reaches it, and
    counts it. A victim's host gets its route with lead_here()."""

    def __init__(self, host):
        self.host = host
        self.arriving = host.drop(f"ip daddr {FORGED_NETWORK}")

    def lead_here(self, host):
        host.run(f"ip route add {FORGED_NETWORK} via {self.host.address} dev eth0")

    def dropped(self):
        return self.arriving.packets()

    def numbered_frames(self):
        """Records, from now on, the reliable and unreliable messages that reach it, before they are dropped."""
        return NumberedFrames(self.host)


class NumberedFrames:
    """The reliable and unreliable messages that reach a host: `sent[(address, port)]` holds (time, type letter,
    number) of those sent to that address and port. The kernel passes it those frames alone."""

    def __init__(self, host, interface="eth0"):
        self.sent = collections.defaultdict(list)
        self._latest = collections.deque(maxlen=8)  # (destination, number)
        self._socket = host.socket(socket.SOCK_RAW, family=socket.AF_PACKET, protocol=socket.htons(ETH_P_ALL))
        program = ctypes.create_string_buffer(b"".join(struct.pack("HBBI", *step) for step in _NUMBERED_ONLY))
        self._socket.setsockopt(socket.SOL_SOCKET, SO_ATTACH_FILTER,
                                struct.pack("HL", len(_NUMBERED_ONLY), ctypes.addressof(program)))
        self._socket.bind((interface, ETH_P_ALL))
        self._worker = Worker(self._take)
        host._cleanups.callback(self.stop)

    def latest(self, unseen=None):
        """The number of the last reliable one, but for those to the `unseen` destination, as one who may receive at
        every other forged address would know it. None before the first. Unreliable answers to strangers may carry
        numbers drawn for them alone."""
        return next((number for destination, number in reversed(self._latest) if destination != unseen), None)

    def stop(self):
        if self._worker:
            self._worker.stop()
            self._worker = None

    def _take(self):
        if not readable(self._socket):
            return
        frame = self._socket.recv(2048)
        offset = 14 + 4 * (frame[14] & 15)
        digits = frame[offset + 8 + 5:offset + 8 + 14]
        if not digits.isdigit():
            return
        destination = socket.inet_ntoa(frame[30:34]), struct.unpack_from("!H", frame, offset + 2)[0]
        number, kind = int(digits), frame[offset + 8 + 15:offset + 8 + 16]
        self.sent[destination].append((time.monotonic(), kind, number))
        if kind == b"R":
            self._latest.append((destination, number))

