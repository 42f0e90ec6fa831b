# SPDX-License-Identifier: MIT
"""The Python package against zarbo-sim."""

import ctypes
import gc
import grp
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import zarbolink
from nobody import AS_NOBODY, open_folder
from simulator import DEVICE_PREFIX, LIBRARY, Simulator, device_path

# Where the test library looks for assigned COM names.
ASSIGNED_DIR = os.path.join(os.path.dirname(DEVICE_PREFIX), "assigned")
# The user's own assigned names come first: none here but the tests' own.
USER_CONFIG = tempfile.TemporaryDirectory(prefix="zarbolink-config-")
os.environ["XDG_CONFIG_HOME"] = USER_CONFIG.name


def board(port=1):
    return zarbolink.Board(port=port, library=LIBRARY, prefix=DEVICE_PREFIX, assigned_dir=ASSIGNED_DIR)


class CommandsTest(unittest.TestCase):
    """Each method makes the board do what its name says."""

    def setUp(self):
        self.simulator = Simulator("--sensor", "3=1234", "--sensor", "8=0")
        self.addCleanup(self.simulator.stop)

    def test_each_method_reaches_its_command(self):
        cases = [
            (lambda b: b.ping(), "ping"),
            (lambda b: b.beep(), "beep: beep number 1"),
            (lambda b: b.led_on(), "LED on"),
            (lambda b: b.led_off(), "LED off"),
            (lambda b: b.talk_to_motor(0xF3), "talk2Motor: motor selection 0xF3"),
            (lambda b: b.set_motor_power(5), "power 5: motor off, thisway, power 5"),
            (lambda b: b.motor_on(), "motor on: motor on, thisway"),
            (lambda b: b.motor_thatway(), "motor thatway: motor on, thatway"),
            (lambda b: b.motor_reverse(), "motor reverse: motor on, thisway"),
            (lambda b: b.motor_thisway(), "motor thisway: motor on, thisway"),
            (lambda b: b.motor_coast(), "motor coast: motor coasting"),
            (lambda b: b.motor_off(), "motor off: motor off"),
        ]
        with board() as b:
            for call, logged in cases:
                self.assertIsNone(call(b))
        lines = self.simulator.commands_logged()
        self.assertEqual(len(lines), len(cases))
        for line, (_, logged) in zip(lines, cases):
            self.assertTrue(line.startswith(logged), "%r does not start with %r" % (line, logged))

    def test_sensor_readings(self):
        with board() as b:
            self.assertEqual(b.sensor(3), 1234)
            self.assertEqual(b.sensor_max(3), 1234)
            self.assertEqual(b.sensor_min(3), 1234)
            self.assertEqual(b.sensor(8), 0)
            readings = [b.sensor(1) for _ in range(5)]
            self.assertLessEqual(b.sensor_min(1), min(readings))
            self.assertGreaterEqual(b.sensor_max(1), max(readings))

    def test_arguments_are_checked_before_any_call(self):
        range_error = zarbolink.ZarboLinkError
        cases = [
            (lambda b: b.sensor(0), range_error, "sensor number must be 1 to 8 (-210)"),
            (lambda b: b.sensor_min(9), range_error, "sensor number must be 1 to 8 (-210)"),
            # 2**32 + 3 would reach the library as 3 if it were passed on.
            (lambda b: b.sensor(2**32 + 3), range_error, "sensor number must be 1 to 8 (-210)"),
            (lambda b: b.sensor_max(-2**31 - 1), range_error, "sensor number must be 1 to 8 (-210)"),
            (lambda b: b.set_motor_power(8), range_error, "motor power must be 0 to 7 (-115)"),
            (lambda b: b.set_motor_power(2**32 + 5), range_error, "motor power must be 0 to 7 (-115)"),
            (lambda b: b.sensor(True), TypeError, "sensor number must be an integer, not a bool"),
            (lambda b: b.sensor("3"), TypeError, "sensor number must be an integer, not str"),
            (lambda b: b.sensor(3.0), TypeError, "sensor number must be an integer, not float"),
            (lambda b: b.set_motor_power(False), TypeError, "power level must be an integer, not a bool"),
            (lambda b: b.talk_to_motor(256), ValueError, "motor selection must be 0 to 255, not 256"),
            (lambda b: b.talk_to_motor(-1), ValueError, "motor selection must be 0 to 255, not -1"),
        ]
        with board() as b:
            for call, error, words in cases:
                with self.subTest(words=words), self.assertRaises(error) as raised:
                    call(b)
                self.assertEqual(str(raised.exception), words)
            b.ping()  # still usable after each refusal
        self.assertEqual(self.simulator.commands_logged()[-1], "ping")
        self.assertEqual(len(self.simulator.commands_logged()), 1)  # nothing else reached the board
        for port, error in [(0, ValueError), (10, ValueError), (True, TypeError), ("1", TypeError)]:
            with self.subTest(port=port), self.assertRaises(error):
                board(port)

    def test_error_is_an_os_error_with_code_port_and_device(self):
        with board() as b, self.assertRaises(OSError) as raised:
            b.sensor(9)
        error = raised.exception
        self.assertIsInstance(error, zarbolink.ZarboLinkError)
        self.assertEqual((error.code, error.errno, error.port, error.device),
                         (zarbolink.SENSOR_OUT_OF_RANGE, zarbolink.SENSOR_OUT_OF_RANGE, 1, device_path(1)))

    def test_second_board_is_refused_until_the_first_closes(self):
        first = board()
        with self.assertRaises(zarbolink.BoardInUseError) as raised:
            board()
        self.assertIsInstance(raised.exception, zarbolink.ZarboLinkError)
        self.assertEqual(raised.exception.code, zarbolink.OPEN_FAILED)
        self.assertRegex(str(raised.exception), "already connected in this process.*close\\(\\) it first \\(-101\\)")
        first.close()
        first.close()
        with board() as second:
            second.ping()
        with self.assertRaises(zarbolink.ZarboLinkError) as raised:
            first.ping()
        self.assertEqual(raised.exception.code, zarbolink.WRITE_FAILED)

    def test_a_closed_board_never_reaches_a_newer_boards_port(self):
        calls = [("ping",), ("beep",), ("led_on",), ("led_off",), ("sensor", 1), ("sensor_max", 1),
                 ("sensor_min", 1), ("motor_on",), ("motor_off",), ("motor_reverse",), ("motor_thisway",),
                 ("motor_thatway",), ("motor_coast",), ("set_motor_power", 3), ("talk_to_motor", 1)]
        first = board()
        first.close()
        with Simulator(port=2) as other, board(2) as second:
            self.assertTrue(first.closed)
            self.assertFalse(second.closed)
            for name, *arguments in calls:
                with self.subTest(call=name):
                    with self.assertRaises(zarbolink.ZarboLinkError) as raised:
                        getattr(first, name)(*arguments)
                    self.assertEqual((raised.exception.code, raised.exception.port), (zarbolink.WRITE_FAILED, 1))
            second.ping()
            self.assertEqual(other.commands_logged(), ["ping"])
        self.assertEqual(self.simulator.commands_logged(), [])

    def test_dropped_board_releases_the_port(self):
        dropped = board()
        del dropped
        looped = board()
        looped.itself = looped  # only the garbage collector can free it
        del looped
        with board() as b:
            b.ping()
        gc.collect()
        self.assertEqual(self.simulator.commands_logged(), ["ping"])


