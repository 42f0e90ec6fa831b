# SPDX-License-Identifier: MIT
"""zarbolink.exe of each mingw build under Wine, beside its ZarboLink.dll, against zarbo-sim on COM3.
Every COM number of the scratch prefix leads somewhere of the test's own, so that no run reaches a
serial port of this machine: COM1 a pseudo-terminal nobody answers on, COM3 the board, COM5 a
folder (Wine: access denied), the others a Unix socket (Wine: no such device). Wine has no devices
in the Ports class; the test registers some, as a driver's installer would."""

import json
import os
import pty
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from wine import run_wine

ZARBO_SIM = os.environ["ZARBO_SIM"]
BUILDS = {name: os.environ[variable] for name, variable in (("win64", "WIN64_BUILD"), ("win32", "WIN32_BUILD"))
          if os.environ.get(variable)}
LINUX_ONLY = ("assign", "unassign", "serve", "--prefix")
# A folder name that no ANSI code page holds whole (Greek, Cyrillic and CJK),
# as under a user name in such a script.
UNICODE_FOLDER = "Ω-Пользователь-用户"
# Ports-class devices: instance, friendly name, port name. The last one's
# name carries a terminal's control sequence.
DEVICES = [(r"ROOT\PORTS\0000", "USB Serial Port (COM3)", "COM3"),
           (r"ROOT\PORTS\0001", "USB-SERIAL CH340 (COM12)", "COM12"),
           (r"ROOT\PORTS\0002", "Bad\x1b]0;title\x07 (COM7)", "COM7")]


