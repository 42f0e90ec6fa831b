# SPDX-License-Identifier: MIT
"""Runs zarbo-sim for a test, with its device linked as a COM port of the
library built for these tests."""

import os
import subprocess
import tempfile
import time

ZARBO_SIM = os.environ["ZARBO_SIM"]
ZARBOLINK_CLI = os.environ["ZARBOLINK_CLI"]
LIBRARY = os.environ["ZARBOLINK_TEST_LIBRARY"]
DEVICE_PREFIX = os.environ["ZARBOLINK_TEST_DEVICE_PREFIX"]


def device_path(port):
    """COM<port> as the test library maps it."""
    return "%s%d" % (DEVICE_PREFIX, port - 1)


def free_link(port):
    """The path of COM<port>'s link, its folder made and any link there removed:
    the folder is the tests' own, and a link a killed run left behind may name
    a pseudo-terminal opened by someone else since, which zarbo-sim refuses."""
    link = device_path(port)
    os.makedirs(os.path.dirname(link), exist_ok=True)
    if os.path.islink(link):
        os.unlink(link)
    return link


class Simulator:
    """zarbo-sim on COM<port>, with the given options; a context manager."""

    def __init__(self, *options, port=1):
        self.port = port
        self.link = free_link(port)
        self._adapter = None
        self._log = tempfile.NamedTemporaryFile(mode="w+", prefix="zarbo-sim-", suffix=".log")
        self.process = subprocess.Popen(
            [ZARBO_SIM, "--link", self.link, *options], stdout=self._log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 5
        while not self.log_lines():
            if self.process.poll() is not None or time.monotonic() > deadline:
                printed = self._read_log()
                self.stop()
                raise RuntimeError("zarbo-sim did not start: %s" % printed)
            time.sleep(0.01)

    def as_adapter(self):
        """Links COM<port> straight to the device, as an adapter's name leads to its device, for a
        user other than the simulator's: its own link names its descriptor, /proc/PID/fd/N, which
        only its user and root may follow. Returns the device."""
        self._adapter = os.path.realpath(self.link)
        os.unlink(self.link)
        os.symlink(self._adapter, self.link)
        return self._adapter

    def _read_log(self):
        # Through a file of its own: the simulator writes at the offset it
        # shares with self._log, which a seek here would move under its feet.
        with open(self._log.name) as log:
            return log.read()

    def log_lines(self):
        """What the simulator printed so far: its device line, then one per command."""
        return self._read_log().splitlines()

    def commands_logged(self):
        return self.log_lines()[1:]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=5)
        if self._adapter and os.path.islink(self.link) and os.readlink(self.link) == self._adapter:
            os.unlink(self.link)
            self._adapter = None
        self._log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.stop()
