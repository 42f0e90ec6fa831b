# SPDX-License-Identifier: MIT
"""python -m zarbolink against zarbo-sim, and Board.ports() on a made-up machine."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import zarbolink
from simulator import DEVICE_PREFIX, LIBRARY, ZARBOLINK_CLI, Simulator, device_path

ASSIGNED_DIR = os.path.join(os.path.dirname(DEVICE_PREFIX), "assigned")
# The user's own assigned names come first: none here but the tests' own.
USER_CONFIG = tempfile.TemporaryDirectory(prefix="zarbolink-config-")
os.environ["XDG_CONFIG_HOME"] = USER_CONFIG.name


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
        # The folders given, or those of the library's own record over the environment's.
        elsewhere = dict(os.environ, ZARBOLINK_DEVICE_PREFIX="/nonexistent/ttyS", ZARBOLINK_ASSIGNED_DIR="/nonexistent")
        with Simulator("--silent", port=4):
            results = {"given": python_zarbolink("find"),
                       "recorded": subprocess.run([sys.executable, "-m", "zarbolink", "--lib", LIBRARY, "find"],
                                                  env=elsewhere, capture_output=True, text=True, timeout=30)}
        for folders, result in results.items():
            with self.subTest(folders=folders):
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


def write(path, text):
    with open(path, "w") as file:
        file.write(text + "\n")


PRODUCT = "FT232R\x1b[2J USB \\ UART"


class PortsTest(unittest.TestCase):
    """A made-up sysfs as the kernel lays it out: UARTs ttyS0, ttyS2 and ttyS10,
    a ttyS node with nothing behind it, a USB adapter with a stable name, an ACM
    device, an rfcomm port and a console; and two simulators, one reached
    through the prefix, one through an assigned name."""

    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.sysfs = os.path.join(scratch.name, "sys")
        self.by_id = os.path.join(scratch.name, "by-id")
        os.makedirs(os.path.join(self.sysfs, "class", "tty"))
        os.makedirs(self.by_id)
        for name, port_type in [("ttyS0", "4"), ("ttyS1", "0"), ("ttyS2", "4"), ("ttyS10", "4"), ("tty1", None),
                                ("rfcomm0", None)]:
            self.fake_tty(name, port_type)
        # A device's strings may hold terminal escapes: both tools must show them escaped.
        self.fake_tty("ttyUSB0", usb={"idVendor": "0403", "idProduct": "6001", "manufacturer": "FTDI",
                                      "product": PRODUCT, "serial": "A12345"}, latency="16")
        self.fake_tty("ttyACM0", usb={"idVendor": "2341", "idProduct": "0043"})
        self.stable = os.path.join(self.by_id, "usb-FTDI_FT232R_USB_UART_A12345-if00-port0")
        os.symlink("/dev/ttyUSB0", self.stable)
        self.on_prefix = Simulator(port=1)
        self.addCleanup(self.on_prefix.stop)
        self.to_assign = Simulator(port=5)
        self.addCleanup(self.to_assign.stop)
        os.makedirs(ASSIGNED_DIR, exist_ok=True)
        self.addCleanup(shutil.rmtree, ASSIGNED_DIR, ignore_errors=True)
        os.symlink(self.to_assign.link, os.path.join(ASSIGNED_DIR, "COM3"))

    def fake_tty(self, name, port_type=None, usb=None, latency=None):
        parent = os.path.join(self.sysfs, "devices", "platform")
        if usb:
            parent = os.path.join(self.sysfs, "devices", "pci0000:00", "usb1", "1-" + name)
            os.makedirs(parent)
            for key, value in usb.items():
                write(os.path.join(parent, key), value)
            parent = os.path.join(parent, "1-" + name + ":1.0")
        node = os.path.join(parent, name, "tty", name)
        os.makedirs(node)
        if port_type is not None:
            write(os.path.join(node, "type"), port_type)
        if latency is not None:
            write(os.path.join(parent, name, "latency_timer"), latency)
            os.symlink("../..", os.path.join(node, "device"))
        entry = os.path.join(self.sysfs, "class", "tty", name)
        os.symlink(os.path.relpath(node, os.path.dirname(entry)), entry)

    def test_lists_serial_devices_then_the_terminals_com_numbers_reach(self):
        listed = zarbolink.Board.ports(sysfs=self.sysfs, by_id=self.by_id, prefix=DEVICE_PREFIX,
                                       assigned_dir=ASSIGNED_DIR)
        unnumbered = {"by_id": None, "usb": None, "com": None, "com_via": None}
        self.assertEqual(listed, [
            dict(unnumbered, device="/dev/rfcomm0"),
            dict(unnumbered, device="/dev/ttyACM0",
                 usb={"vid": "2341", "pid": "0043", "manufacturer": None, "product": None, "serial": None}),
            # By number, not as text.
            dict(unnumbered, device="/dev/ttyS0"),
            dict(unnumbered, device="/dev/ttyS2"),
            dict(unnumbered, device="/dev/ttyS10"),
            dict(unnumbered, device="/dev/ttyUSB0", by_id=self.stable,
                 usb={"vid": "0403", "pid": "6001", "manufacturer": "FTDI", "product": PRODUCT,
                      "serial": "A12345"}),
            # COM5 reaches this one too; the assigned number is named.
            dict(unnumbered, device=os.path.realpath(self.to_assign.link), com=3, com_via="assigned"),
            dict(unnumbered, device=os.path.realpath(self.on_prefix.link), com=1, com_via="prefix"),
        ])

    def test_command_line_lists_what_zarbolink_ports_lists(self):
        self.compare_with_zarbolink_ports()

    def test_names_the_users_own_assignment_as_zarbolink_ports_does(self):
        users = Simulator(port=7)
        self.addCleanup(users.stop)
        folder = os.path.join(USER_CONFIG.name, "zarbolink")
        os.makedirs(folder, exist_ok=True)
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        os.symlink(users.link, os.path.join(folder, "COM4"))
        listed = self.compare_with_zarbolink_ports()
        self.assertIn("%s: COM4 (assigned, for this user)\n" % os.path.realpath(users.link), listed)

    def test_command_line_describes_the_devices_of_the_library_it_would_load(self):
        """Its COM numbers come from the record of the library a Board would load, chosen or found
        beside the package as a wheel has it, over the environment's folders; with no library,
        it says so and takes the environment's folders as before."""
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        wheel = os.path.join(scratch.name, "wheel")
        package = os.path.join(wheel, "zarbolink")
        shutil.copytree(os.path.dirname(zarbolink.__file__), package, ignore=shutil.ignore_patterns("__pycache__"))
        # Out of the checkout, as the release writes them: the version, and the library beside.
        write(os.path.join(package, "_version.py"), "__version__ = %r" % zarbolink.__version__)
        shutil.copy(LIBRARY, os.path.join(package, "libZarboLink.so"))
        layout = ["--sysfs", self.sysfs, "--by-id-dir", self.by_id, "ports"]
        expected = subprocess.run([ZARBOLINK_CLI, "--lib", LIBRARY, "--prefix", DEVICE_PREFIX, "--assigned-dir",
                                   ASSIGNED_DIR, *layout], capture_output=True, text=True, timeout=30).stdout
        self.assertIn("%s: COM1 (ttyS0)\n" % os.path.realpath(self.on_prefix.link), expected)
        plain = {name: value for name, value in os.environ.items() if not name.startswith("ZARBOLINK_")}
        nowhere = os.path.join(scratch.name, "nowhere")
        elsewhere = dict(plain, ZARBOLINK_DEVICE_PREFIX=nowhere + "/ttyS", ZARBOLINK_ASSIGNED_DIR=nowhere)
        scratch_folders = dict(plain, ZARBOLINK_DEVICE_PREFIX=DEVICE_PREFIX, ZARBOLINK_ASSIGNED_DIR=ASSIGNED_DIR)
        missing = "/nonexistent/libZarboLink.so"
        cases = [
            ("chosen, the defaults otherwise", ["--lib", LIBRARY], plain, ""),
            ("chosen, the environment elsewhere", ["--lib", LIBRARY], elsewhere, ""),
            ("beside the package", [], dict(elsewhere, PYTHONPATH=wheel), ""),
            ("none to load", ["--lib", missing], scratch_folders,
             "zarbolink: %s: cannot open shared object file: No such file or directory\n"
             "zarbolink: COM numbers are shown for prefix %s and assigned folder %s, which may not be the "
             "library's; choose it with --lib FILE\n" % (missing, DEVICE_PREFIX, ASSIGNED_DIR)),
        ]
        for name, choice, environment, said in cases:
            with self.subTest(name=name):
                result = subprocess.run([sys.executable, "-m", "zarbolink", *choice, *layout], env=environment,
                                        capture_output=True, text=True, timeout=30)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, expected, said))

    def compare_with_zarbolink_ports(self):
        """python -m zarbolink ports against zarbolink ports, as text and JSON; the text."""
        layout = ["--sysfs", self.sysfs, "--by-id-dir", self.by_id]
        for form in (["--json"], []):
            with self.subTest(form=form):
                ours = python_zarbolink(*layout, "ports", *form)
                theirs = subprocess.run([ZARBOLINK_CLI, "--lib", LIBRARY, "--prefix", DEVICE_PREFIX, "--assigned-dir",
                                         ASSIGNED_DIR, *layout, "ports", *form],
                                        capture_output=True, text=True, timeout=30)
                self.assertEqual((theirs.returncode, theirs.stderr), (0, ""))
                self.assertEqual((ours.returncode, ours.stderr), (0, ""))
                if form:
                    self.assertEqual(json.loads(ours.stdout), json.loads(theirs.stdout))
                else:
                    self.assertEqual(ours.stdout, theirs.stdout)
                    self.assertIn("%s: COM1 (ttyS0)\n" % os.path.realpath(self.on_prefix.link), ours.stdout)
                    self.assertIn(", FT232R\\x1b[2J USB \\\\ UART, serial A12345\n    latency timer 16 ms\n", ours.stdout)
        return ours.stdout


if __name__ == "__main__":
    unittest.main()