class WindowsCli(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="zarbolink-wine-cli-")
        cls.addClassCleanup(cls.scratch.cleanup)
        cls.environment = {**os.environ, "WINEPREFIX": os.path.join(cls.scratch.name, "prefix"),
                           "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
        cls.environment.pop("DISPLAY", None)
        cls.addClassCleanup(cls.wine, "wineserver", "-k")  # runs before the scratch folder goes
        cls.board_link = cls.path("com3")
        master, slave = pty.openpty()
        cls.addClassCleanup(os.close, master)
        cls.addClassCleanup(os.close, slave)
        os.symlink(os.ttyname(slave), cls.path("silent"))
        cls.no_device = socket.socket(socket.AF_UNIX)
        cls.addClassCleanup(cls.no_device.close)
        cls.no_device.bind(cls.path("socket"))
        os.mkdir(cls.path("folder"))
        ports = {number: cls.path("socket") for number in range(1, 10)}
        ports.update({1: cls.path("silent"), 3: cls.board_link, 5: cls.path("folder")})
        # Wine reads its COM ports when its device services start: map them,
        # then restart the server and keep it for the runs.
        for number, target in ports.items():
            cls.wine("wine", "reg", "add", r"HKLM\Software\Wine\Ports", "/v", "COM%d" % number, "/d", target, "/f")
        cls.wine("wineserver", "-k")
        cls.wine("wineserver", "-p")
        registrar = cls.path("register_ports.exe")
        subprocess.run(["x86_64-w64-mingw32-gcc", "-Wall", "-Werror", "-o", registrar,
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "register_ports.c"), "-lsetupapi"],
                       check=True)
        registered = cls.wine("wine", registrar, *[word for device in DEVICES for word in device])
        if registered.returncode != 0:
            raise RuntimeError("cannot register the Ports devices: " + registered.stderr)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.scratch.name, name)

    @classmethod
    def wine(cls, *command):
        """Runs a Wine command in this suite's prefix."""
        return run_wine(cls.environment, *command)

    def setUp(self):
        log = open(self.path("zarbo-sim.log"), "w+")
        self.addCleanup(log.close)
        board = subprocess.Popen([ZARBO_SIM, "--quiet", "--sensor", "2=321", "--link", self.board_link],
                                 stdout=log, stderr=subprocess.STDOUT)
        self.addCleanup(board.wait, 5)
        self.addCleanup(board.terminate)
        deadline = time.monotonic() + 5
        while not os.path.exists(self.board_link):
            self.assertLess(time.monotonic(), deadline, "zarbo-sim did not start")
            time.sleep(0.01)

    def builds(self):
        """Per build, its name and a runner of its zarbolink.exe, which finds the library beside itself."""
        return [(name, lambda *arguments, build=build: self.wine("wine", os.path.join(build, "zarbolink.exe"), *arguments))
                for name, build in BUILDS.items()]

    def copy_build(self, build, folder):
        """zarbolink.exe and its ZarboLink.dll of build, copied into folder."""
        os.makedirs(folder)
        for name in ("zarbolink.exe", "ZarboLink.dll"):
            shutil.copy(os.path.join(build, name), folder)
        return os.path.join(folder, "zarbolink.exe")

    def test_a_folder_outside_the_ansi_code_page_holds_a_working_copy(self):
        for name, build in BUILDS.items():
            with self.subTest(build=name):
                folder = self.path(os.path.join(name, UNICODE_FOLDER))
                # Found beside the program, and named with --lib by a program elsewhere.
                for command in ([self.copy_build(build, folder)],
                                [os.path.join(build, "zarbolink.exe"), "--lib",
                                 "Z:" + os.path.join(folder, "ZarboLink.dll").replace("/", "\\")]):
                    result = self.wine("wine", *command, "-p", "3", "ping")
                    self.assertEqual((result.returncode, result.stdout), (0, "COM3: board answered\n"), result.stderr)

    def test_commands_reach_the_board_on_com3(self):
        for name, zarbolink in self.builds():
            with self.subTest(build=name):
                cases = [(["-p", "3", "ping"], "COM3: board answered\n"), (["-p3", "sensor", "2"], "321\n")]
                for arguments, printed in cases:
                    result = zarbolink(*arguments)
                    self.assertEqual((result.returncode, result.stdout), (0, printed), result.stderr)
                result = zarbolink("-p", "3", "watch", "--count", "2", "--interval", "0")
                self.assertEqual(result.returncode, 0, result.stderr)
                rows = result.stdout.splitlines()
                self.assertEqual(rows[0].split(), ["time"] + ["s%d" % n for n in range(1, 9)])
                self.assertEqual([row.split()[2] for row in rows[1:]], ["321", "321"])

    def test_ports_lists_the_names_and_the_device_map(self):
        for name, zarbolink in self.builds():
            with self.subTest(build=name):
                result = zarbolink("ports")
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = result.stdout.splitlines()
                # Every mapped port, by number; Wine maps the machine's own serial
                # ports after them, at COM10 and up, and the test leaves those be.
                numbers = [int(line.split(":")[0][3:]) for line in lines if not line.startswith(" ")]
                self.assertEqual(numbers, sorted(numbers))
                self.assertEqual([n for n in numbers if n <= 9 or n == 12], list(range(1, 10)) + [12])
                self.assertRegex(result.stdout, r"(?m)^COM3: USB Serial Port \(COM3\), \\Device\\Serial\d+$")
                self.assertRegex(result.stdout, r"(?m)^COM7: Bad\?\]0;title\? \(COM7\), \\Device\\Serial\d+$")
                com12 = lines.index("COM12: USB-SERIAL CH340 (COM12)")
                self.assertEqual(lines[com12 + 1], "    the library reaches COM1 to COM9 only: give COM12 a number from "
                                 "1 to 9 in Device Manager (Ports (COM & LPT), the port's Properties, Port Settings, "
                                 "Advanced, COM Port Number)")
                listed = {port["com"]: port for port in json.loads(zarbolink("ports", "--json").stdout)}
                self.assertEqual((listed[3]["name"], listed[3]["reachable"]), ("USB Serial Port (COM3)", True))
                self.assertRegex(listed[3]["device"], r"^\\Device\\Serial\d+$")
                self.assertEqual(listed[7]["name"], "Bad\x1b]0;title\x07 (COM7)")
                self.assertEqual(listed[12], {"com": 12, "name": "USB-SERIAL CH340 (COM12)", "device": None,
                                              "reachable": False})

    def test_find_names_the_board_and_passes_over_missing_ports(self):
        for name, zarbolink in self.builds():
            with self.subTest(build=name):
                result = zarbolink("find")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.splitlines(), [
                    r"COM1  \\.\COM1: no reply from the board within 100 ms (-107)",
                    r"COM3  \\.\COM3: board answered",
                    "COM5 is in use by another program, or access to it is denied (error 5): close the "
                    "program that has it (a terminal, a serial monitor, another zarbolink) and try again (-101)",
                    "board found on COM3"])

    def test_failures_in_words(self):
        cases = [
            (["-p", "4", "ping"], 1, r"^zarbolink: COM4: no such port: Windows has no COM4 \(error 433\); "
                                     r"`zarbolink ports` lists the COM ports, as Device Manager does under "
                                     r"Ports \(COM & LPT\) \(-101\)$"),
            (["-p", "5", "ping"], 1, r"^zarbolink: COM5 is in use by another program, or access to it is denied "
                                     r"\(error 5\): close the program that has it"),
            (["-p", "1", "ping"], 1, r"^zarbolink: no reply from the board on COM1 \(\\\\\.\\COM1\): is it switched "
                                     r"on and on this port\?"),
            (["-p", "12", "ping"], 2, r"^zarbolink: port must be 1 to 9, not 12: the library reaches COM1 to COM9 "
                                      r"only: give COM12 a number from 1 to 9 in Device Manager \(Ports \(COM & LPT\), "
                                      r"the port's Properties, Port Settings, Advanced, COM Port Number\)$"),
        ]
        for name, zarbolink in self.builds():
            with self.subTest(build=name):
                for arguments, status, words in cases:
                    result = zarbolink(*arguments)
                    self.assertEqual(result.returncode, status, arguments)
                    self.assertRegex(result.stderr.splitlines()[0], words)

    def test_linux_only_parts_are_not_offered(self):
        for name, zarbolink in self.builds():
            with self.subTest(build=name):
                usage = zarbolink("--help")
                self.assertEqual(usage.returncode, 0)
                for word in LINUX_ONLY:
                    self.assertNotRegex(usage.stdout, r"(?m)^\s+%s\b|\[%s" % (word, word))
                for arguments, refusal in ((["assign", "COM3", "x"], "unknown command assign"),
                                           (["serve"], "unknown command serve"),
                                           (["--prefix", "x", "ping"], "unknown option --prefix"),
                                           (["assign", "--list"], "unknown option --list")):
                    result = zarbolink(*arguments)
                    self.assertEqual((result.returncode, result.stderr.splitlines()[0]), (2, "zarbolink: " + refusal))


if __name__ == "__main__":
    unittest.main()
