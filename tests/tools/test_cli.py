# SPDX-License-Identifier: MIT
"""The zarbolink command against zarbo-sim: output and exit status."""

import fcntl
import json
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from simulator import DEVICE_PREFIX, LIBRARY, ZARBOLINK_CLI, Simulator, device_path

# Where the tools' library looks first for "COMd", beside its prefix's devices.
ASSIGNED_DIR = os.path.join(os.path.dirname(DEVICE_PREFIX), "assigned")
SCRATCH = tempfile.mkdtemp(prefix="zarbolink-cli-")
RULES_DIR = os.path.join(SCRATCH, "rules.d")
SYSFS = os.path.join(SCRATCH, "sys")
BY_ID_DIR = os.path.join(SCRATCH, "by-id")
LAYOUT = ["--prefix", DEVICE_PREFIX, "--assigned-dir", ASSIGNED_DIR, "--rules-dir", RULES_DIR,
          "--sysfs", SYSFS, "--by-id-dir", BY_ID_DIR]


def zarbolink(*arguments, user=None):
    """The CLI with the tools' library and scratch folders; as `user` where given."""
    command = [ZARBOLINK_CLI, "--lib", LIBRARY, *LAYOUT, *arguments]
    if user:
        command = ["setpriv", "--reuid=" + user, "--regid=nogroup", "--clear-groups", *command]
    return subprocess.run(command, capture_output=True, text=True, timeout=30)


