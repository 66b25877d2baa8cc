"""Two members behind two NATs ping each other. scripts/demo.sh runs this.

    alice -- NAT --+-- NAT -- bob
         index and registration servers
"""

import os
import shutil
import signal
import subprocess
import sys

from .lab import Lab
from .member import BUILD, write_settings
from .waiting import PATIENCE, in_background, wait_for
from .wire import DATA_HEADER


def say(text):
    print(text + "\n", end="", flush=True)


class Example:
    """The example front end on a host, with a folder of its own. What it prints is shown under its user's name."""

    def __init__(self, net, user):
        self.host = net.home(user)
        self.account = net.group.add(user, rank=3)
        self.lines = []
        self._group = net.group.name
        self._folder = net.folder / user
        write_settings(self._folder, enable_encrypt=1)
        for name in "velto-example", "Language.ini":
            shutil.copy(BUILD / "examples" / name, self._folder)

    def start(self):
        self._process = self.host.start(self._folder / "velto-example", self._group, self.account.user, text=True,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=True,
                                        env={**os.environ, "VELTO_HOME": str(self._folder)})
        with self._process.stdin as keyboard:
            print(self.account.password, file=keyboard)
        self._reader = in_background(self._show_output)

    def wait_for_line(self, text):
        wait_for(lambda: any(text in line for line in self.lines), f"{self.account.user} to say '{text}'")

    def interrupt(self):
        self._process.send_signal(signal.SIGINT)

    def wait_for_end(self):
        assert self._process.wait(PATIENCE) == 0, f"{self.account.user} did not end cleanly"
        self._reader.result(PATIENCE)
        assert self.host.interfaces() == {"lo", "eth0"}, f"the adapter of {self.account.user} is still there"

    def _show_output(self):
        for line in self._process.stdout:
            self.lines.append(line)
            say(f"   {self.account.user:5} | {line.rstrip()}")


def ping(alice, bob, server):
    """Shows a ping, and checks on alice's cable that it went straight to bob and encrypted."""
    capture = alice.host.capture()
    relayed = server.relayed.total()
    for line in alice.host.run(f"ping -n -c 3 -i 0.3 -w 10 {bob.account.address}").splitlines():
        if "bytes from" in line or "packet loss" in line:
            say(f"   ping  | {line}")
    wait_for(lambda: len(capture.udp(containing=DATA_HEADER)) >= 6, "the pings in the capture")
    assert capture.frame_kinds() == {"alice;E", "bob;E"}, "a frame was not encrypted"
    assert server.relayed.total() == relayed, "the server relayed a ping"
    say("   Every frame crossed alice's cable encrypted, and the server relayed none of them.")


def show(net):
    server = net.server()
    members = alice, bob = Example(net, "alice"), Example(net, "bob")
    say(f"   server  {server.host.address}, with two index servers beside it")
    for each in members:
        say(f"   {each.account.user:7} {each.host.address}, behind a NAT at {each.host.public_address}")

    say("== Both log in, with encryption on. Timing the servers takes about eight seconds")
    for each in members:
        each.start()
    for each in members:
        each.wait_for_line("online as")

    say("== The first packet makes the server introduce them; they punch through the NATs and agree on a key")
    alice.host.wait_for_ping(bob.account.address)
    for each in members:
        each.wait_for_line("path: direct")
    wait_for(lambda: not net.group.introducing and server.all_acknowledged(), "the end of the introductions")
    capture = alice.host.capture()
    wait_for(lambda: alice.host.ping(bob.account.address) and {"alice;E", "bob;E"} <= capture.frame_kinds(), "the keys")

    say(f"== alice pings bob at {bob.account.address}, across the virtual LAN")
    ping(alice, bob, server)

    say("== Both log out")
    for each in members:
        each.interrupt()
    for each in members:
        each.wait_for_end()
        server.wait_for("UserQuit", each.account.user)
    say("   The server has their goodbyes, and the adapters are gone.")


if __name__ == "__main__":
    say("== Making a small internet in network namespaces; this machine's own network is not touched")
    try:
        with Lab() as lab:
            show(lab)
    except KeyboardInterrupt:
        say("\nInterrupted. The network and its programs are gone.")
        sys.exit(130)
