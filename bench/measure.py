"""Measures the library against a bare forwarder. bench/run.sh runs this.

    a --+-- b      one such pair of public hosts for each contender, all on one bridge
      server

Each round measures every contender in turn, so that a change in the machine's speed meets them all alike.
"""

import argparse
import json
import pathlib
import re
import statistics
import subprocess
import time

from lab import Lab, wait_for
from lab.member import BUILD
from lab.wire import Endpoint

MTU = 1380
CROWD = 1000


class Pair:
    """Two hosts with a tunnel between them, in which the second has `address`."""

    def __init__(self, near, far, address):
        self.near, self.address = near, address
        far.start("iperf3", "--server", stdout=subprocess.DEVNULL)
        near.wait_for_ping(address)
        wait_for(lambda: far.run("ss -Hltn sport = 5201"), "iperf3")

    def megabits(self, seconds):
        report = json.loads(self.near.run(f"iperf3 --json --time {seconds} --client {self.address}"))
        return report["end"]["sum_received"]["bits_per_second"] / 1e6

    def round_trip_microseconds(self):
        output = self.near.run(f"ping -n -c 500 -i 0.004 {self.address}")
        return 1000 * statistics.median(map(float, re.findall(r"time=([\d.]+)", output)))


def forwarder_pair(net, mode):
    hosts = net.host(f"bare-{mode}-a"), net.host(f"bare-{mode}-b")
    for number, (host, other) in enumerate([hosts, hosts[::-1]], 1):
        host.start(BUILD / "bench" / "bare-forwarder", "tap0", other.address, mode)
        wait_for(lambda: "tap0" in host.interfaces(), "the forwarder's device")
        host.run(f"ip link set tap0 mtu {MTU} up; ip address add 10.88.0.{number}/24 dev tap0")
    return Pair(*hosts, "10.88.0.2")


def members(net, name, **settings):
    return [net.member(name + end, net.host(name + end), debug=0, settings=settings) for end in "ab"]


def velto_pair(net, one, other, kind):
    """Ready once frames of that kind, "P" or "E", go both ways and directly."""
    net.introduce(one, other)
    one.wait_for_peer(other, direct=1)
    other.wait_for_peer(one, direct=1)
    with one.host.capture() as capture:
        wanted = {f"{each.name};{kind}" for each in (one, other)}
        wait_for(lambda: one.ping(other) and wanted <= capture.frame_kinds(), f"frames of kind {kind}")
    return Pair(one.host, other.host, other.address)


def gather_crowd(net, server, pair):
    """Each of the two gets to know many more members, which are directly reachable and so are kept alive."""
    crowd = net.run(Endpoint(net.host("crowd"), 19800))
    for member in pair:
        for number in range(1, CROWD):
            name, address = f"m{number}", f"10.77.{1 + number // 250}.{1 + number % 250}"
            server.send(member.account.seen_at, "IntroduceAck", name, address, *crowd.address)
        wait_for(lambda: len(member.peers()) == CROWD, "the introductions")
        for name, peer in member.peers().items():
            if name.startswith("m"):
                crowd.send(member.account.seen_at, "Hello", name, peer.address, 0, 0, 1)
        wait_for(lambda: all(peer.direct == 1 for peer in member.peers().values()), "the greetings")

    def probes_have_ended():
        return time.monotonic() - max(probe.time for probe in server.messages("PathTest") + crowd.messages("PathTest")) > 4
    wait_for(lambda: crowd.messages("PathTest") and probes_have_ended(), "the end of the path tests", limit=120)


def idle_cost(member, seconds):
    """Resident megabytes, and percent of a core."""
    process = pathlib.Path(f"/proc/{member.process.pid}")

    def nanoseconds_run():
        return sum(int(path.read_text().split()[0]) for path in process.glob("task/*/schedstat"))
    before = nanoseconds_run()
    time.sleep(seconds)
    percent = (nanoseconds_run() - before) / 1e9 / seconds * 100
    return int(re.search(r"VmRSS:\s+(\d+)", (process / "status").read_text())[1]) / 1000, percent


def measure(net, rounds, seconds):
    """The medians, by name."""
    print("Setting up, which takes about a minute", flush=True)
    net.group.netmask = "255.255.0.0"
    server = net.server()
    plain, secret, crowded = members(net, "plain"), members(net, "secret", enable_encrypt=1), members(net, "crowded")
    net.log_in(*net.members)
    pairs = {"bare": forwarder_pair(net, "plain"), "plain": velto_pair(net, *plain, "P"),
             "crowded": velto_pair(net, *crowded, "P"), "bare des": forwarder_pair(net, "des"),
             "des": velto_pair(net, *secret, "E")}
    gather_crowd(net, server, crowded)

    relayed = server.relayed.total()
    samples = []
    for number in range(rounds):
        print(f"Round {number + 1} of {rounds}", flush=True)
        sample = {name: pair.megabits(seconds) for name, pair in pairs.items()}
        sample |= {name + " ping": pairs[name].round_trip_microseconds() for name in ("bare", "plain")}
        sample["memory"], sample["processor"] = idle_cost(plain[0], seconds)
        samples.append(sample)
    assert server.relayed.total() == relayed, "some of the traffic was not direct"
    return {name: statistics.median(sample[name] for sample in samples) for name in samples[0]}


def print_table(medians):
    def row(*cells):
        print("| " + " | ".join(cells) + " |")

    def compare(title, ours, yardstick, unit, bound):
        ratio = medians[ours] / medians[yardstick]
        met, side = (ratio >= bound, "or better") if bound < 1 else (ratio <= bound, "or less")
        row(title, f"{medians[ours]:.0f} {unit}", f"{medians[yardstick]:.0f} {unit}", f"{ratio:.2f}", f"{bound} {side}",
            "met" if met else "MISSED")

    def limit(title, value, unit, bound):
        row(title, f"{value:.2f} {unit}", "", "", f"under {bound} {unit}", "met" if value < bound else "MISSED")

    print()
    row("measure", "Velto", "compared with", "ratio", "goal", "result")
    row(*["---"] * 6)
    compare("direct TCP, plain, against the bare forwarder", "plain", "bare", "Mbit/s", 0.95)
    compare("direct TCP, encrypted, against the forwarder with DES", "des", "bare des", "Mbit/s", 0.9)
    compare("ping round trip, against the bare forwarder", "plain ping", "bare ping", "µs", 1.2)
    compare(f"TCP with {CROWD:,} members known, against one member", "crowded", "plain", "Mbit/s", 0.9)
    limit("online and idle: resident memory", medians["memory"], "MB", 25)
    limit("online and idle: share of a core", medians["processor"], "%", 0.5)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--seconds", type=int, default=2, help="of each measurement")
    options = parser.parse_args()
    with Lab() as lab:
        print_table(measure(lab, options.rounds, options.seconds))
