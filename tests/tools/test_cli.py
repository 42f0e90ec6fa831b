"""The zarbolink command against zarbo-sim: output and exit status."""

import os
import pty
import re
import subprocess
import unittest

from simulator import DEVICE_PREFIX, LIBRARY, ZARBOLINK_CLI, Simulator, device_path


def zarbolink(*arguments):
    return subprocess.run([ZARBOLINK_CLI, "--lib", LIBRARY, "--prefix", DEVICE_PREFIX, *arguments],
                          capture_output=True, text=True, timeout=30)


class SubcommandsTest(unittest.TestCase):
    def setUp(self):
        self.simulator = Simulator("--sensor", "3=1234")
        self.addCleanup(self.simulator.stop)

    def test_each_subcommand_prints_its_outcome_and_reaches_the_board(self):
        cases = [
            (["ping"], "COM1: board answered", "ping"),
            (["beep"], "COM1: beep", "beep: beep number 1"),
            (["led", "on"], "COM1: LED on", "LED on"),
            (["led", "off"], "COM1: LED off", "LED off"),
            (["sensor", "3"], "1234", "sensor 3: 1234"),
            (["sensor", "3", "--max"], "1234", "sensor 3 max: 1234"),
            (["sensor", "3", "--min"], "1234", "sensor 3 min: 1234"),
            (["power", "7"], "COM1: motor power 7", "power 7: motor off, thisway, power 7"),
            (["talk", "259"], "COM1: motor selection 3", "talk2Motor: motor selection 0x03"),
            (["talk", "-1"], "COM1: motor selection 255", "talk2Motor: motor selection 0xFF"),
            (["motor", "on"], "COM1: motor on", "motor on: motor on, thisway"),
            (["motor", "thatway"], "COM1: motor thatway", "motor thatway: motor on, thatway"),
            (["motor", "reverse"], "COM1: motor reverse", "motor reverse: motor on, thisway"),
            (["motor", "thisway"], "COM1: motor thisway", "motor thisway: motor on, thisway"),
            (["motor", "coast"], "COM1: motor coast", "motor coast: motor coasting"),
            (["motor", "off"], "COM1: motor off", "motor off: motor off"),
            (["-p", "1", "ping"], "COM1: board answered", "ping"),
        ]
        for arguments, printed, logged in cases:
            with self.subTest(arguments=arguments):
                result = zarbolink(*arguments)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, printed + "\n", ""))
                self.assertTrue(self.simulator.commands_logged()[-1].startswith(logged))

    def test_library_refusals_in_words(self):
        cases = [
            (["sensor", "9"], "sensor number must be 1 to 8 (-210)"),
            (["sensor", "0", "--max"], "sensor number must be 1 to 8 (-210)"),
            (["power", "8"], "motor power must be 0 to 7 (-115)"),
        ]
        for arguments, words in cases:
            with self.subTest(arguments=arguments):
                result = zarbolink(*arguments)
                self.assertEqual((result.returncode, result.stdout), (1, ""))
                self.assertEqual(result.stderr, "zarbolink: COM1: %s\n" % words)
        self.assertEqual(self.simulator.commands_logged(), [])  # nothing reached the board

    def test_usage_errors(self):
        cases = [
            [], ["fly"], ["motor", "fly"], ["led"], ["sensor", "three"], ["power"], ["ping", "now"],
            ["-p", "10", "ping"], ["-p", "0", "ping"], ["--speed", "9", "ping"], ["watch", "now"],
        ]
        for arguments in cases:
            with self.subTest(arguments=arguments):
                result = zarbolink(*arguments)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage: zarbolink", result.stderr)
        self.assertEqual(self.simulator.commands_logged(), [])

    def test_watch_when_piped_prints_a_line_per_sample(self):
        result = zarbolink("watch", "--count", "3", "--interval", "10")
        self.assertEqual(result.returncode, 0, result.stderr)
        header, *rows = result.stdout.splitlines()
        self.assertEqual(header.split(), ["time"] + ["s%d" % n for n in range(1, 9)])
        self.assertEqual(len(rows), 3)
        for row in rows:
            values = row.split()
            self.assertEqual(len(values), 9)
            self.assertEqual(values[3], "1234")

    def test_watch_on_a_terminal_rewrites_its_row(self):
        controller, terminal = pty.openpty()
        process = subprocess.Popen(
            [ZARBOLINK_CLI, "--lib", LIBRARY, "watch", "--count", "3", "--interval", "10"], stdout=terminal)
        os.close(terminal)
        output = b""
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # the terminal closed
                break
            if not chunk:
                break
            output += chunk
        os.close(controller)
        self.assertEqual(process.wait(timeout=10), 0)
        text = output.decode().replace("\r\n", "\n")
        header, row, end = text.split("\n")
        self.assertIn("s8", header)
        self.assertEqual(row.count("\r"), 3)
        self.assertEqual(end, "")


class FailuresTest(unittest.TestCase):
    def test_silent_board(self):
        with Simulator("--silent"):
            result = zarbolink("ping")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "zarbolink: COM1: no reply from the board within 100 ms (-107)\n")

    def test_port_that_does_not_exist(self):
        result = zarbolink("-p", "7", "beep")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "zarbolink: COM7: could not open the serial port (-101)\n")

    def test_library_that_does_not_load(self):
        result = subprocess.run([ZARBOLINK_CLI, "--lib", "/nonexistent/libZarboLink.so", "ping"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"cannot load /nonexistent/libZarboLink.so: .*--lib FILE")


class PortsAndFindTest(unittest.TestCase):
    def test_ports_lists_linked_devices(self):
        with Simulator(port=2), Simulator(port=5):
            result = zarbolink("ports")
        self.assertEqual(result.returncode, 0)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 2)
        self.assertRegex(lines[0], r"^COM2  %s -> /dev/pts/\d+$" % re.escape(device_path(2)))
        self.assertRegex(lines[1], r"^COM5  %s -> /dev/pts/\d+$" % re.escape(device_path(5)))

    def test_ports_without_devices(self):
        result = zarbolink("ports")
        self.assertEqual(result.returncode, 1)
        self.assertIn("no serial device at %s to %s" % (device_path(1), device_path(9)), result.stderr)

    def test_find_says_where_a_board_answers(self):
        with Simulator("--silent", port=2), Simulator(port=4):
            result = zarbolink("find")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            "COM2  %s: no reply from the board within 100 ms (-107)" % device_path(2),
            "COM4  %s: board answered" % device_path(4),
            "board found on COM4",
        ])

    def test_find_without_a_board(self):
        with Simulator("--silent", port=3):
            result = zarbolink("find")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "zarbolink: no board answered\n")


if __name__ == "__main__":
    unittest.main()
