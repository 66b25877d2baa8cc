"""Velto's test network: hosts, NAT routers, stand-in servers and members, in network namespaces. See README.md."""

from .lab import Lab, isolate
from .scenario import Scenario, alone_scenario, main_scenario
from .waiting import wait_for

__all__ = ["Lab", "Scenario", "alone_scenario", "isolate", "main_scenario", "wait_for"]
