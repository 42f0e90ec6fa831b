# SPDX-License-Identifier: MIT
"""The examples in examples/ run on Linux against the real library and the
simulated board: C through zarbolink.h, Python through the package, C# by
P/Invoke under Mono. Each prints the same session."""

import os
import subprocess
import sys
import tempfile
import unittest

from simulator import DEVICE_PREFIX, LIBRARY, Simulator

EXAMPLES = os.environ["EXAMPLES_DIR"]
READINGS = [word for number in range(1, 9) for word in ("--sensor", "%d=%d" % (number, 100 * number))]
SESSION = (["board answered"] + ["sensor %d: %d" % (number, 100 * number) for number in range(1, 9)]
           + ["motor on at power 3", "motor off"])
COMMANDS = ["ping"] + ["sensor %d" % number for number in range(1, 9)] + ["power 3", "motor on", "motor off"]


def build_csharp(folder):
    program = os.path.join(folder, "Example.exe")
    sources = [os.path.join(EXAMPLES, "csharp", name) for name in ("ZarboLink.cs", "Example.cs")]
    subprocess.run(["mcs", "-warnaserror", "-out:" + program, *sources], check=True, capture_output=True, text=True)
    return program


class ExamplesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        package = os.path.join(EXAMPLES, "..", "bindings", "python")
        cls.hosts = {
            "C": ([os.environ["C_EXAMPLE"], LIBRARY, "1"], {}),
            "Python": ([sys.executable, os.path.join(EXAMPLES, "python", "zarbolink_example.py"), "--lib", LIBRARY],
                       {"PYTHONPATH": package, "ZARBOLINK_DEVICE_PREFIX": DEVICE_PREFIX}),
            "C#": (["mono", build_csharp(cls.scratch.name), "1"], {"LD_LIBRARY_PATH": os.path.dirname(LIBRARY)}),
        }

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def run_host(self, name):
        command, environment = self.hosts[name]
        return subprocess.run(command, env={**os.environ, **environment}, capture_output=True, text=True, timeout=60)

    def test_each_example_runs_its_session(self):
        for name in self.hosts:
            with self.subTest(host=name), Simulator(*READINGS) as simulator:
                result = self.run_host(name)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(result.stdout.splitlines(), SESSION)
                logged = simulator.commands_logged()
                self.assertEqual(len(logged), len(COMMANDS))
                for line, command in zip(logged, COMMANDS):
                    self.assertTrue(line.startswith(command), "%r is not %r" % (line, command))

    def test_each_example_says_when_the_board_is_silent(self):
        for name in self.hosts:
            with self.subTest(host=name), Simulator("--silent"):
                result = self.run_host(name)
                self.assertEqual(result.returncode, 1)
                self.assertIn("no reply from the board", result.stderr)
                self.assertIn("(-107)", result.stderr)


if __name__ == "__main__":
    unittest.main()
