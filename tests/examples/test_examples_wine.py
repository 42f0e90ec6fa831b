# SPDX-License-Identifier: MIT
"""The C example built for Windows with MinGW and run under Wine against the
64-bit and the 32-bit ZarboLink.dll, with Wine's COM1 linked to the
simulated board."""

import os
import subprocess
import tempfile
import time
import unittest

from test_examples import COMMANDS, EXAMPLES, READINGS, SESSION
from wine import run_wine

ZARBO_SIM = os.environ["ZARBO_SIM"]
BUILDS = {"x86_64": os.environ["WIN64_BUILD"], "i686": os.environ["WIN32_BUILD"]}


class WineExampleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="zarbolink-examples-wine-")
        cls.link = os.path.join(cls.scratch.name, "com1")
        cls.environment = {**os.environ, "WINEPREFIX": os.path.join(cls.scratch.name, "prefix"),
                           "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
        cls.environment.pop("DISPLAY", None)
        cls.addClassCleanup(cls.scratch.cleanup)
        cls.addClassCleanup(cls.wine, "wineserver", "-k")  # runs first
        cls.programs = {}
        for architecture in BUILDS:
            program = os.path.join(cls.scratch.name, "zarbolink_example-%s.exe" % architecture)
            subprocess.run(["%s-w64-mingw32-gcc" % architecture, "-std=c99", "-Wall", "-Wextra", "-Wpedantic", "-Werror",
                            "-I", os.environ["LOADER_HEADER_DIR"], os.path.join(EXAMPLES, "c", "zarbolink_example.c"),
                            "-o", program], check=True)
            cls.programs[architecture] = program
        # Wine reads its COM ports when its device services start: map COM1,
        # then restart the server and keep it for the runs.
        cls.wine("wine", "reg", "add", r"HKLM\Software\Wine\Ports", "/v", "COM1", "/d", cls.link, "/f")
        cls.wine("wineserver", "-k")
        cls.wine("wineserver", "-p")

    @classmethod
    def wine(cls, *command):
        """Runs a Wine command in this suite's prefix."""
        return run_wine(cls.environment, *command)

    def start_board(self, *options):
        log = open(os.path.join(self.scratch.name, "zarbo-sim.log"), "w+")
        self.addCleanup(log.close)
        board = subprocess.Popen([ZARBO_SIM, "--link", self.link, *options], stdout=log, stderr=subprocess.STDOUT)
        self.addCleanup(board.wait, 5)
        self.addCleanup(board.terminate)
        deadline = time.monotonic() + 5
        while not os.path.exists(self.link):
            self.assertLess(time.monotonic(), deadline, "zarbo-sim did not start")
            time.sleep(0.01)
        return log

    def run_example(self, architecture):
        library = "Z:" + os.path.join(BUILDS[architecture], "ZarboLink.dll")
        return self.wine("wine", self.programs[architecture], library, "1")

    def test_example_with_each_dll(self):
        for architecture in BUILDS:
            with self.subTest(dll=architecture):
                log = self.start_board(*READINGS)
                result = self.run_example(architecture)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.splitlines(), SESSION)
                log.seek(0)
                logged = log.read().splitlines()[1:]
                self.assertEqual([line.split(":")[0] for line in logged], COMMANDS)
                self.doCleanups()

    def test_silent_board_in_words(self):
        for architecture in BUILDS:
            with self.subTest(dll=architecture):
                self.start_board("--silent")
                result = self.run_example(architecture)
                self.assertEqual(result.returncode, 1)
                self.assertIn("no reply from the board within 100 ms (-107)", result.stderr)
                self.doCleanups()


if __name__ == "__main__":
    unittest.main()
