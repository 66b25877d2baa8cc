"""A slow cable, in user space, since not every kernel has netem."""

import fcntl
import heapq
import itertools
import os
import struct
import time

from .capture import Packet
from .waiting import Worker, readable

TUNSETIFF = 0x400454CA
IFF_TAP_NO_PI = 0x1002


def open_tap(host, name):
    """Makes a TAP interface in the host and gives its descriptor."""
    with host.inside():
        tap = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(tap, TUNSETIFF, struct.pack("16sH22x", name.encode(), IFF_TAP_NO_PI))
    return tap


class DelayLine:
    """Holds IPv4 packets for `delay` seconds in each direction. Both attributes may be changed at any time."""

    def __init__(self, delay):
        self.delay = delay
        self.delay_with = {}  # address: the delay of packets from or to it, in place of `delay`
        self._held = []
        self._order = itertools.count()

    def connect(self, host, interface, other_host, other_interface):
        near, far = open_tap(host, interface), open_tap(other_host, other_interface)
        self._other_end = {near: far, far: near}
        self._worker = Worker(self._step)

    def close(self):
        self._worker.stop()
        for tap in self._other_end:
            os.close(tap)

    def _delay_of(self, frame):
        packet = Packet.from_frame(frame)
        if not packet:
            return 0  # a slow ARP would add to the first packet's delay
        return self.delay_with.get(packet.source[0], self.delay_with.get(packet.destination[0], self.delay))

    def _step(self):
        pause = min(self._held[0][0] - time.monotonic(), 0.05) if self._held else 0.05
        for tap in readable(*self._other_end, limit=pause):
            frame = os.read(tap, 1 << 16)
            due = time.monotonic() + self._delay_of(frame)
            heapq.heappush(self._held, (due, next(self._order), self._other_end[tap], frame))
        while self._held and self._held[0][0] <= time.monotonic():
            _, _, tap, frame = heapq.heappop(self._held)
            try:
                os.write(tap, frame)
            except OSError:
                pass  # that end is down
