"""The two ways of running a client, and the exports that the other scenarios do not need."""

import hashlib
import os
import stat
import time

from lab import Scenario, main_scenario, wait_for
from lab.group import stored_form
from lab.member import FINDING_SERVER, NO_ADAPTER, OFFLINE, ONLINE, REGISTRY_PATH, SERVER_LOST

USER, STRANGER = 12346, 12345  # of the system, neither of them root


class Exports(Scenario):
    def test_mode_b(self):
        """
        alice -- NAT -- server         (bob has an account only)
        """
        server = self.lab.server(port=7123)
        alice = self.lab.member("alice", self.lab.home("a"), settings={"LocalPortOffset": 5}, debug=0)
        self.lab.group.add("bob")

        self.assertEqual(alice.ask("GetCoreVersion"), (1, ["2.6.0"]))
        self.assertEqual(alice.ask("GetPopStatus"), (1, ["1"]))
        result, (nonce, digest) = alice.ask("GetEncryptPair", "seed", "key")
        self.assertEqual((result, digest), (1, hashlib.md5(f"{nonce}key".encode()).hexdigest()))
        self.assertAlmostEqual(int(nonce[32:]), time.time(), delta=60)

        for command, arguments, result in [
            ("GetVPNStatus", [60_000], OFFLINE), ("GetVPNRunFlag", [], 0), ("GetAllMemInfo", [99], -1),
            ("GetConnectedMemsInfo", [99], -1), ("CreateVeltoSocket", [10], 0), ("VPNLogOut", [], 1),
            ("LogOutVPN", [None], 1), ("VPNLogIn", ["team", "alice", None], 0), ("VPNLogIn", [None, "alice", "x"], 0),
            ("LogInVPN", ["team", "al ice", "x"], 0), ("LogInVPN", ["team", "alice", ""], 0),
        ]:
            self.assertEqual(alice.call(command, *arguments, limit=30), result, f"{command} without a client")
        self.assertEqual(alice.ask("GetLocalListenPort", REGISTRY_PATH).texts, ["0", "19800"])

        alice.start_login()
        self.assertEqual(alice.status(), FINDING_SERVER)
        for _ in range(4):  # each wait ends at one change: to 4, 0, 1 and 2
            status = alice.call("GetVPNStatus", 600_000)
        self.assertEqual(status, ONLINE)
        alice.wait_until_online()
        self.assertEqual(alice.call("GetStunClientStatus", 0), ONLINE)
        self.assertEqual(alice.ask("GetStunClientIPAndNetmask", 0, 16), (1, ["10.77.0.1"]))
        self.assertEqual(alice.ask("GetLocalListenPort", REGISTRY_PATH).texts, ["7123", "19805"])
        self.assertEqual(alice.account.seen_at[1], 19805)
        for _ in range(2):
            wait_for(lambda: alice.call("GetVPNRunFlag"), "a step of the loop")

        members = "alice;10.77.0.1;bob;10.77.0.2;"
        self.assertEqual(alice.ask("GetAllMemInfo", 31), (31, [members]))
        self.assertEqual(alice.ask("GetAllMemInfo", 99), (99, [members]))
        self.assertEqual(alice.ask("GetAllMemInfo", 30), (31, ["#" * 30]))
        self.assertEqual(alice.call("GetConnectedMemsInfo", 99), 0)

        self.assertEqual([alice.call("CreateVeltoSocket", port) for port in (8, 11, 10, 10, 12)], [0, 0, 1, 0, 1])
        alice.call("Close", 10)
        self.assertEqual(alice.call("CreateVeltoSocket", 10), 1)

        self.assertNotIn("Received a message!", alice.log())
        alice.call("SetVPNDebugLevel", 1)
        wait_for(lambda: "Current Online Users in Local cache:" in alice.log(), "debug lines")

        result, (_, _, _, *mappings) = alice.ask("GetUPNPPortMapping")  # this router does not speak UPnP
        self.assertEqual((result, mappings), (1, []))

        # A login ends the one before it, and without a password it takes the last.
        self.assertEqual(alice.call("VPNLogIn", "team", "alice", None), 1)
        self.assertEqual([message.name for message in server.seen if message.name in ("Register", "UserQuit")],
                         ["Register", "UserQuit", "Register"])
        self.assertEqual([message.fields[3] for message in server.messages("Register")], ["1", "1"])
        alice.log_out()
        self.assertEqual(alice.call("Send", 10, "bob", "too late"), -1)

    def test_a_user_without_a_runtime_folder_keeps_the_shared_blocks_in_the_state_folder(self):
        """
        alice, run by user 12346 without a runtime folder or the adapter -- NAT -- server
        """
        # Another user has made the names in a folder of his that alice's environment names as her runtime folder.
        theirs = self.lab.folder / "theirs" / "velto-shm"
        monitor = "Global\\TarnwellVPNRunMonitor"
        theirs.mkdir(parents=True)
        (theirs / monitor).write_bytes(b"AAAA")
        for path in theirs.parent, theirs, theirs / monitor:
            os.chown(path, STRANGER, STRANGER)
            path.chmod(0o777)

        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.home("a"), debug=0, uid=USER,
                                environment={"XDG_RUNTIME_DIR": str(theirs.parent)})
        self.assertEqual(alice.call("VPNLogIn", *alice.credentials), 0)
        self.assertEqual(alice.status(), NO_ADAPTER)
        server.wait_for("Register", "alice")
        # Without the adapter the loop ends, once it has counted its steps.
        self.assertEqual(alice.call("GetVPNRunFlag"), 1)

        self.assertNotIn("Now send message to server", alice.log())
        self.assertNotIn("Received a message!", alice.log())
        blocks = alice.home / "velto-shm"
        status = [(each.st_uid, stat.S_IMODE(each.st_mode)) for each in map(os.stat, [blocks, blocks / monitor])]
        self.assertEqual(status, [(USER, 0o700), (USER, 0o600)])
        self.assertNotEqual((blocks / monitor).read_bytes(), bytes(4))
        self.assertEqual((theirs / monitor).read_bytes(), b"AAAA")

    @main_scenario
    def test_two_clients_of_mode_a_in_one_process(self):
        """
        alice and bob, one process -- NAT -- server
        """
        server = self.lab.server()
        process = self.lab.member("alice", self.lab.home("a"))
        accounts = {1: process.account, 2: self.lab.group.add("bob")}

        def create(slot):
            path = f"Software\\Client{slot}"
            process.set(path, groupname="team", username=accounts[slot].user,
                        passwd=stored_form(accounts[slot].password))
            self.assertEqual(process.call("CreateInstance", slot, path), 1)
            self.assertEqual(process.call("GetStunClientStatus", slot), SERVER_LOST)
            self.assertEqual(process.ask("GetStunClientIPAndNetmask", slot, 16), (1, ["0.0.0.0"]))
            self.assertEqual(process.call("RunStunClientEventOnce", slot), 1)
            process.call("Drive", slot)

        def wait_until_online(slot):
            address = accounts[slot].address
            wait_for(lambda: process.call("GetStunClientStatus", slot) == ONLINE, f"client {slot} to be online")
            wait_for(lambda: f"{address}/24" in process.host.addresses(), f"an adapter with {address}")
            self.assertEqual(process.ask("GetStunClientIPAndNetmask", slot, 16), (1, [address]))

        self.assertEqual(process.call("CreateInstance", 1, None), 0)
        for command in "RunStunClientEventOnce", "GetStunClientStatus", "ReleaseInstance":
            self.assertEqual(process.call(command, 1), 0, f"{command} without a client")

        for step in create, wait_until_online:
            step(1)
            step(2)
        self.assertEqual([account.seen_at[1] for account in accounts.values()], [19800, 19801])
        self.assertEqual(process.ask("GetStunClientIPAndNetmask", 1, 6), (1, ["10.77"]))
        self.assertEqual((process.status(), process.call("GetAllMemInfo", 99)), (OFFLINE, -1))  # mode B sees neither

        self.assertEqual(process.call("ReleaseInstance", 1), 1)
        server.wait_for("UserQuit", "alice")
        self.assertNotIn("10.77.0.1/24", process.host.addresses())
        server.wait_for("HearBeat", "bob", count=len(server.messages("HearBeat", "bob")) + 1)

        process.call("SetFirstLoginFlag")
        create(1)
        wait_until_online(1)
        self.assertEqual([message.fields[3] for message in server.messages("Register")], ["1", "0", "1"])
