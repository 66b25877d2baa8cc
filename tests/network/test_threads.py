"""A front end that calls the library from many threads."""

import time

from lab import Scenario, main_scenario, wait_for
from lab.member import OFFLINE
from lab.waiting import PATIENCE

PORTS = 10, 10, 12, 14  # two threads contend for one port


class Threads(Scenario):
    @main_scenario
    def test_calls_during_logouts_and_logins(self):
        """
        alice -- NAT --+-- NAT -- bob
                     server
        """
        self.lab.server()
        alice, bob = (self.lab.member(name, self.lab.home(name), {"enable_encrypt": 1}, debug=0)
                      for name in ("alice", "bob"))
        callers = [alice.ask_on_thread("KeepCalling", port, "bob") for port in PORTS]
        others = [bob.ask_on_thread("KeepCalling", port, "alice") for port in set(PORTS)]
        bob.start_login()

        for log_out in ("VPNLogOut",), ("LogOutVPN", 0), ():
            self.assertEqual(alice.call("VPNLogIn", *alice.credentials), 1)
            alice.wait_for_ping(bob)
            before = alice.call("DatagramsHeard")
            wait_for(lambda: alice.call("DatagramsHeard") > before + 20, "datagrams from bob")
            # Then logins that are ended at once, in the same way: a new login ends the last one too.
            for pause in range(15):
                if log_out:
                    self.assertEqual(alice.call(*log_out), 1)
                alice.start_login()
                time.sleep(pause / 100)
        alice.log_out()

        for member in alice, bob:
            member.call("StopCalling")
        for caller in callers + others:
            self.assertGreater(caller.result(PATIENCE).result, 0, "a thread never got to send")
        self.assertEqual(alice.status(), OFFLINE)
