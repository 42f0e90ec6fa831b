# SPDX-License-Identifier: MIT
"""python -m zarbolink against zarbo-sim, and Board.ports() on a made-up machine."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

import zarbolink
from simulator import DEVICE_PREFIX, LIBRARY, Simulator, device_path

ASSIGNED_DIR = os.path.join(os.path.dirname(DEVICE_PREFIX), "assigned")


def python_zarbolink(*arguments):
    return subprocess.run([sys.executable, "-m", "zarbolink", "--lib", LIBRARY, "--prefix", DEVICE_PREFIX,
                           "--assigned-dir", ASSIGNED_DIR, *arguments], capture_output=True, text=True, timeout=30)


class CommandsTest(unittest.TestCase):
    def setUp(self):
        self.simulator = Simulator("--sensor", "3=1234")
        self.addCleanup(self.simulator.stop)

    def test_each_command_prints_its_outcome_and_reaches_the_board(self):
        cases = [
            (["ping"], "COM1: board answered", "ping"),
            (["beep"], "COM1: beep", "beep: beep number 1"),
            (["led", "on"], "COM1: LED on", "LED on"),
            (["sensor", "3"], "1234", "sensor 3: 1234"),
            (["sensor", "3", "--max"], "1234", "sensor 3 max: 1234"),
            (["sensor", "3", "--min"], "1234", "sensor 3 min: 1234"),
            (["power", "7"], "COM1: motor power 7", "power 7: motor off, thisway, power 7"),
            (["talk", "0xF3"], "COM1: motor selection 243", "talk2Motor: motor selection 0xF3"),
            (["motor", "thatway"], "COM1: motor thatway", "motor thatway: motor off, thatway"),
            (["motor", "coast"], "COM1: motor coast", "motor coast: motor coasting"),
            (["-p1", "ping"], "COM1: board answered", "ping"),
            (["--port=1", "ping"], "COM1: board answered", "ping"),
        ]
        for arguments, printed, logged in cases:
            with self.subTest(arguments=arguments):
                result = python_zarbolink(*arguments)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, printed + "\n", ""))
                self.assertTrue(self.simulator.commands_logged()[-1].startswith(logged))

    def test_bad_command_lines_are_usage_errors_before_any_call(self):
        cases = [[], ["fly"], ["sensor", "9"], ["sensor", "3", "--max", "--min"], ["power", "8"], ["talk", "256"],
                 ["talk", "-1"], ["-p", "10", "ping"], ["led", "dim"], ["watch", "--count", "-1"],
                 ["watch", "--interval", "-5"], ["ping", "now"]]
        for arguments in cases:
            with self.subTest(arguments=arguments):
                result = python_zarbolink(*arguments)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage: python -m zarbolink", result.stderr)
        self.assertEqual(self.simulator.commands_logged(), [])

    def test_watch_prints_a_line_per_sample(self):
        result = python_zarbolink("watch", "--count", "3", "--interval", "10")
        self.assertEqual(result.returncode, 0, result.stderr)
        header, *rows = result.stdout.splitlines()
        self.assertEqual(header.split(), ["time"] + ["s%d" % n for n in range(1, 9)])
        self.assertEqual([row.split()[3] for row in rows], ["1234"] * 3)

    def test_find_pings_each_com_number_that_names_a_device(self):
        with Simulator("--silent", port=4):
            result = python_zarbolink("find")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            "COM1  %s: board answered" % device_path(1),
            "COM4  %s: no reply from the board on COM4 (%s): is it switched on and on this port? "
            "`zarbolink find` looks on every port (-107)" % (device_path(4), device_path(4)),
            "board found on COM1"])

    def test_failures_in_words(self):
        result = python_zarbolink("-p", "7", "beep")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "zarbolink: COM7 (%s): no such device; `zarbolink ports` lists the serial "
                                        "devices (-101)\n" % device_path(7))
        result = python_zarbolink("--lib", "/nonexistent/libZarboLink.so", "ping")
        self.assertEqual(result.returncode, 1)
        self.assertIn("(choose the library with --lib FILE)", result.stderr)


class PortsTest(unittest.TestCase):
    """A made-up /sys and /dev: three UARTs, a ttyS node with nothing behind
    it, a USB adapter assigned COM3 with a by-id name, and an unnumbered ACM."""

    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.root = scratch.name
        self.simulator = Simulator(port=9)  # a real terminal for the made-up nodes to stand for
        self.addCleanup(self.simulator.stop)
        terminal = os.path.realpath(self.simulator.link)
        usb = self.make("sys/devices/pci0/usb1/1-2")
        for name, value in {"idVendor": "0403", "idProduct": "6001", "manufacturer": "FTDI",
                            "product": "FT232R USB UART", "serial": "A12345"}.items():
            self.write(os.path.join(usb, name), value + "\n")
        self.make("sys/devices/pci0/usb1/1-2/1-2:1.0/ttyUSB0")
        self.make("sys/devices/pci0/usb1/1-3")
        self.write(self.path("sys/devices/pci0/usb1/1-3/idVendor"), "2341\n")
        self.write(self.path("sys/devices/pci0/usb1/1-3/idProduct"), "0043\n")
        self.make("sys/devices/pci0/usb1/1-3/1-3:1.0/ttyACM0")
        tty = self.make("sys/class/tty")
        for name, port_type in [("ttyS0", "0"), ("ttyS1", "4"), ("ttyS10", "4"), ("ttyS2", "4"), ("ttyUSB0", None), ("ttyACM0", None),
                                ("tty1", None), ("ptmx", None)]:
            entry = self.make(os.path.join("sys/class/tty", name))
            if port_type is not None:
                self.write(os.path.join(entry, "type"), port_type + "\n")
        os.symlink("../../../devices/pci0/usb1/1-2/1-2:1.0", os.path.join(tty, "ttyUSB0", "device"))
        os.symlink("../../../devices/pci0/usb1/1-3/1-3:1.0", os.path.join(tty, "ttyACM0", "device"))
        self.make("dev/serial/by-id")
        self.make("dev/zarbolink")
        for name in ["ttyS0", "ttyS1", "ttyS2", "ttyS10", "ttyUSB0", "ttyACM0"]:
            # Distinct nodes, as the kernel's are: the terminal for the adapter, /dev/null and friends for the rest.
            target = {"ttyUSB0": terminal, "ttyS1": "/dev/zero", "ttyS2": "/dev/random", "ttyS10": "/dev/urandom",
                      "ttyACM0": "/dev/full"}.get(name, "/dev/null")
            os.symlink(target, self.path("dev", name))
        os.symlink("../../ttyUSB0", self.path("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0"))
        os.symlink("../ttyUSB0", self.path("dev/zarbolink/COM3"))

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def make(self, relative):
        os.makedirs(self.path(relative), exist_ok=True)
        return self.path(relative)

    @staticmethod
    def write(path, text):
        with open(path, "w") as file:
            file.write(text)

    def test_lists_serial_devices_with_usb_identity_and_com_number(self):
        ports = zarbolink.Board.ports(sysfs=self.path("sys"), dev=self.path("dev"), prefix=self.path("dev/ttyS"),
                                      assigned_dir=self.path("dev/zarbolink"))
        usb = {"vid": "0403", "pid": "6001", "manufacturer": "FTDI", "product": "FT232R USB UART", "serial": "A12345"}
        self.assertEqual(ports, [
            {"device": self.path("dev/ttyACM0"), "by_id": None, "com": None, "com_via": None,
             "usb": {"vid": "2341", "pid": "0043", "manufacturer": None, "product": None, "serial": None}},
            {"device": self.path("dev/ttyS1"), "by_id": None, "usb": None, "com": 2, "com_via": "prefix"},
            # By number, not as text; COM3 is assigned elsewhere, so the prefix's COM3 does not reach ttyS2.
            {"device": self.path("dev/ttyS2"), "by_id": None, "usb": None, "com": None, "com_via": None},
            {"device": self.path("dev/ttyS10"), "by_id": None, "usb": None, "com": None, "com_via": None},
            {"device": self.path("dev/ttyUSB0"), "usb": usb, "com": 3, "com_via": "assigned",
             "by_id": self.path("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0")},
        ])

    def test_command_line_json_is_the_same_list(self):
        result = python_zarbolink("ports", "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout), zarbolink.Board.ports(prefix=DEVICE_PREFIX, assigned_dir=ASSIGNED_DIR))


if __name__ == "__main__":
    unittest.main()
