"""A member: a process of lab/frontend, which loads the built library, on one of the lab's hosts."""

import collections
import concurrent.futures
import itertools
import os
import pathlib
import re
import shutil
import subprocess

from .waiting import PATIENCE, in_background, wait_for

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(os.environ.get("VELTO_BUILD", ROOT / "build")).resolve()
LIBRARY = BUILD / "libvelto.so"
REGISTRY_PATH = "Software\\zeNet\\StunClient"

OFFLINE, LOGGING_IN, ONLINE, LOGIN_REFUSED, SERVER_LOST, NO_ADAPTER, KICKED_OUT, FINDING_SERVER = range(8)

Peer = collections.namedtuple("Peer", "address public path direct same_lan version")
Answer = collections.namedtuple("Answer", "result texts")
Datagram = collections.namedtuple("Datagram", "port user data")


def _encode(argument):
    if argument is None:
        return "-"
    return "=" + (argument if isinstance(argument, bytes) else str(argument).encode("latin-1")).hex()


def _settings_folder(home, path):
    return home / "registry" / path.lower().replace("\\", "/")


def write_settings(home, path=REGISTRY_PATH, **settings):
    """Writes settings below a state folder."""
    folder = _settings_folder(home, path)
    folder.mkdir(parents=True, exist_ok=True)
    for name, value in settings.items():
        (folder / name).write_text(f"{value}\n", "latin-1")


