"""Hosts and NAT routers, each a network namespace."""

import contextlib
import ctypes
import hashlib
import itertools
import random
import re
import socket
import subprocess

from .capture import Capture, enlarge_receive_buffer
from .waiting import PATIENCE, in_background, wait_for

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)
_rule_numbers = itertools.count(1)


def _enter(namespace):
    if _libc.setns(namespace.fileno(), CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "setns")


class Rule:
    """Drops the packets that meet any of the nftables matches, until it is lifted; with the verdict "" it only counts
    them. Also a context manager."""

    def __init__(self, host, family, hook, matches, verdict="drop"):
        self._host = host
        self._table = f"{family} lab_rule_{next(_rule_numbers)}"
        rules = "".join(f"{match} counter {verdict}\n" for match in matches)
        host.nft(f"table {self._table} {{ chain drops {{ type filter hook {hook} priority -300\n{rules}}}\n}}")

    def packets(self):
        """How many met it so far."""
        return sum(map(int, re.findall(r"packets (\d+)", self._host.run(f"nft list table {self._table}"))))

    dropped = packets

    def lift(self):
        self._host.nft(f"delete table {self._table}")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.lift()


class Host:
    """A machine. Its link to the outside is eth0, with `address`; the internet sees it as `public_address`."""

    def __init__(self, name, cleanups):
        self.name = name
        self.address = self.public_address = None
        self.router = None  # the one it stands behind
        self.segment = None  # the network that eth0 is plugged into: the internet, or its router's
        self.line = None  # the DelayLine in front of eth0, if there is one
        self._cleanups = cleanups
        subprocess.run(["ip", "netns", "add", name], check=True)
        cleanups.callback(subprocess.run, ["ip", "netns", "delete", name], check=True)
        self.run("ip link set lo up")

    @contextlib.contextmanager
    def inside(self):
        """Sockets made and programs started by this thread meanwhile belong to this host."""
        with open("/proc/thread-self/ns/net") as outside, open(f"/run/netns/{self.name}") as own:
            _enter(own)
            try:
                yield
            finally:
                _enter(outside)

    def run(self, command, check=True, stdin=None, limit=PATIENCE):
        """Runs a shell command and gives its output."""
        with self.inside():
            done = subprocess.run(["sh", "-ec", command], input=stdin or "", text=True, timeout=limit,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if check and done.returncode != 0:
            raise AssertionError(f"{self.name}: {command}\n{done.stdout}")
        return done.stdout

    def start(self, *command, **options):
        """Starts a program, which ends with the lab at the latest. The options are those of Popen."""
        process = subprocess.Popen(["ip", "netns", "exec", self.name, *map(str, command)], **options)
        self._cleanups.callback(process.wait)
        self._cleanups.callback(process.kill)
        return process

    def nft(self, script):
        self.run("nft -f -", stdin=script + "\n")

    def socket(self, kind=socket.SOCK_DGRAM, port=None, protocol=0, family=socket.AF_INET):
        """An IPv4 socket of this host, unless another family is named, which is closed with the lab."""
        with self.inside():
            made = self._cleanups.enter_context(socket.socket(family, kind, protocol))
        if kind == socket.SOCK_DGRAM or family == socket.AF_PACKET:
            enlarge_receive_buffer(made)
        if port is not None:
            made.bind(("0.0.0.0", port))
        return made

    def drop(self, *matches):
        """Drops arriving packets that meet one of the nftables matches, such as "udp dport 53"."""
        return Rule(self, "ip", "prerouting", matches)

    def count(self, *matches):
        """Counts the packets for this host itself that meet one of the nftables matches, past routing and the
        reverse-path filter, and lets them pass."""
        return Rule(self, "ip", "input", matches, verdict="")

    def udp_counters(self):
        """The system's UDP counters on this host, such as RcvbufErrors: the datagrams lost to a full socket."""
        names, values = [line.split()[1:] for line in self.run("cat /proc/net/snmp").splitlines()
                         if line.startswith("Udp:")]
        return dict(zip(names, map(int, values)))

    def capture(self, interface="eth0"):
        return self._cleanups.enter_context(Capture(self, interface))

    def more_addresses(self, count):
        """Gives eth0 that many further addresses of its network, and gives them."""
        addresses = [self.segment.next_address() for _ in range(count)]
        for address in addresses:
            self.run(f"ip address add {address}/24 dev eth0")
        return addresses

    def addresses(self):
        """{"a.b.c.d/n": interface}"""
        rows = (line.split() for line in self.run("ip -4 -o address").splitlines())
        return {row[3]: row[1] for row in rows}

    def interfaces(self):
        with self.inside():
            return {name for _, name in socket.if_nameindex()}

    def ping(self, address, count=1, size=56, interval=0.05, wait=1, options=""):
        """Gives the number of replies."""
        output = self.run(f"ping -nq -c {count} -s {size} -i {interval} -W {wait} {options} {address}", check=False)
        summary = re.search(r"(\d+) received", output)
        return int(summary[1]) if summary else 0

    def ping_replies(self, address, count, interval, wait=1):
        """Pings, and gives {sequence number: the wall clock time its reply came} of those answered."""
        output = self.run(f"ping -nD -c {count} -i {interval} -W {wait} {address}", check=False,
                          limit=PATIENCE + count * interval)
        replies = re.findall(r"^\[([\d.]+)\].*icmp_seq=(\d+) ", output, re.M)
        return {int(number): float(when) for when, number in replies}

    def wait_for_ping(self, address, limit=PATIENCE, **options):
        wait_for(lambda: self.ping(address, **options), f"a ping from {self.name} to {address}", limit)

    def transfer(self, receiver, address, size, limit=4 * PATIENCE):
        """Sends random bytes by TCP to the receiving host's address. Gives the digests (sent, received)."""
        listener = receiver.socket(socket.SOCK_STREAM, port=0)
        listener.listen()

        def receive():
            with listener.accept()[0] as connection, connection.makefile("rb") as stream:
                return hashlib.file_digest(stream, "sha256").hexdigest()

        received = in_background(receive)
        data = random.randbytes(size)
        sender = self.socket(socket.SOCK_STREAM)
        sender.settimeout(limit)
        sender.connect((address, listener.getsockname()[1]))
        sender.sendall(data)
        sender.shutdown(socket.SHUT_WR)
        return hashlib.sha256(data).hexdigest(), received.result(limit)


class Segment(Host):
    """A forwarding machine that is address .1 of a /24 network, its bridge lan0, into which hosts are plugged."""

    def __init__(self, name, cleanups, prefix):
        super().__init__(name, cleanups)
        self.gateway = f"{prefix}.1"
        self._addresses = (f"{prefix}.{number}" for number in range(10, 255))
        self._ports = (f"port{number}" for number in itertools.count())
        self.plugged = []
        self.run(f"""ip link add name lan0 up type bridge
                     ip address add {self.gateway}/24 dev lan0
                     echo 1 > /proc/sys/net/ipv4/ip_forward""")

    def plug(self, host, line=None):
        """Gives the host its eth0, the next address and a default route. A DelayLine takes the cable's place."""
        port = next(self._ports)
        self.plugged.append(host)
        host.segment = self
        if line:
            line.connect(host, "eth0", self, port)
        else:
            self.run(f"ip link add name {port} type veth peer name eth0 netns {host.name}")
        host.line = line
        host.address = self.next_address()
        host.public_address = self.public_address or host.address
        self.run(f"ip link set {port} master lan0 up")
        host.run(f"""ip address add {host.address}/24 dev eth0
                     ip link set eth0 up
                     ip route add default via {self.gateway}""")
        # The kernel takes up to a second to notice the carrier, and the bridge forwards nothing until then.
        wait_for(lambda: "state forwarding" in self.run(f"ip -d link show {port}"), f"the link of {host.name}")
        return host

    def next_address(self):
        return next(self._addresses)


class Router(Segment):
    """A home router. An ordinary one keeps a socket's port for all destinations; a symmetric one draws one for each."""

    def __init__(self, name, cleanups, prefix, symmetric):
        super().__init__(name, cleanups, prefix)
        # Without the drop, a peer's early packet would take the very port that the host behind is about to need.
        self.nft(f"""table ip lab_nat {{
            chain leaving {{
                type nat hook postrouting priority srcnat
                oifname eth0 masquerade {"fully-random" if symmetric else ""}
            }}
            chain unsolicited {{
                type filter hook input priority filter
                iifname eth0 ct state new drop
            }}
        }}""")

    def remap(self, port):
        """Forgets all mappings, as a restart does, and sends UDP from this public port from now on."""
        self.nft(f"insert rule ip lab_nat leaving oifname eth0 meta l4proto udp masquerade to :{port}")
        self.run("conntrack --flush")

    def renumber(self):
        """Takes the next free address of the outside network in place of its own, as after a new lease from the
        provider, and forgets all mappings. The hosts behind it are seen at the new address from now on."""
        old, self.address = self.address, self.segment.next_address()
        self.run(f"""ip address delete {old}/24 dev eth0
                     ip address add {self.address}/24 dev eth0
                     ip route replace default via {self.segment.gateway}
                     conntrack --flush""")
        self.public_address = self.address
        for host in self.plugged:
            host.public_address = self.address
        return self.address

    def forward(self, public_port, host, port):
        """Passes UDP that arrives at this public port to the host's port, as a port forward set by hand does. It
        keeps no state, so that what the host sends still leaves by the NAT's own mapping, from another port."""
        self.nft(f"""table ip lab_forward {{
            chain arriving {{
                type filter hook prerouting priority raw
                iifname eth0 udp dport {public_port} notrack ip daddr set {host.address} udp dport set {port}
            }}
        }}""")
