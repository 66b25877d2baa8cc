"""The base of the network tests."""

import sys
import unittest

from .lab import Lab


def main_scenario(test):
    """Marks a scenario as one of the few that the sanitizer builds run too (CTest label `main`)."""
    test.is_main = True
    return test


class Scenario(unittest.TestCase):
    """Gives each test a fresh `self.lab`. A test also fails when a member ends uncleanly or breaks the framing."""

    maxDiff = None

    def setUp(self):
        self.lab = Lab()

    def tearDown(self):
        for member in self.lab.members:
            self.addCleanup(member.stop)
        self._report = self.lab.report()  # before the logouts bury what went wrong
        self.assertEqual([datagram for each in self.lab.endpoints for datagram in each.malformed], [])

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