class Member:
    def __init__(self, host, group, account, folder, without=(), uid=None):
        """`without` names capabilities that the process lacks, such as "net_admin". A `uid` runs the process as that
        user of the system, who then owns the member's folder."""
        self.host = host
        self.group = group
        self.account = account
        self.folder = folder  # the program's, with STUN.LOG and Language.ini
        self.home = folder / "state"
        self.notices = []  # (title, text)
        self.datagrams = []
        self.process = None
        self._without = without
        self._uid = uid
        self._numbers = itertools.count()
        self._calls = {}
        self.home.mkdir(mode=0o700, parents=True)
        shutil.copy(BUILD / "lab" / "velto-frontend", folder)
        (folder / "Language.ini").write_text("[KERNEL]\n")  # without the file, each login begins with a notice

    @property
    def name(self):
        return self.account.user

    @property
    def address(self):
        return self.account.address

    # The process

    def start(self, **environment):
        """Starts the process, also anew after stop() or kill(). Settings and log are kept."""
        own_blocks = 'mkdir -p /run/velto-shm; mount -t tmpfs -o mode=700 tmpfs /run/velto-shm; exec "$@"'
        limits = ["setpriv", "--bounding-set", ",".join("-" + name for name in self._without)] if self._without else []
        if self._uid is not None:
            subprocess.run(["chown", "-R", f"{self._uid}:{self._uid}", self.folder], check=True)
            limits += ["setpriv", f"--reuid={self._uid}", f"--regid={self._uid}", "--clear-groups"]
        with open(self.folder / "output", "ab") as output:
            self.process = self.host.start(
                "sh", "-ec", own_blocks, "sh", *limits, self.folder / "velto-frontend",
                LIBRARY, env={**os.environ, **environment, "VELTO_HOME": str(self.home)}, stdin=subprocess.PIPE,
                stdout=subprocess.PIPE, stderr=output, bufsize=0)
        self._reader = in_background(self._read, self.process.stdout)
        return self

    def stop(self):
        """Lets the process log out and end. Fails when it does not end cleanly, or a sanitizer has spoken."""
        if self.process:
            self.process.stdin.close()
            try:
                code = self.process.wait(PATIENCE)
            finally:
                self.kill()
            assert code == 0, f"{self.name} ended with code {code}\n{self.output()}"
        assert not re.search("Sanitizer|runtime error:", self.output()), f"{self.name}:\n{self.output()}"

    def kill(self):
        process, self.process = self.process, None
        process.kill()
        process.wait()
        process.stdin.close()
        self._reader.result(PATIENCE)

    def threads(self):
        return len(os.listdir(f"/proc/{self.process.pid}/task"))

    def descriptors(self):
        return len(os.listdir(f"/proc/{self.process.pid}/fd"))

    def memory(self, figure="VmRSS"):
        """A figure of the process's status, such as VmRSS or VmHWM, in bytes."""
        status = pathlib.Path(f"/proc/{self.process.pid}/status").read_text()
        return int(status.split(figure + ":")[1].split()[0]) * 1024

    def processor_seconds(self):
        """The time that the process has run, in user and system mode together."""
        fields = pathlib.Path(f"/proc/{self.process.pid}/stat").read_text().rpartition(")")[2].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def log(self):
        return self._text_of("STUN.LOG")

    def output(self):
        """What the process wrote to its standard output and error."""
        return self._text_of("output")

    def _text_of(self, name):
        path = self.folder / name
        return path.read_text("latin-1") if path.exists() else ""

    # Settings

    def settings_folder(self, path=REGISTRY_PATH):
        return _settings_folder(self.home, path)

    def set(self, path=REGISTRY_PATH, **settings):
        """Writes settings, which the next login reads."""
        write_settings(self.home, path, **settings)

    # The exports. frontend/Commands.cpp lists the commands and their arguments.

    def ask(self, command, *arguments, limit=PATIENCE):
        """Runs a command on the process's main thread and gives its Answer. None stands for a null pointer."""
        return self._send("now", command, arguments).result(limit)

    def call(self, command, *arguments, **options):
        """The same, but gives the result alone."""
        return self.ask(command, *arguments, **options).result

    def ask_on_thread(self, command, *arguments):
        """Gives a future of the Answer."""
        return self._send("thread", command, arguments)

    def ask_in_callback(self, command, *arguments):
        """Runs the command from inside the next notice's callback. Gives a future of the Answer."""
        return self._send("callback", command, arguments)

    def _send(self, where, command, arguments):
        number = next(self._numbers)
        future = self._calls[number] = concurrent.futures.Future()
        self.process.stdin.write(" ".join([where, str(number), command, *map(_encode, arguments)]).encode() + b"\n")
        return future

    def _read(self, pipe):
        with pipe, open(pipe.fileno(), closefd=False) as lines:
            for line in lines:
                kind, number, *words = line.split()
                texts = [bytes.fromhex(word[1:]).decode("latin-1") for word in words]
                if kind == "notice":
                    self.notices.append(tuple(texts))
                elif kind == "datagram":
                    self.datagrams.append(Datagram(int(number), texts[0], texts[1].encode("latin-1")))
                else:
                    self._calls.pop(int(number)).set_result(Answer(int(texts[0]), texts[1:]))
        while self._calls:
            self._calls.popitem()[1].set_exception(AssertionError(f"{self.name} ended during a call"))

    # The usual things

    @property
    def credentials(self):
        return self.group.name, self.name, self.account.password

    def start_login(self):
        assert self.call("LogInVPN", *self.credentials) == 1

    def log_out(self):
        assert self.call("VPNLogOut") == 1

    def status(self):
        return self.call("GetVPNStatus", 0)

    def wait_for_status(self, status, **options):
        wait_for(lambda: self.status() == status, f"status {status} of {self.name}", **options)

    def adapter(self):
        """The name of the interface that has the virtual address, or None."""
        return next((name for address, name in self.host.addresses().items()
                     if address.startswith(self.address + "/")), None)

    def wait_until_online(self, **options):
        self.wait_for_status(ONLINE, **options)
        wait_for(self.adapter, f"the address {self.address} on the adapter of {self.name}")

    def peers(self):
        """GetConnectedMemsInfo, as {user: Peer}."""
        result, (text,) = self.ask("GetConnectedMemsInfo", 1 << 17)
        fields = text.split(";")[:-1] if result > 0 else []
        rows = (fields[start:start + 7] for start in range(0, len(fields), 7))
        return {user: Peer(address, public, path, int(direct), int(same_lan), version)
                for user, address, public, path, direct, same_lan, version in rows}

    def wait_for_peer(self, other, limit=PATIENCE, **wanted):
        """Waits until the other member is listed with these values of Peer, and gives the Peer."""
        def matching():
            peer = self.peers().get(other.name)
            return peer if peer and all(getattr(peer, field) == value for field, value in wanted.items()) else None
        return wait_for(matching, f"{self.name} to list {other.name} with {wanted}", limit)

    def ping(self, other, **options):
        return self.host.ping(other.address, **options)

    def wait_for_ping(self, other, **options):
        self.host.wait_for_ping(other.address, **options)
