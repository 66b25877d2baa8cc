"""Waiting for conditions, and the threads that the stand-ins run on."""

import concurrent.futures
import select
import threading
import time

PATIENCE = 60  # seconds; only a failing run waits this long


def wait_for(condition, what, limit=PATIENCE):
    """Gives the first true result of condition(), or fails with `what` after `limit` seconds."""
    deadline = time.monotonic() + limit
    while not (result := condition()):
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {limit} s in vain for: {what}")
        time.sleep(0.05)
    return result


def in_background(function, *arguments):
    """Calls the function on a thread that does not keep the process alive, and gives a future."""
    future = concurrent.futures.Future()

    def run():
        try:
            future.set_result(function(*arguments))
        except BaseException as error:
            future.set_exception(error)

    threading.Thread(target=run, daemon=True).start()
    return future


class Worker:
    """Repeats step() on a thread until stop(), which also raises what a step raised."""

    def __init__(self, step):
        self._running = True
        self._outcome = in_background(self._repeat, step)

    def _repeat(self, step):
        while self._running:
            step()

    def stop(self):
        self._running = False
        self._outcome.result(PATIENCE)


def readable(*files, limit=0.05):
    return select.select(files, [], [], max(limit, 0))[0]
