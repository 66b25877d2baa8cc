#!/usr/bin/python3 -B
"""Runs network scenarios: run.py FILE[.SCENARIO]...    such as `run.py login.kick_out`, both without "test_".

With --list it prints each scenario's name and CTest labels. $VELTO_BUILD names the build folder (default: build).
"""

import importlib
import pathlib
import sys
import unittest

FOLDER = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(FOLDER.parent.parent))

import lab


def scenarios(file):
    """(name, test) for each scenario of a file."""
    suites = unittest.defaultTestLoader.loadTestsFromModule(importlib.import_module("test_" + file))
    return [(f"{file}.{test.id().rpartition('.test_')[2]}", test) for suite in suites for test in suite]


def list_scenarios():
    for file in sorted(path.stem.removeprefix("test_") for path in FOLDER.glob("test_*.py")):
        try:
            for name, test in scenarios(file):
                method = getattr(test, test.id().rpartition(".")[2])
                labels = ["main"] * hasattr(method, "is_main") + ["alone"] * hasattr(method, "runs_alone")
                print(name, "network", *labels)
        except Exception:
            print(file, "network", "main")  # a file that does not load is listed whole, and fails when it is run


def run_scenarios(names):
    lab.isolate()
    chosen = []
    for wanted in names:
        found = [test for name, test in scenarios(wanted.partition(".")[0]) if (name + ".").startswith(wanted + ".")]
        chosen += found or sys.exit(f"There is no scenario {wanted}.")
    return unittest.TextTestRunner(verbosity=2).run(unittest.TestSuite(chosen)).wasSuccessful()


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        list_scenarios()
    elif sys.argv[1:]:
        sys.exit(0 if run_scenarios(sys.argv[1:]) else 1)
    else:
        sys.exit(__doc__)
