"""The UDP protocol. It shares nothing with the library, so that a mistake in one cannot hide in the other.

    STUN;<9 digits>;<type>;<body>NUL      R reliable, U unreliable, A acknowledgement, D data
    STUN;<9 digits>;S;<index>;<count>;<up to 1300 bytes of a body>;NUL

A body is a name and fields, each followed by ";". Fields are Latin-1 texts here, so that every byte survives.
"""

import collections
import dataclasses
import functools
import re
import threading
import time

from .waiting import Worker, readable, wait_for

SLICE_SIZE = 1300
SEQUENCE_NUMBERS = 999_999_999
RESEND_SECONDS = 0.3
MOST_SENDS = 30
DATA_HEADER = b"STUN;000000000;D;"

_FRAME = re.compile(rb"STUN;(\d{9});([RUASD]);((?:.*;)?)\0", re.DOTALL)
_SLICE = re.compile(rb"(\d{3});(\d{3});(.*);", re.DOTALL)
_FIELD = re.compile(r"((?:[^\\;]|\\.)*);", re.DOTALL)


def body(*fields):
    return "".join(re.sub(r"([\\;,])", r"\\\1", str(field)) + ";" for field in fields).encode("latin-1")


def frame(number, kind, content=b""):
    return b"STUN;%09d;%s;%s\0" % (number, kind.encode(), content)


def data_frame(user, kind, length, content):
    return DATA_HEADER + b"%s;%s;%d;%s;\0" % (user.encode("latin-1"), kind.encode(), length, content)


def address_text(address):
    return "%s:%d" % address


@dataclasses.dataclass
class Message:
    time: float
    sender: tuple
    kind: str  # "R", "U", or "S" when it came in slices
    body: bytes
    number: int = None  # of its frame, or of its last slice

    @property
    def name(self):
        return self.body[:self.body.find(b";")].decode("latin-1")

    @functools.cached_property
    def fields(self):
        """The fields after the name."""
        texts = _FIELD.findall(self.body.decode("latin-1"))[1:]
        return [re.sub(r"\\(.)", r"\1", text, flags=re.DOTALL) for text in texts]

    def rest(self, skipped):
        """The raw bytes behind the name and that many fields, which must hold no separator."""
        return self.body.split(b";", skipped + 1)[-1]

    def __str__(self):
        return f"{self.time:10.3f} {address_text(self.sender):21} {self.kind} {self.body[:200]!r}"


@dataclasses.dataclass
class _Pending:
    datagram: bytes
    due: float
    sends: int = 1