def package_for_nobody(folder):
    """A copy of the package in folder, which nobody reaches wherever the checkout lies (one under
    root's own folder is closed to nobody); the folder to put on nobody's PYTHONPATH."""
    package = os.path.join(folder, "package")
    copy = shutil.copytree(os.path.dirname(zarbolink.__file__), os.path.join(package, "zarbolink"),
                           ignore=shutil.ignore_patterns("__pycache__"))
    with open(os.path.join(copy, "_version.py"), "w") as version:  # as a wheel has it
        version.write("__version__ = %r\n" % zarbolink.__version__)
    return package


def as_nobody(code, package, **variables):
    """Runs Python code as the unprivileged user nobody with the package folder on its path and the
    given variables; the result of the run."""
    return subprocess.run(
        [*AS_NOBODY, sys.executable, "-c", code],
        env={"PYTHONPATH": package, "PYTHONDONTWRITEBYTECODE": "1", **variables,
             **{name: value for name, value in os.environ.items() if name.endswith("SAN_OPTIONS")}},
        capture_output=True, text=True, timeout=30)


class FailureWordsTest(unittest.TestCase):
    """Each reason a port will not open, or a board does not answer, in its own words."""

    def assert_open_fails(self, port, words):
        with self.assertRaises(zarbolink.ZarboLinkError) as raised:
            board(port)
        self.assertEqual(raised.exception.code, zarbolink.OPEN_FAILED)
        self.assertEqual((raised.exception.port, raised.exception.device), (port, device_path(port)))
        self.assertRegex(str(raised.exception), words)

    def test_silent_board_on_the_first_command_and_later(self):
        with Simulator("--silent"), board() as b:
            for expected in ["no reply from the board on COM1 \\(%s\\): is it switched on and on this port\\? "
                             "`zarbolink find` looks on every port \\(-107\\)" % device_path(1),
                             "no reply from the board within 100 ms \\(-107\\)"]:
                with self.assertRaises(zarbolink.ZarboLinkError) as raised:
                    b.ping()
                self.assertEqual(raised.exception.code, zarbolink.NO_REPLY)
                self.assertRegex(str(raised.exception), "^" + expected + "$")

    def test_no_such_device(self):
        self.assert_open_fails(7, "^COM7 \\(%s\\): no such device; `zarbolink ports` lists" % device_path(7))
        with Simulator(port=7):
            with board(port=7) as b:  # the failed attempt held nothing
                b.ping()

    def test_not_a_serial_terminal(self):
        link = device_path(6)
        with open(link + ".file", "w"):
            pass
        self.addCleanup(os.unlink, link + ".file")
        os.symlink(link + ".file", link)
        self.addCleanup(os.unlink, link)
        self.assert_open_fails(6, "^COM6 \\(%s\\): not a serial terminal \\(-101\\)$" % link)

    def test_in_use_by_another_process(self):
        with Simulator():
            holder = subprocess.Popen(
                [sys.executable, "-c", "import sys, zarbolink\n"
                 "b = zarbolink.Board(1, %r, %r, %r)\nprint('open', flush=True)\nsys.stdin.read()"
                 % (LIBRARY, DEVICE_PREFIX, ASSIGNED_DIR)],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            self.addCleanup(holder.wait)
            self.addCleanup(holder.stdin.close)
            self.assertEqual(holder.stdout.readline(), "open\n")
            self.assert_open_fails(1, "^COM1 \\(.*\\): in use by process %d \\(python3\\) \\(-101\\)$" % holder.pid)

    def test_already_connected_in_this_process_by_another_loader(self):
        with Simulator():
            other = zarbolink.loader.load(LIBRARY)
            self.assertEqual(other.connect(1), 1)
            self.addCleanup(other.close)
            self.assert_open_fails(1, "^COM1 \\(.*\\): already connected in this process \\(-101\\)$")

    def test_permission_denied_as_an_unprivileged_user(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to become another user")
        # nobody reaches copies of the package and the library, and the device through its own
        # assignment, wherever the checkout and its devices lie.
        folder = open_folder("zarbolink-python-nobody-")
        self.addCleanup(shutil.rmtree, folder)
        package = package_for_nobody(folder)
        library = shutil.copy(LIBRARY, folder)
        config = os.path.join(folder, "config")
        link = os.path.join(config, "zarbolink", "COM1")
        os.makedirs(os.path.dirname(link))
        cases = [
            # A UART as udev leaves it: joining its group is the fix.
            ("dialout", 0o660, "mode crw-rw----; to join its group run `sudo usermod -aG dialout \\$USER`, "
                               "then log out and in"),
            # A pseudo-terminal's group tty would give every terminal: not a fix.
            ("tty", 0o620, "mode crw--w----; ask the administrator to give it the group dialout"),
            ("root", 0o600, "mode crw-------; ask the administrator to give it the group dialout"),
        ]
        for group, mode, advice in cases:
            with self.subTest(group=group), Simulator() as simulator:
                device = simulator.as_adapter()
                os.chown(device, 0, grp.getgrnam(group).gr_gid)
                os.chmod(device, mode)
                os.symlink(device, link)
                try:
                    run = as_nobody("import zarbolink\ntry:\n    zarbolink.Board(1, %r)\n"
                                    "except zarbolink.ZarboLinkError as e:\n    print(e)" % library, package,
                                    XDG_CONFIG_HOME=config)
                finally:
                    os.unlink(link)
                self.assertEqual(run.stderr, "")
                self.assertRegex(run.stdout, "^COM1 \\(%s\\): permission denied: it belongs to root, group %s, %s "
                                 "\\(-101\\)\n$" % (link, group, advice))

    def test_failed_setup_releases_the_port(self):
        # The scripted port: a pty takes every setting.
        library = os.environ["ZARBOLINK_FAKE_LIBRARY"]
        fake = ctypes.CDLL(library)
        self.addCleanup(fake.close)
        cases = [(1, zarbolink.LINE_SETTINGS_FAILED), (2, zarbolink.HANDSHAKING_FAILED),
                 (3, zarbolink.READ_TIMEOUTS_FAILED), (4, zarbolink.EVENT_MASK_FAILED)]
        for step, code in cases:
            with self.subTest(code=code):
                fake.fakeReset()
                fake.fakeScript(step, 1, 5)
                with self.assertRaises(zarbolink.ZarboLinkError) as raised:
                    zarbolink.Board(1, library, DEVICE_PREFIX, ASSIGNED_DIR)
                self.assertEqual(raised.exception.code, code)
                self.assertEqual(fake.fakeIsOpen(), 0)
                with zarbolink.Board(1, library, DEVICE_PREFIX, ASSIGNED_DIR):
                    self.assertEqual(fake.fakeIsOpen(), 1)

    def test_library_without_its_own_close_is_refused(self):
        with self.assertRaisesRegex(OSError, "is not a ZarboLink library: it has no connect, close of its own"):
            zarbolink.Board(1, library=os.environ["STUB_WITHOUT_CLOSE"])

    def test_words_and_names_match_the_c_header(self):
        table = subprocess.run([os.environ["ERROR_WORDS_PROGRAM"]], check=True, capture_output=True, text=True)
        rows = [line.split("\t") for line in table.stdout.splitlines()]
        self.assertEqual(len(rows), 13)
        for name, code, words in rows:
            self.assertEqual(getattr(zarbolink, name[len("ZARBOLINK_"):]), int(code), name)
            self.assertEqual(zarbolink.strerror(int(code)), words)
            self.assertEqual(zarbolink.strerror(-int(code)), words)

    def test_the_system_search_asks_for_the_headers_default_library(self):
        """The bare name tried on the system's library path is the one zarbolink_open(NULL) loads:
        the soname, which the runtime package installs without the development files' link."""
        header = os.environ["ZARBOLINK_TEST_HEADER"]
        with open(header) as text:
            defaults = re.findall(r'^#define ZARBOLINK_DEFAULT_LIBRARY "(.*)"$', text.read(), re.M)
        self.assertEqual(len(defaults), 2, header)
        self.assertEqual(zarbolink.library.SYSTEM_LIBRARY, defaults[1])
        self.assertEqual(zarbolink.library.places()[1], defaults[1])


class ComLookupTest(unittest.TestCase):
    """COMd is the first name that exists in any form: the user's, the system's, the prefix's."""

    def test_lookup_order(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        root = scratch.name
        user, home_user, system = (os.path.join(root, *parts) for parts in
                                   [("config", "zarbolink"), ("home", ".config", "zarbolink"), ("system",)])
        prefix = os.path.join(root, "dev", "ttyS")
        config = {"XDG_CONFIG_HOME": os.path.join(root, "config"), "HOME": os.path.join(root, "home")}
        live, dangling = "/dev/null", os.path.join(root, "gone")
        cases = [
            ("nothing", config, {}, (prefix + "2", None)),
            ("prefix only", config, {prefix + "2": live}, (prefix + "2", "prefix")),
            ("system", config, {system: live, prefix + "2": live}, (system + "/COM3", "assigned")),
            ("dangling system, no fallback", config, {system: dangling, prefix + "2": live},
             (system + "/COM3", "assigned")),
            ("user before system", config, {user: live, system: live}, (user + "/COM3", "user")),
            ("dangling user, no fallback", config, {user: dangling, system: live}, (user + "/COM3", "user")),
            ("HOME without XDG_CONFIG_HOME", {"HOME": config["HOME"]}, {home_user: live, system: live},
             (home_user + "/COM3", "user")),
            ("relative XDG_CONFIG_HOME", dict(config, XDG_CONFIG_HOME="config"), {user: live, home_user: live},
             (home_user + "/COM3", "user")),
            ("neither variable", {}, {user: live, home_user: live, system: live}, (system + "/COM3", "assigned")),
            ("relative HOME", {"HOME": "home"}, {home_user: live}, (prefix + "2", None)),
        ]
        for name, environment, names, route in cases:
            with self.subTest(name):
                shutil.rmtree(root)
                os.makedirs(root)
                for place, target in names.items():
                    link = place if place.startswith(prefix) else os.path.join(place, "COM3")
                    os.makedirs(os.path.dirname(link), exist_ok=True)
                    os.symlink(target, link)
                with mock.patch.dict(os.environ, environment, clear=True):
                    self.assertEqual(zarbolink.ports.com_route(3, prefix, system), route)


class LockAndAssignmentWordsTest(unittest.TestCase):
    """The same words as the CLI for a dangling assignment and a UUCP lock."""

    def test_dangling_assignment(self):
        gone = os.path.join(os.path.dirname(DEVICE_PREFIX), "ttyUSB9")
        for folder in (os.path.join(USER_CONFIG.name, "zarbolink"), ASSIGNED_DIR):
            with self.subTest(folder=folder):
                os.makedirs(folder, exist_ok=True)
                os.symlink(gone, os.path.join(folder, "COM3"))
                self.addCleanup(os.unlink, os.path.join(folder, "COM3"))
                with self.assertRaises(zarbolink.ZarboLinkError) as raised:
                    board(3)
                self.assertEqual(str(raised.exception), "COM3 is assigned to %s, which is not present (-101)" % gone)

    def test_a_lock_in_the_loaded_librarys_folder_is_named(self):
        # The test library's lock folders are its own, not the machine's.
        folder = zarbolink.ports.library_layout(LIBRARY)["locks"][0]
        self.assertNotIn(folder, zarbolink.diagnose.LOCK_DIRS)
        os.makedirs(folder, exist_ok=True)
        holder = subprocess.Popen(["sleep", "60"])
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        simulator = Simulator(port=4)
        self.addCleanup(simulator.stop)
        lock = os.path.join(folder, "LCK.." + os.path.basename(os.path.realpath(simulator.link)))
        with open(lock, "w") as file:
            file.write("%10d\n" % holder.pid)
        self.addCleanup(os.unlink, lock)
        with self.assertRaises(zarbolink.ZarboLinkError) as raised:
            zarbolink.Board(port=4, library=LIBRARY)
        self.assertEqual(str(raised.exception), "COM4 is in use by PID %d (sleep) (-101)" % holder.pid)

    def test_uucp_lock(self):
        locks = tempfile.TemporaryDirectory()
        self.addCleanup(locks.cleanup)
        holder = subprocess.Popen(["sleep", "60"])
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        ended = subprocess.Popen(["true"])
        ended.wait()
        simulator = Simulator(port=3)
        self.addCleanup(simulator.stop)
        lock = os.path.join(locks.name, "LCK.." + os.path.basename(os.path.realpath(simulator.link)))
        in_use = "COM3 is in use by PID %d (sleep) (-101)" % holder.pid
        # Without a live lock, whoever has the device open is named: the simulator.
        free = "COM3 (%s): in use by process %d (zarbo-sim) (-101)" % (simulator.link, simulator.process.pid)
        cases = [
            ("text, as minicom writes it", b"%10d\n" % holder.pid, in_use),
            ("binary", struct.pack("=i", holder.pid), in_use),
            ("stale", b"%10d\n" % ended.pid, free),
            ("not a pid", b"minicom\n", free),
        ]
        for name, content, words in cases:
            with self.subTest(name):
                with open(lock, "wb") as file:
                    file.write(content)
                # Opening the device would raise DTR and RTS: the diagnosis never does.
                real_open = os.open
                def no_device_open(path, *arguments):
                    self.assertNotEqual(os.path.realpath(path), os.path.realpath(simulator.link))
                    return real_open(path, *arguments)
                with mock.patch("os.open", no_device_open):
                    self.assertEqual(zarbolink.diagnose.open_failure(3, simulator.link, ["/nonexistent", locks.name]),
                                     words)


# The device policy's table of cases, which the library's C++ suite reads too.
POLICY_CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "devices", "policyCases.txt")


def policy_rows(table):
    """The rows of table in policyCases.txt, first column dropped."""
    with open(POLICY_CASES, encoding="utf-8") as cases:
        rows = [[column.strip() for column in line.rstrip("\n").split(" | ")]
                for line in cases if line.strip() and not line.startswith("#")]
    return [row[1:] for row in rows if row[0] == table]


def expand(text, pids=None):
    """text with its escapes and placeholders replaced (see policyCases.txt), as bytes."""
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            escape = text[i + 1]
            if escape == "x":
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            out += {"n": b"\n", "r": b"\r", "t": b"\t"}.get(escape, escape.encode())
            i += 2
        elif c == "{":
            close = text.index("}", i)
            name, _, form = text[i + 1:close].partition(":")
            i = close + 1
            if name == "spaces":
                out += b" " * int(form)
            elif name == "marker":
                out += b"ZarboLink device layout 1\n"
            elif form == "bin":
                out += struct.pack("=i", pids[name])
            else:
                out += (b"%10d" if form == "10" else b"%d") % pids[name]
        else:
            out += c.encode()
            i += 1
    return bytes(out)


def place_lock(path, kind, content):
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "symlink":
        with open(path + ".target", "wb") as file:
            file.write(content)
        os.symlink(path + ".target", path)
    else:
        with open(path, "wb") as file:
            file.write(content)


class PolicyCasesTest(unittest.TestCase):
    """The package's reading of locks, routes and names against the library's table."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="zarbolink-policy-")
        os.chmod(self.scratch, 0o755)  # for the cases read as nobody
        self.addCleanup(shutil.rmtree, self.scratch)

    def test_lock_cases(self):
        living = subprocess.Popen(["sleep", "60"])
        self.addCleanup(living.wait)
        self.addCleanup(living.kill)
        ended = subprocess.Popen(["true"])
        ended.wait()
        pids = {"live": living.pid, "dead": ended.pid, "self": os.getpid(), "init": 1}
        lock = os.path.join(self.scratch, "LCK..ttyS2")
        package = package_for_nobody(self.scratch)
        rows = policy_rows("lock")
        self.assertGreater(len(rows), 10)
        for kind, content, verdict, why in rows:
            with self.subTest(content=content, why=why):
                place_lock(lock, kind, expand(content, pids))
                try:
                    self.assertEqual(zarbolink.diagnose.read_lock_file(lock)[0], verdict)
                    if os.geteuid() == 0:
                        # Another user's processes answer EPERM; the test's own is another's to nobody.
                        as_nobody = subprocess.run(
                            ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", sys.executable, "-c",
                             "import sys, zarbolink.diagnose as d; print(d.read_lock_file(sys.argv[1])[0])", lock],
                            env={"PYTHONPATH": package, "PYTHONDONTWRITEBYTECODE": "1"},
                            capture_output=True, text=True, timeout=10)
                        self.assertEqual(as_nobody.stdout.strip(), "held" if verdict == "own" else verdict,
                                         as_nobody.stderr)
                finally:
                    for path in (lock, lock + ".target"):
                        if os.path.lexists(path):
                            os.unlink(path)

    def test_route_cases(self):
        prefix = os.path.join(self.scratch, "ttyS")
        assigned = os.path.join(self.scratch, "assigned")
        config = os.path.join(self.scratch, "config")
        home = os.path.join(self.scratch, "home")
        device = os.path.join(self.scratch, "device")
        open(device, "w").close()
        places = {"user": os.path.join(config, "zarbolink", "COM3"),
                  "home": os.path.join(home, ".config", "zarbolink", "COM3"),
                  "assigned": os.path.join(assigned, "COM3"), "prefix": prefix + "2"}
        for path in places.values():
            os.makedirs(os.path.dirname(path), exist_ok=True)
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(self.scratch)  # where the relative folders are taken from
        for environment, user, at_assigned, at_prefix, reached in policy_rows("route"):
            if environment == "sudo" and os.geteuid() != 0:
                continue
            with self.subTest(environment=environment, user=user, assigned=at_assigned, prefix=at_prefix):
                variables = {
                    "xdg": {"XDG_CONFIG_HOME": config, "HOME": home},
                    "home": {"HOME": home},
                    "relative-xdg": {"XDG_CONFIG_HOME": "config"},
                    "relative-home": {"HOME": "home"},
                    "sudo": {"XDG_CONFIG_HOME": config, "HOME": home, "SUDO_UID": "1000"},
                }[environment]
                user_place = places["home"] if environment in ("home", "relative-home") else places["user"]
                for path in places.values():
                    if os.path.lexists(path):
                        os.unlink(path)
                for path, what in ((user_place, user), (places["assigned"], at_assigned), (places["prefix"], at_prefix)):
                    if what == "board":
                        os.symlink(device, path)
                    elif what == "dangling":
                        os.symlink(os.path.join(self.scratch, "unplugged"), path)
                    elif what == "file":
                        open(path, "w").close()
                with mock.patch.dict(os.environ, variables, clear=False):
                    for variable in {"XDG_CONFIG_HOME", "HOME", "SUDO_UID"} - variables.keys():
                        os.environ.pop(variable, None)
                    via = zarbolink.ports.com_route(3, prefix, assigned)[1]
                self.assertEqual(via, None if reached == "none" else reached)

    def test_holder_cases(self):
        for name, words in policy_rows("holder"):
            with self.subTest(name=name):
                self.assertEqual(zarbolink.diagnose.escaped(expand(name).decode("utf-8", "surrogateescape")), words)

    def test_record_cases(self):
        library = os.path.join(self.scratch, "record")
        for content, assigned, prefix, locks, why in policy_rows("record"):
            with self.subTest(why):
                with open(library, "wb") as file:
                    file.write(expand(content))
                expected = None if assigned == "-" else {"assigned": assigned, "prefix": prefix,
                                                         "locks": locks.split(":")}
                self.assertEqual(zarbolink.ports.library_layout(library), expected)

    def test_the_loaded_librarys_device_is_named(self):
        # Without prefix or assigned_dir, the words name the device of the library loaded.
        with self.assertRaises(zarbolink.ZarboLinkError) as raised:
            zarbolink.Board(port=8, library=LIBRARY)
        self.assertEqual(raised.exception.device, DEVICE_PREFIX + "7")


class ForkTest(unittest.TestCase):
    def test_a_forked_child_is_not_stopped_by_another_threads_lock(self):
        script = ("import os, threading, zarbolink.board as b\n"
                  "held, done = threading.Event(), threading.Event()\n"
                  "def hold():\n"
                  "    with b._lock:\n"
                  "        held.set(); done.wait()\n"
                  "threading.Thread(target=hold).start(); held.wait()\n"
                  "child = os.fork()\n"
                  "if child == 0:\n"
                  "    os._exit(0 if b._lock.acquire(timeout=5) else 1)\n"
                  "done.set(); print(os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]))\n")
        result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=30)
        self.assertEqual(result.stdout.strip(), "0", result.stderr)


if __name__ == "__main__":
    unittest.main()
