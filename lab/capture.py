"""Records the IPv4 packets that cross an interface."""

import dataclasses
import socket
import struct
import time

from .waiting import Worker, readable
from .wire import DATA_HEADER

ETH_P_ALL = 0x0003
SO_RCVBUFFORCE = 33


def enlarge_receive_buffer(sock):
    """A burst must not be lost only because Python was slow to read it."""
    sock.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 32 << 20)


@dataclasses.dataclass(frozen=True)
class Packet:
    time: float
    protocol: int
    source: tuple  # (address, port); the port is 0 unless the protocol is UDP
    destination: tuple
    payload: bytes  # what follows the UDP header, or else the IP header

    @staticmethod
    def from_frame(frame):
        """The packet in an Ethernet frame, or None when it is not IPv4."""
        if frame[12:14] != b"\x08\x00":
            return None
        length, fragment, protocol, source, destination = struct.unpack_from("!2xH2xHxB2x4s4s", frame, 14)
        payload, ports = frame[14 + 4 * (frame[14] & 15):14 + length], (0, 0)
        if protocol == socket.IPPROTO_UDP and fragment & 0x1FFF == 0:
            payload, ports = payload[8:], struct.unpack_from("!HH", payload)
        return Packet(time.monotonic(), protocol, (socket.inet_ntoa(source), ports[0]),
                      (socket.inet_ntoa(destination), ports[1]), payload)


class Capture:
    """Fills `packets`, in both directions, until stop() or the end of its `with` block."""

    def __init__(self, host, interface):
        self.packets = []
        with host.inside():
            self._socket = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, 0)
            enlarge_receive_buffer(self._socket)
            self._socket.bind((interface, ETH_P_ALL))
        self._worker = Worker(self._take)

    def _take(self, limit=0.05):
        if not readable(self._socket, limit=limit):
            return False
        if packet := Packet.from_frame(self._socket.recv(1 << 17)):
            self.packets.append(packet)
        return True

    def udp(self, source=None, destination=None, containing=b""):
        """The UDP packets so far, narrowed by addresses (without ports) and by a piece of the payload."""
        return [packet for packet in list(self.packets)
                if packet.protocol == socket.IPPROTO_UDP and containing in packet.payload
                and source in (None, packet.source[0]) and destination in (None, packet.destination[0])]

    def frame_kinds(self):
        """The senders and kinds of the data frames so far: "user;P" for plain ones, "user;E" for encrypted ones."""
        frames = (packet.payload for packet in self.udp() if packet.payload.startswith(DATA_HEADER))
        return {b";".join(frame.split(b";", 5)[3:5]).decode("latin-1") for frame in frames}

    def stop(self):
        if self._socket.fileno() < 0:
            return
        self._worker.stop()
        while self._take(limit=0):
            pass
        self._socket.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()
