"""The base of the network tests."""

import contextlib
import sys
import time
import unittest

from .group import stored_form
from .lab import Lab


def main_scenario(test):
    """Marks a scenario as one of the few that the sanitizer builds run too (CTest label `main`)."""
    test.is_main = True
    return test


def alone_scenario(test):
    """Marks a scenario that measures what a host's processor can take, which CTest runs with no other beside it
    (label `alone`)."""
    test.runs_alone = True
    return test


class Scenario(unittest.TestCase):
    """Gives each test a fresh `self.lab`.

    A test also fails when a member ends uncleanly, breaks the framing or logs its password.
    """

    maxDiff = None

    def setUp(self):
        self.lab = Lab()

    def tearDown(self):
        for member in self.lab.members:
            self.addCleanup(member.stop)
        self._report = self.lab.report()  # before the logouts bury what went wrong
        self.assertEqual([datagram for each in self.lab.endpoints for datagram in each.malformed], [])
        for member in self.lab.members:
            for secret in member.account.password, stored_form(member.account.password)[1:]:
                self.assertFalse(secret in member.log() + member.output(), f"{member.name} logged the password")

    def relayed_of_ten_pings(self, server, sender, receiver, **options):
        """How many of the requests, and how many of the replies, went through the server."""
        before = server.relayed.copy()
        self.assertGreaterEqual(sender.ping(receiver, count=10, options="-w 30", **options), 10)
        relayed = server.relayed - before
        # While a reply is late, ping goes on sending.
        return min(relayed[sender.name], 10), min(relayed[receiver.name], 10)

    @contextlib.contextmanager
    def assertTakesLess(self, seconds):
        start = time.monotonic()
        yield
        self.assertLess(time.monotonic() - start, seconds)

    def run(self, result):
        self.lab = self._report = None
        problems = len(result.errors) + len(result.failures)
        try:
            return super().run(result)
        finally:
            if self.lab:
                if len(result.errors) + len(result.failures) > problems:
                    print(self._report or self.lab.report(), file=sys.stderr)
                self.lab.close()