class Endpoint:
    """A UDP port that speaks the protocol. A message named X goes to the method on_X, on a thread, under `lock`."""

    def __init__(self, host, port):
        self.host = host
        self.address = (host.address, port)
        self.silent = False  # while set, nothing is heard and nothing is sent
        self.seen = []  # every Message but DataMsg, once each
        self.malformed = []  # datagrams that broke the framing
        self.lock = threading.RLock()
        self._socket = host.socket(port=port)
        self._number = time.time_ns() // 1000 % SEQUENCE_NUMBERS
        self._pending = {}
        self._received = set()
        self._slices = collections.defaultdict(dict)
        self._held_names = set()
        self._held = []
        self._worker = None

    def start(self):
        self._worker = Worker(self._step)
        return self

    def close(self):
        self._worker.stop()

    def messages(self, name, user=None):
        """Those seen under a name, narrowed by the second field, which names the sender in most of them."""
        return [message for message in list(self.seen) if message.name == name and user in (None, *message.fields[1:2])]

    def introduction_requests(self, user, targets, since=0):
        """The introductions that the user asked for, by name or by virtual address, of those targets."""
        requests = [message for name in ("IntroduceReqByName", "IntroduceReqByIP")
                    for message in self.messages(name, user) if message.time >= since and message.fields[2] in targets]
        return sorted(requests, key=lambda message: message.time)

    def wait_for(self, name, user=None, count=1, **options):
        """Gives the count-th such message."""
        what = f"{name} number {count} from {user or 'anyone'} at {self.host.name}"
        return wait_for(lambda: self.messages(name, user)[count - 1:], what, **options)[0]

    def hold(self, *names):
        """Messages of these names are acknowledged and recorded, but handled only at release()."""
        with self.lock:
            self._held_names.update(names)

    def release(self, *names):
        with self.lock:
            self._held_names.difference_update(names)
            waiting, self._held = self._held, []
            for message in waiting:
                self._handle(message)

    def release_from(self, user, *names):
        """Handles what was held of these names from that user alone, whose further messages are held as before."""
        with self.lock:
            kept, chosen = [], []
            for message in self._held:
                (chosen if message.name in names and message.fields[1:2] == [user] else kept).append(message)
            self._held = kept
            for message in chosen:
                self._handler_of(message)(message)

    def all_acknowledged(self):
        return not self._pending

    def send(self, address, *fields, kind="R"):
        self.send_body(address, body(*fields), kind)

    def send_body(self, address, content, kind):
        if len(content) <= SLICE_SIZE:
            return self._send_frame(address, kind, content)
        pieces = [content[start:start + SLICE_SIZE] for start in range(0, len(content), SLICE_SIZE)]
        with self.lock:
            for index, piece in enumerate(pieces):
                self._send_frame(address, "S", b"%03d;%03d;%s;" % (index, len(pieces), piece))

    def send_datagram(self, address, datagram):
        if not self.silent:
            self._socket.sendto(datagram, address)

    def on_data(self, sender, content):
        """A data frame arrived; `content` is what follows its header."""

    def _send_frame(self, address, kind, content):
        with self.lock:
            self._number = (self._number + 1) % SEQUENCE_NUMBERS
            datagram = frame(self._number, kind, content)
            if kind != "U":
                self._pending[address, self._number] = _Pending(datagram, time.monotonic() + RESEND_SECONDS)
            self.send_datagram(address, datagram)

    def _step(self):
        arrived = self._socket.recvfrom(1 << 16) if readable(self._socket) else None
        with self.lock:
            if arrived and not self.silent:
                self._receive(*arrived)
            self._resend()

    def _resend(self):
        now = time.monotonic()
        for key, pending in list(self._pending.items()):
            if pending.due > now:
                continue
            self.send_datagram(key[0], pending.datagram)
            pending.due, pending.sends = now + RESEND_SECONDS, pending.sends + 1
            if pending.sends == MOST_SENDS:
                del self._pending[key]

    def _receive(self, datagram, sender):
        parts = _FRAME.fullmatch(datagram)
        if not parts:
            return self.malformed.append(datagram)
        number, kind, content = int(parts[1]), parts[2].decode(), parts[3]
        if kind == "D":
            return self.on_data(sender, content)
        if kind == "A":
            return self._pending.pop((sender, number), None)
        if kind != "U":
            self.send_datagram(sender, frame(number, "A"))
            if (sender, number) in self._received:
                return
            self._received.add((sender, number))
        if kind == "S" and not (content := self._join_slices(sender, number, content)):
            return
        message = Message(time.monotonic(), sender, kind, content, number)
        if message.name != "DataMsg":
            self.seen.append(message)
        self._handle(message)

    def _join_slices(self, sender, number, content):
        """Gives the whole body once its last slice is there."""
        parts = _SLICE.fullmatch(content)
        if not parts or int(parts[1]) >= int(parts[2]):
            return self.malformed.append(content)
        index, count = int(parts[1]), int(parts[2])
        key = sender, (number - index) % SEQUENCE_NUMBERS, count
        self._slices[key][index] = parts[3]
        if len(self._slices[key]) == count:
            return b"".join(piece for _, piece in sorted(self._slices.pop(key).items()))

    def _handle(self, message):
        if message.name in self._held_names:
            self._held.append(message)
        else:
            self._handler_of(message)(message)

    def _handler_of(self, message):
        return getattr(self, "on_" + message.name, lambda _: None)
