# SPDX-License-Identifier: MIT
"""zarbo-sim --link touches only its own link: it never replaces what stands at
the path, and at exit or hang-up removes the link only while it still names
its own device."""

import os
import select
import subprocess
import tempfile
import time
import unittest

ZARBO_SIM = os.environ["ZARBO_SIM"]


class RunningSimulator:
    """zarbo-sim --link path, started and waited for; None as .device if it refused."""

    def __init__(self, link, *options):
        self.process = subprocess.Popen([ZARBO_SIM, "--quiet", "--link", link, *options],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        started = select.select([self.process.stdout], [], [], 5)[0]
        self.first_line = self.process.stdout.readline().strip() if started else "(nothing within 5 s)"
        self.device = self.first_line.split()[2].rstrip(",") if self.first_line.startswith("board on ") else None

    def stop(self):
        """Ends the simulator, if it still runs; its exit status."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
        self.process.wait(timeout=5)
        self.process.stdout.close()
        return self.process.returncode


class SimulatorLinkTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory(prefix="zarbo-sim-link-")
        self.addCleanup(self.directory.cleanup)  # after the simulators, which cleanups stop first
        self.link = os.path.join(self.directory.name, "ttyS0")

    def start(self, *options):
        """A simulator on this test's link, stopped at the end of the test whatever its outcome."""
        simulator = RunningSimulator(self.link, *options)
        self.addCleanup(simulator.stop)
        return simulator

    def assert_refused(self, simulator):
        self.assertIsNone(simulator.device, simulator.first_line)
        self.assertEqual(simulator.stop(), 1)

    def test_refuses_a_path_where_something_stands(self):
        target = os.path.join(self.directory.name, "target.txt")
        with open(target, "w") as file:
            file.write("a user's file")

        def write_file():
            with open(self.link, "w") as file:
                file.write("a user's file")

        for name, place, what_stands in [("regular file", write_file, lambda: open(self.link).read()),
                                         ("foreign symlink", lambda: os.symlink(target, self.link),
                                          lambda: os.readlink(self.link))]:
            with self.subTest(name):
                place()
                before = what_stands()
                self.assert_refused(self.start())
                self.assertEqual(what_stands(), before)
                os.unlink(self.link)
        with open(target) as file:
            self.assertEqual(file.read(), "a user's file")

    def test_refuses_another_simulators_live_link(self):
        first = self.start()
        self.assertEqual(os.readlink(self.link), first.device)
        self.assert_refused(self.start())
        self.assertEqual(os.readlink(self.link), first.device)
        self.assertEqual(first.stop(), 0)
        self.assertFalse(os.path.lexists(self.link))

    def test_replaces_a_dangling_link_to_a_pseudo_terminal(self):
        os.symlink("/dev/pts/999999", self.link)
        simulator = self.start()
        self.assertEqual(os.readlink(self.link), simulator.device)
        simulator.stop()
        self.assertFalse(os.path.lexists(self.link))

    def test_leaves_what_took_its_place_while_it_ran(self):
        for name in ("regular file", "another simulator"):
            with self.subTest(name):
                simulator = self.start()
                os.unlink(self.link)
                if name == "regular file":
                    with open(self.link, "w") as file:
                        file.write("written while it ran")
                    simulator.stop()
                    with open(self.link) as file:
                        self.assertEqual(file.read(), "written while it ran")
                    os.unlink(self.link)
                else:
                    second = self.start()
                    simulator.stop()
                    self.assertEqual(os.readlink(self.link), second.device)
                    second.stop()

    def test_hang_up_removes_only_its_own_link(self):
        simulator = self.start("--hangup-after", "0")
        os.unlink(self.link)
        os.symlink("elsewhere", self.link)
        # The first frame makes the board hang up; nothing needs to answer it.
        with open(simulator.device, "wb", buffering=0) as device:
            device.write(bytes([0x54, 0xFE, 0x00]))
            time.sleep(0.2)
        self.assertEqual(os.readlink(self.link), "elsewhere")
        simulator.stop()
        self.assertEqual(os.readlink(self.link), "elsewhere")

    def test_hang_up_removes_its_link_while_it_runs(self):
        simulator = self.start("--hangup-after", "0")
        self.assertEqual(os.readlink(self.link), simulator.device)
        with open(simulator.device, "wb", buffering=0) as device:
            device.write(bytes([0x54, 0xFE, 0x00]))
        deadline = time.monotonic() + 5
        while os.path.lexists(self.link) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertFalse(os.path.lexists(self.link))
        self.assertIsNone(simulator.process.poll())
        self.assertEqual(simulator.stop(), 0)


if __name__ == "__main__":
    unittest.main()