def skip_unless_nobody_reaches_the_build():
    """Skips the test where nobody cannot run the CLI or reach the scratch devices (a build under
    root's own folder, or a chroot whose top folder is root's alone)."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("needs root to become another user")
    probe = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/sh", "-c",
                            '"$1" --version && test -x "$2"', "probe", ZARBOLINK_CLI, os.path.dirname(DEVICE_PREFIX)],
                           capture_output=True, text=True, timeout=30)
    if probe.returncode != 0:
        raise unittest.SkipTest("nobody cannot run the CLI or reach its devices here: %s" % probe.stderr.strip())


def clear_scratch():
    for directory in (ASSIGNED_DIR, RULES_DIR, SYSFS, BY_ID_DIR):
        shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(BY_ID_DIR)
    os.makedirs(os.path.join(SYSFS, "class", "tty"))


def setUpModule():
    clear_scratch()


def tearDownModule():
    shutil.rmtree(SCRATCH, ignore_errors=True)
    shutil.rmtree(ASSIGNED_DIR, ignore_errors=True)


def slave_of(simulator):
    return os.path.realpath(simulator.link)


class SubcommandsTest(unittest.TestCase):
    def setUp(self):
        clear_scratch()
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
            (["talk", "3"], "COM1: motor selection 3", "talk2Motor: motor selection 0x03"),
            (["talk", "0xFF"], "COM1: motor selection 255", "talk2Motor: motor selection 0xFF"),
            (["motor", "on"], "COM1: motor on", "motor on: motor on, thisway"),
            (["motor", "thatway"], "COM1: motor thatway", "motor thatway: motor on, thatway"),
            (["motor", "reverse"], "COM1: motor reverse", "motor reverse: motor on, thisway"),
            (["motor", "thisway"], "COM1: motor thisway", "motor thisway: motor on, thisway"),
            (["motor", "coast"], "COM1: motor coast", "motor coast: motor coasting"),
            (["motor", "off"], "COM1: motor off", "motor off: motor off"),
            (["-p", "1", "ping"], "COM1: board answered", "ping"),
            (["-p1", "ping"], "COM1: board answered", "ping"),
            (["--port=1", "ping"], "COM1: board answered", "ping"),
            (["ping", "--port", "1"], "COM1: board answered", "ping"),
        ]
        for arguments, printed, logged in cases:
            with self.subTest(arguments=arguments):
                result = zarbolink(*arguments)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, printed + "\n", ""))
                self.assertTrue(self.simulator.commands_logged()[-1].startswith(logged))

    def test_bad_arguments_are_usage_errors_before_the_port_opens(self):
        cases = [
            ([], "no command given"),
            (["fly"], "unknown command fly"),
            (["motor", "fly"], "motor takes on, off"),
            (["led"], "led takes on or off"),
            (["sensor", "three"], "sensor number must be a number: three"),
            (["sensor", "9"], "sensor number must be 1 to 8, not 9"),
            (["sensor", "0", "--max"], "sensor number must be 1 to 8, not 0"),
            (["sensor", "4294967299"], "sensor number must be 1 to 8, not 4294967299"),
            (["sensor", "3", "--max", "--min"], "--max or --min, not both"),
            (["power"], "power takes a power level"),
            (["power", "8"], "power level must be 0 to 7, not 8"),
            (["talk", "256"], "motor selection byte must be 0 to 255, not 256"),
            (["talk", "-1"], "motor selection byte must be 0 to 255, not -1"),
            (["ping", "now"], "ping takes no argument"),
            (["-p", "10", "ping"], "port must be 1 to 9, not 10"),
            (["-p0", "ping"], "port must be 1 to 9, not 0"),
            (["--port=", "ping"], "port must be a number"),
            (["--speed", "9", "ping"], "unknown option --speed"),
            (["watch", "now"], "watch takes no argument"),
            (["watch", "--count", "-1"], "count must be 1 to"),
            (["watch", "--interval", "-5"], "interval must be 0 to"),
            (["ping", "--json"], "--json belongs to ports"),
            (["ping", "--max"], "--max and --min belong"),
            (["assign", "COM0", "/dev/null"], "COM1 to COM9, not COM0"),
            (["assign", "COM10", "/dev/null"], "COM1 to COM9, not COM10"),
            (["assign", "COM3"], "assign takes a COM number and a device"),
            (["unassign"], "unassign takes a COM number"),
        ]
        for arguments, words in cases:
            with self.subTest(arguments=arguments):
                result = zarbolink(*arguments)
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertIn(words, result.stderr.splitlines()[0])
                self.assertIn("usage: zarbolink", result.stderr)
        self.assertEqual(self.simulator.commands_logged(), [])

    def test_help_and_version(self):
        result = zarbolink("--version")
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout, r"^zarbolink \d+\.\d+\.\d+\n$")
        result = zarbolink("--help")
        self.assertEqual(result.returncode, 0)
        for command in ("ping", "sensor N", "assign COMd DEVICE", "ports [--json]", "find", "--port=N"):
            self.assertIn(command, result.stdout)
        for command, synopsis in [("sensor", "sensor N [--max|--min]"), ("watch", "watch [--count N]"),
                                  ("assign", "assign COMd DEVICE [--force]")]:
            with self.subTest(command=command):
                result = zarbolink(command, "--help")
                self.assertEqual(result.returncode, 0)
                self.assertTrue(result.stdout.startswith("usage: zarbolink [-p N] " + synopsis), result.stdout)
                self.assertNotIn("Commands:", result.stdout)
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
    """Each cause of -101 in its own words with the path, and -107 on the first command."""

    def setUp(self):
        clear_scratch()

    def assertFailure(self, result, stderr):
        self.assertEqual((result.returncode, result.stdout, result.stderr), (1, "", stderr))

    def test_silent_board(self):
        with Simulator("--silent"):
            self.assertFailure(zarbolink("ping"), "zarbolink: no reply from the board on COM1 (%s): is it switched on "
                               "and on this port? `zarbolink find` looks on every port (-107)\n" % device_path(1))
            watch = zarbolink("watch", "--count", "1")
            self.assertEqual((watch.returncode, watch.stderr), (1, zarbolink("ping").stderr))

    def test_no_such_device(self):
        self.assertFailure(zarbolink("-p", "7", "beep"), "zarbolink: COM7: no such device: neither %s/COM7 nor %s "
                           "exists; `zarbolink ports` lists the serial devices (-101)\n" % (ASSIGNED_DIR, device_path(7)))
        os.makedirs(ASSIGNED_DIR)
        os.symlink("/dev/ttyUSB99", os.path.join(ASSIGNED_DIR, "COM7"))
        self.assertIn("neither %s/COM7 nor" % ASSIGNED_DIR, zarbolink("-p", "7", "beep").stderr)

    def test_not_a_serial_terminal(self):
        os.symlink("/dev/null", device_path(2))
        self.addCleanup(os.unlink, device_path(2))
        self.assertFailure(zarbolink("-p", "2", "ping"),
                           "zarbolink: COM2: %s -> /dev/null is not a serial terminal (-101)\n" % device_path(2))

    def test_in_use_by_another_process(self):
        with Simulator() as simulator:
            holder = subprocess.Popen(
                [sys.executable, "-c", "import fcntl, os, sys, time\n"
                 "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                 "fcntl.flock(fd, fcntl.LOCK_EX)\nprint('held', flush=True)\ntime.sleep(30)", simulator.link],
                stdout=subprocess.PIPE, text=True)
            self.addCleanup(holder.wait)
            self.addCleanup(holder.kill)
            self.assertEqual(holder.stdout.readline(), "held\n")
            self.assertFailure(zarbolink("ping"), "zarbolink: COM1: %s -> %s is in use by process %d (python3) (-101)\n"
                               % (simulator.link, slave_of(simulator), holder.pid))

    def test_permission_denied_as_an_unprivileged_user(self):
        skip_unless_nobody_reaches_the_build()
        with Simulator() as simulator:
            slave = slave_of(simulator)
            # The pty stands in for an adapter: root's, group dialout, rw-rw----.
            os.chown(slave, 0, 20)
            os.chmod(slave, 0o660)
            self.assertFailure(
                zarbolink("ping", user="nobody"),
                "zarbolink: COM1: permission denied on %s -> %s (owner root, group dialout, mode rw-rw----): "
                "`sudo usermod -aG dialout $USER`, then log out and in (-101)\n" % (simulator.link, slave))

    def test_library_that_does_not_load(self):
        result = subprocess.run([ZARBOLINK_CLI, "--lib", "/nonexistent/libZarboLink.so", "ping"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"cannot load /nonexistent/libZarboLink.so: .*--lib FILE")


def fake_tty(name, type_=None, usb=None):
    """A tty in the scratch sysfs; with a USB device above it where usb is given."""
    parent = os.path.join(SYSFS, "devices", "platform")
    if usb:
        parent = os.path.join(SYSFS, "devices", "pci0000:00", "usb1", "1-" + name)
        os.makedirs(parent)
        for key, value in usb.items():
            with open(os.path.join(parent, key), "w") as attribute:
                attribute.write(value + "\n")
        parent = os.path.join(parent, "1-" + name + ":1.0")
    node = os.path.join(parent, name, "tty", name)
    os.makedirs(node)
    if type_ is not None:
        with open(os.path.join(node, "type"), "w") as attribute:
            attribute.write(type_ + "\n")
    os.symlink(os.path.relpath(node, os.path.join(SYSFS, "class", "tty")), os.path.join(SYSFS, "class", "tty", name))


FTDI = {"idVendor": "0403", "idProduct": "6001", "manufacturer": "FTDI", "product": "FT232R USB UART",
        "serial": "A1B2C3"}


class PortsTest(unittest.TestCase):
    def setUp(self):
        clear_scratch()

    def test_lists_serial_devices_from_sysfs_and_what_reaches_them(self):
        fake_tty("ttyS0", type_="4")
        fake_tty("ttyS1", type_="0")  # no UART behind it
        fake_tty("tty1")
        fake_tty("ttyUSB0", usb=FTDI)
        fake_tty("ttyACM0", usb={"idVendor": "2341", "idProduct": "0043"})
        fake_tty("rfcomm0")
        os.symlink("/dev/ttyUSB0", os.path.join(BY_ID_DIR, "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"))
        with Simulator(port=1) as on_prefix, Simulator(port=5) as to_assign:
            assigned = zarbolink("assign", "COM3", to_assign.link)
            self.assertEqual(assigned.returncode, 0, assigned.stderr)
            text = zarbolink("ports")
            listed = zarbolink("ports", "--json")
            prefix_device, assigned_device = slave_of(on_prefix), slave_of(to_assign)
        self.assertEqual((text.returncode, text.stderr), (0, ""))
        by_id = os.path.join(BY_ID_DIR, "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0")
        # COM5 reaches the assigned pty as well; the assigned number is named.
        self.assertEqual(text.stdout.splitlines(), [
            "/dev/rfcomm0: no COM number: `zarbolink assign COM2 /dev/rfcomm0`",
            "/dev/ttyACM0: no COM number: `zarbolink assign COM2 /dev/ttyACM0`",
            "    USB 2341:0043",
            "/dev/ttyS0: no COM number: `zarbolink assign COM2 /dev/ttyS0`",
            "/dev/ttyUSB0: no COM number: `zarbolink assign COM2 /dev/ttyUSB0`",
            "    USB 0403:6001, FTDI, FT232R USB UART, serial A1B2C3",
            "    " + by_id,
            "%s: COM3 (assigned)" % assigned_device,
            "%s: COM1 (ttyS0)" % prefix_device,
        ])
        self.assertEqual(listed.returncode, 0)
        devices = {entry["device"]: entry for entry in json.loads(listed.stdout)}
        self.assertEqual(devices["/dev/ttyUSB0"], {
            "device": "/dev/ttyUSB0", "by_id": by_id, "com": None, "com_via": None,
            "usb": {"vid": "0403", "pid": "6001", "manufacturer": "FTDI", "product": "FT232R USB UART",
                    "serial": "A1B2C3"}})
        self.assertEqual(devices["/dev/ttyACM0"]["usb"], {"vid": "2341", "pid": "0043", "manufacturer": None,
                                                          "product": None, "serial": None})
        self.assertEqual(devices[assigned_device],
                         {"device": assigned_device, "by_id": None, "usb": None, "com": 3, "com_via": "assigned"})
        self.assertEqual((devices[prefix_device]["com"], devices[prefix_device]["com_via"]), (1, "prefix"))
        self.assertNotIn("/dev/ttyS1", devices)
        self.assertNotIn("/dev/tty1", devices)

    def test_without_devices(self):
        result = zarbolink("ports")
        self.assertEqual((result.returncode, result.stderr), (1, "zarbolink: no serial device found\n"))
        self.assertEqual(json.loads(zarbolink("ports", "--json").stdout), [])


class AssignTest(unittest.TestCase):
    def setUp(self):
        clear_scratch()
        self.board = Simulator(port=9)
        self.addCleanup(self.board.stop)
        self.device = slave_of(self.board)
        self.link = os.path.join(ASSIGNED_DIR, "COM3")
        self.rule = os.path.join(RULES_DIR, "99-zarbolink-COM3.rules")

    def test_assign_makes_connect_reach_the_device_until_unassigned(self):
        result = zarbolink("assign", "COM3", self.board.link)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("linked %s -> %s directly, since no udev runs here; the link will not survive a replug"
                      % (self.link, self.device), result.stdout)
        self.assertEqual(os.readlink(self.link), self.device)
        with open(self.rule) as rule:
            self.assertEqual(rule.read().splitlines()[-1], 'SUBSYSTEM=="tty", KERNEL=="%s", SYMLINK+="zarbolink/COM3", '
                             'GROUP="dialout", MODE="0660"' % os.path.relpath(self.device, "/dev"))
        self.assertEqual(zarbolink("-p", "3", "ping").stdout, "COM3: board answered\n")
        self.assertEqual(self.board.commands_logged(), ["ping"])
        self.assertEqual(zarbolink("assign", "--list").stdout, "COM3  %s -> %s  [SUBSYSTEM==\"tty\", KERNEL==\"%s\"]\n"
                         % (self.link, self.device, os.path.relpath(self.device, "/dev")))

        result = zarbolink("unassign", "COM3")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertFalse(os.path.lexists(self.link) or os.path.exists(self.rule))
        self.assertIn("no such device", zarbolink("-p", "3", "ping").stderr)
        self.assertEqual(zarbolink("unassign", "COM3").stderr, "zarbolink: COM3 is not assigned\n")

    def test_rule_is_keyed_on_the_stable_name(self):
        os.symlink(self.device, os.path.join(BY_ID_DIR, "usb-Zarbo_Board_42-if00-port0"))
        self.assertEqual(zarbolink("assign", "COM3", self.device).returncode, 0)
        with open(self.rule) as rule:
            self.assertIn('SUBSYSTEM=="tty", SYMLINK=="serial/by-id/usb-Zarbo_Board_42-if00-port0", '
                          'SYMLINK+="zarbolink/COM3"', rule.read())

    def test_refusals_leave_everything_as_it_was(self):
        other = Simulator(port=8)
        self.addCleanup(other.stop)
        self.assertEqual(zarbolink("assign", "COM3", other.link).returncode, 0)
        os.makedirs(RULES_DIR, exist_ok=True)
        with open(os.path.join(ASSIGNED_DIR, "COM5"), "w") as regular:
            regular.write("mine")
        os.symlink("/dev/zero", os.path.join(ASSIGNED_DIR, "COM6"))
        with open(os.path.join(RULES_DIR, "99-zarbolink-COM7.rules"), "w") as foreign:
            foreign.write("# someone else's\n")
        cases = [
            (["assign", "COM2", "/dev/null"], "/dev/null is not a serial terminal"),
            (["assign", "COM2", "/nonexistent/ttyUSB0"], "no such device: /nonexistent/ttyUSB0"),
            (["assign", "COM2", SCRATCH], SCRATCH + " is not a serial terminal"),
            (["assign", "COM3", self.device], "COM3 is already assigned to %s" % slave_of(other)),
            (["assign", "COM5", self.device, "--force"], os.path.join(ASSIGNED_DIR, "COM5") + " is not a link"),
            (["assign", "COM6", self.device, "--force"], "COM6 was not made by zarbolink assign"),
            (["unassign", "COM6"], "COM6 was not made by zarbolink assign"),
            (["assign", "COM7", self.device, "--force"], "99-zarbolink-COM7.rules was not written by zarbolink"),
        ]
        for arguments, words in cases:
            with self.subTest(arguments=arguments):
                result = zarbolink(*arguments)
                self.assertEqual((result.returncode, result.stdout), (1, ""))
                self.assertIn(words, result.stderr)
        self.assertEqual(os.readlink(self.link), slave_of(other))
        with open(os.path.join(ASSIGNED_DIR, "COM5")) as regular:
            self.assertEqual(regular.read(), "mine")
        self.assertEqual(os.readlink(os.path.join(ASSIGNED_DIR, "COM6")), "/dev/zero")
        self.assertFalse(os.path.lexists(os.path.join(ASSIGNED_DIR, "COM2")))

        result = zarbolink("assign", "COM3", self.device, "--force")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.readlink(self.link), self.device)

    def test_without_root_says_what_to_run_with_sudo(self):
        skip_unless_nobody_reaches_the_build()
        os.makedirs(RULES_DIR)
        result = zarbolink("assign", "COM3", self.board.link, user="nobody")
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"which needs root: run `sudo \S*zarbolink .*assign COM3 %s`"
                         % re.escape(self.board.link))
        self.assertFalse(os.path.lexists(self.link))


class FindTest(unittest.TestCase):
    def setUp(self):
        clear_scratch()

    def test_find_says_where_a_board_answers(self):
        with Simulator("--silent", port=2) as silent, Simulator(port=4) as answering:
            result = zarbolink("find")
            devices = slave_of(silent), slave_of(answering)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            "COM2  %s -> %s: no reply from the board within 100 ms (-107)" % (device_path(2), devices[0]),
            "COM4  %s -> %s: board answered" % (device_path(4), devices[1]),
            "board found on COM4",
        ])

    def test_prefix_changes_only_the_names_shown(self):
        other = os.path.join(SCRATCH, "elsewhere")
        os.makedirs(other, exist_ok=True)
        for number in range(9):
            if not os.path.lexists(os.path.join(other, "ttyS%d" % number)):
                os.symlink("/dev/null", os.path.join(other, "ttyS%d" % number))
        with Simulator(port=4):
            result = subprocess.run([ZARBOLINK_CLI, "--lib", LIBRARY, "--prefix", other + "/ttyS", "--assigned-dir",
                                     ASSIGNED_DIR, "find"], capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        answered = [line for line in result.stdout.splitlines() if line.endswith("board answered")]
        self.assertEqual(answered, ["COM4  %s/ttyS3 -> /dev/null: board answered" % other])
        self.assertEqual(result.stdout.splitlines()[-1], "board found on COM4")

    def test_find_without_a_board(self):
        with Simulator("--silent", port=3):
            result = zarbolink("find")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "zarbolink: no board answered\n")


if __name__ == "__main__":
    unittest.main()
