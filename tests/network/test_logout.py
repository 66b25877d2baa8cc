"""Logging out, at awkward moments too."""

from lab import Scenario, main_scenario, wait_for
from lab.member import FINDING_SERVER, KICKED_OUT, LOGGING_IN, LOGIN_REFUSED, NO_ADAPTER, OFFLINE, ONLINE, SERVER_LOST
from lab.waiting import PATIENCE

LEEWAY = 3  # seconds, for a loaded machine
ROUTER_WAIT = 2
INDEX_REQUEST = 5


class Logout(Scenario):
    def setUp(self):
        """
        alice -- NAT --+-- index1
                       +-- server
        """
        super().setUp()
        self.server = self.lab.server()
        self.alice = self.lab.member("alice", self.lab.home("a"))
        self.threads, self.descriptors = self.alice.threads(), self.alice.descriptors()

    def wait_until_nothing_is_left(self):
        wait_for(lambda: self.alice.threads() <= self.threads, "the library's threads to end")
        wait_for(lambda: self.alice.descriptors() == self.descriptors, "its descriptors to be closed")
        wait_for(lambda: self.alice.host.interfaces() == {"lo", "eth0"}, "its adapter to go")
        self.assertEqual(self.alice.status(), OFFLINE)

    def log_out_in(self, status, seconds=ROUTER_WAIT):
        self.alice.wait_for_status(status)
        with self.assertTakesLess(seconds + LEEWAY):
            self.alice.log_out()
        self.wait_until_nothing_is_left()

    def test_in_every_status(self):
        alice, server, index = self.alice, self.server, self.lab.index1
        for index.code, status in ("02", OFFLINE), ("01", LOGIN_REFUSED):
            alice.notices.clear()
            alice.start_login()
            wait_for(lambda: alice.notices, "the index server's answer")
            self.log_out_in(status)
        index.code = None

        index.silent, index.seen = True, []
        alice.start_login()
        wait_for(lambda: index.seen, "a request")
        self.log_out_in(FINDING_SERVER, 2 * INDEX_REQUEST)  # the member list and the server list
        index.silent = False

        alice.start_login()
        server.wait_for("NetRTTTest")
        self.assertEqual(alice.call("GetStunClientStatus", 0), SERVER_LOST)
        self.log_out_in(FINDING_SERVER)

        server.hold("Register")
        waiting_login = alice.ask_on_thread("VPNLogIn", *alice.credentials)
        self.log_out_in(LOGGING_IN)
        self.assertEqual(waiting_login.result(LEEWAY).result, 0)
        server.release("Register")

        self.lab.log_in(alice)
        server.kick_out("alice")
        self.log_out_in(KICKED_OUT)

        alice.set(DeviceID="absent")
        alice.start_login()
        self.log_out_in(NO_ADAPTER)
        self.assertEqual(server.messages("UserQuit"), [])  # only a client that is online says goodbye

    @main_scenario
    def test_repeated_logins_leave_nothing_behind(self):
        self.alice.stop()
        self.alice.start(GLIBC_TUNABLES="glibc.malloc.tcache_count=0")  # or freed blocks would count as in use
        heap = []
        for count in range(1, 5):
            self.assertEqual(self.alice.call("VPNLogIn", *self.alice.credentials), 1)
            self.log_out_in(ONLINE)
            self.server.wait_for("UserQuit", count=count)
            heap.append(self.alice.call("HeapInUse"))
        self.assertLess(heap[3] - heap[1], 1024, heap)

    @main_scenario
    def test_from_inside_the_callback(self):
        def log_out_at_first_notice(password):
            logout = self.alice.ask_in_callback("VPNLogOut")
            started = self.alice.call("LogInVPN", "team", "alice", password)
            self.assertEqual(logout.result(PATIENCE).result, 1)
            self.wait_until_nothing_is_left()
            return started

        password = self.alice.account.password
        self.assertEqual(log_out_at_first_notice("wrong"), 1)  # on the index query's thread
        self.assertEqual(log_out_at_first_notice(password), 1)  # on the loop's
        (self.alice.folder / "Language.ini").unlink()
        self.assertEqual(log_out_at_first_notice(password), 0)  # inside the login, while the client is being made
        self.lab.log_in(self.alice)

    @main_scenario
    def test_time_bound_holds_while_the_loop_is_stuck(self):
        alice = self.alice

        def log_out_during_a_long_callback():
            alice.notices.clear()
            callback = alice.ask_in_callback("Sleep", 8000)
            alice.start_login()
            wait_for(lambda: alice.notices, "the login notice")
            with self.assertTakesLess(0.3 + LEEWAY):
                self.assertEqual(alice.call("LogOutVPN", 300), 1)
            self.assertEqual((alice.status(), callback.done()), (OFFLINE, False))

        # The loop is not killed: it comes back and finishes the logout.
        log_out_during_a_long_callback()
        self.server.wait_for("UserQuit")
        self.wait_until_nothing_is_left()

        # A login meanwhile waits for that, or it would find the port taken.
        log_out_during_a_long_callback()
        self.lab.log_in(alice)
        self.assertEqual(alice.account.seen_at[1], 19800)
        self.assertEqual(alice.call("LogOutVPN", None), 1)
        self.assertEqual(alice.host.interfaces(), {"lo", "eth0"})
