"""The lab: makes the machines, servers and members of one run, and takes them down again."""

import contextlib
import itertools
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

from .delay import DelayLine
from .forger import FarEnd, Forger
from .group import Group
from .index import IndexServer
from .member import ROOT, Member
from .network import Host, Router, Rule, Segment
from .peer import PythonMember
from .registration import RegistrationServer
from .waiting import wait_for

REPORT_LINES = 150


def isolate():
    """Runs this program anew under scripts/isolate.sh, unless it is there already."""
    if not os.environ.get("VELTO_ISOLATED"):
        script = ROOT / "scripts" / "isolate.sh"
        os.execv(script, [script, sys.executable, *sys.orig_argv[1:]])


class Lab:
    """Starts with the internet, 203.0.113.0/24, and the two index servers on it. Also a context manager."""

    def __init__(self):
        if not os.environ.get("VELTO_ISOLATED"):
            raise RuntimeError("the lab runs under scripts/isolate.sh only: call lab.isolate() first")
        self.cleanups = contextlib.ExitStack()
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="lab-"))
        self.cleanups.callback(shutil.rmtree, self.folder)
        self.group = Group()
        self.members = []
        self.endpoints = []
        self._lans = (f"192.168.{number}" for number in itertools.count(1))
        self.internet = Segment("internet", self.cleanups, "203.0.113")
        self.index1, self.index2 = self.indexes = [self._index(name) for name in ("index1", "index2")]
        names = "".join(f"{index.host.address} {index.host.name}.velto.test\n" for index in self.indexes)
        self.replace_file("/etc/hosts", "127.0.0.1 localhost\n" + names)
        self.replace_file("/etc/resolv.conf", "nameserver 127.0.0.1\n")  # refuses at once

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        self.cleanups.close()

    def replace_file(self, path, text):
        """Covers a system file, for the programs of this run alone. Call it before making the members."""
        descriptor, cover = tempfile.mkstemp(dir=self.folder)
        with open(descriptor, "w") as file:
            file.write(text)
        os.chmod(cover, 0o644)  # as readable as the file it covers, also for a member run by another user
        if os.path.islink(path) and not os.path.exists(path):  # it points into /run, which is ours and empty
            target = pathlib.Path(path).resolve()
            target.parent.mkdir(parents=True, exist_ok=True)
            target.touch()
        subprocess.run(["mount", "--bind", cover, path], check=True)
        self.cleanups.callback(subprocess.run, ["umount", path], check=True)

    # Machines. A `delay` (seconds each way, 0 too) puts a DelayLine, host.line, in the cable's place.

    def host(self, name, behind=None, delay=None):
        """A public host, or one behind a router."""
        return self._plug(Host(name, self.cleanups), behind, delay)

    def router(self, name, symmetric=False, behind=None, delay=None):
        return self._plug(Router(name, self.cleanups, next(self._lans), symmetric), behind, delay)

    def home(self, name, **router_options):
        """A host behind a router of its own, host.router."""
        router = self.router(name + "-router", **router_options)
        return self.host(name, behind=router)

    def _plug(self, host, behind, delay):
        line = None if delay is None else DelayLine(delay)
        host.router = behind
        (behind or self.internet).plug(host, line)
        if line:
            self.cleanups.callback(line.close)
        return host

    def forger(self, name="forger"):
        """A public host that writes datagrams from any address, and sees none of the others' traffic."""
        return Forger(self.host(name))

    def far_end(self, name="far-end"):
        """Where the forged range leads from the hosts that are given the route, and where it ends."""
        return FarEnd(self.host(name))

    # Faults of the internet. Each gives a Rule.

    def cut(self, one, other):
        """Nothing passes between the public addresses of two hosts."""
        one, other = one.public_address, other.public_address
        return Rule(self.internet, "bridge", "forward",
                    [f"ip saddr {one} ip daddr {other}", f"ip saddr {other} ip daddr {one}"])

    def lose(self, percent):
        """That share of all UDP datagrams is lost, at random."""
        return Rule(self.internet, "bridge", "forward", [f"ip protocol udp numgen random mod 100 < {percent}"])

    # Servers and members

    def _index(self, name):
        index = IndexServer(self.host(name), self.group)
        self.cleanups.callback(index.close)
        return index

    def server(self, name="server", port=7000, delay=None):
        """A registration server on a public host of its own."""
        server = self.run(RegistrationServer(self.host(name, delay=delay), port, self.group))
        self.group.servers.append(server)
        return server

    def run(self, endpoint):
        """Starts an Endpoint, which then ends with the lab and has its part in the report."""
        self.cleanups.callback(endpoint.start().close)
        self.endpoints.append(endpoint)
        return endpoint

    def member(self, user, host, settings=None, debug=1, without=(), uid=None, environment=None, **account_options):
        """Starts a front end, not yet logged in. The user gets an Account with these options unless he has one.
        A `uid` runs the front end as that user of the system; `environment` adds to the variables of its process.

        A client reads the member list once, so make all members before the first of them logs in.
        """
        account = self.group.accounts.get(user) or self.group.add(user, **account_options)
        if uid is not None:
            self.folder.chmod(0o711)  # so that the user reaches the member's folder
        member = Member(host, self.group, account, self.folder / f"member{len(self.members)}", without, uid)
        self.members.append(member)
        member.set(**settings or {})
        self.cleanups.callback(member.start(**environment or {}).stop)
        member.call("SetVPNDebugLevel", debug)
        return member

    def crowd(self, server, sources):
        """Listed members online at `server`, one at each (address, port) of `sources`, whose consent the server gives
        at once to every introduction that asks for them: nothing that they send ever comes. Their virtual addresses
        start at 10.77.1.1, in a group of netmask 255.255.0.0. Make them before the first member logs in."""
        self.group.netmask = "255.255.0.0"
        crowd = [self.group.add(f"m{number}", f"10.77.{1 + number // 250}.{1 + number % 250}", server=server,
                                seen_at=source) for number, source in enumerate(sources)]
        server.consenting.update(account.user for account in crowd)
        return crowd

    def python_member(self, user, host, server, **account_options):
        return self.run(PythonMember(host, self.group, self.group.add(user, **account_options), server))

    @staticmethod
    def log_in(*members):
        """Logs them in side by side and waits until their addresses are on their adapters."""
        for member in members:
            member.start_login()
        for member in members:
            member.wait_until_online()

    def introduce(self, one, other):
        """Pings until the two have met and no introduction is under way, which would replace a record once more."""
        one.wait_for_ping(other)
        one.wait_for_peer(other)
        other.wait_for_peer(one)
        wait_for(lambda: not self.group.introducing and all(each.all_acknowledged() for each in self.group.servers),
                 "the end of the introductions")

    def report(self):
        """The ends of the servers' records and of the members' logs."""
        parts = [(f"seen by {each.host.name}", list(map(str, each.seen))) for each in self.indexes + self.endpoints]
        for member in self.members:
            title = f"{member.name} on {member.host.name}"
            parts.append((f"notices of {title}", list(map(repr, member.notices))))
            parts.append((f"log of {title}", member.log().splitlines()))
            parts.append((f"output of {title}", member.output().splitlines()))
        most = int(os.environ.get("VELTO_REPORT_LINES", REPORT_LINES))
        return "".join(f"\n----- {title}\n" + "\n".join(lines[-most:]) + "\n" for title, lines in parts if lines)
