# SPDX-License-Identifier: MIT
"""The zarbolink command against zarbo-sim: output and exit status."""

import asyncio
import fcntl
import json
import os
import pty
import re
import resource
import select
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from nobody import AS_NOBODY, copies_for_nobody, open_folder
from simulator import DEVICE_PREFIX, LIBRARY, ZARBOLINK_CLI, Simulator, device_path

OPEN_SHIM = os.environ["OPEN_SHIM"]

# Where the tools' library looks for "COMd" after the user's own folder, and
# for UUCP locks, beside its prefix's devices.
ASSIGNED_DIR = os.path.join(os.path.dirname(DEVICE_PREFIX), "assigned")
LOCK_DIR = os.path.dirname(DEVICE_PREFIX) + "-locks/var"
SCRATCH = open_folder("zarbolink-cli-")  # nobody reaches it, wherever the build lies
USER_DIR = os.path.join(SCRATCH, "config", "zarbolink")  # the user's assignments, XDG_CONFIG_HOME/zarbolink
RULES_DIR = os.path.join(SCRATCH, "rules.d")
SYSFS = os.path.join(SCRATCH, "sys")
BY_ID_DIR = os.path.join(SCRATCH, "by-id")
TTY_DRIVERS = os.path.join(SCRATCH, "tty-drivers")
LAYOUT = ["--prefix", DEVICE_PREFIX, "--assigned-dir", ASSIGNED_DIR, "--rules-dir", RULES_DIR,
          "--sysfs", SYSFS, "--by-id-dir", BY_ID_DIR, "--lock-dir", LOCK_DIR, "--tty-drivers", TTY_DRIVERS]
# The kernel's list as this machine has it, but the tests' pseudo-terminals
# stand in for serial adapters.
DRIVERS = """/dev/tty             /dev/tty        5       0 system:/dev/tty
/dev/console         /dev/console    5       1 system:console
/dev/ptmx            /dev/ptmx       5       2 system
serial               /dev/ttyS       4  64-111 serial
pty_slave            /dev/pts      136 0-1048575 serial
unknown              /dev/tty        4    1-63 console
"""


def environment(**variables):
    """The tests' environment: the user's folder in the scratch folder, no sudo."""
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.dirname(USER_DIR))
    env.pop("SUDO_UID", None)
    env.update(variables)
    return env


def zarbolink(*arguments, user=None, env=None, program=ZARBOLINK_CLI):
    """The CLI with the tools' library and scratch folders; as nobody, through nobodys_cli(), where
    user is "nobody"."""
    command = [program, "--lib", LIBRARY, *LAYOUT, *arguments]
    if user:
        command = [*AS_NOBODY, *nobodys_cli(), *LAYOUT, *arguments]
    return subprocess.run(command, capture_output=True, text=True, timeout=30, env=env or environment())


def nobodys_cli():
    """The start of a command line of the CLI that nobody can run: copies of the CLI and its library
    in the scratch folder, made at the first call. Skips the test where this is not root."""
    if not hasattr(nobodys_cli, "copies"):
        nobodys_cli.copies = copies_for_nobody(SCRATCH, ZARBOLINK_CLI, LIBRARY)
    cli, library = nobodys_cli.copies
    return [cli, "--lib", library]


def watching_opens(path, fail=False):
    """The environment that preloads the open() shim on path, and the file where it notes each open."""
    log = os.path.join(SCRATCH, "opens.log")
    if os.path.exists(log):
        os.unlink(log)
    variables = {"LD_PRELOAD": OPEN_SHIM, "ZARBOLINK_SHIM_PATH": path, "ZARBOLINK_SHIM_LOG": log}
    if fail:
        variables["ZARBOLINK_SHIM_EIO"] = "1"
    return environment(**variables), log


def opens_noted(log):
    if not os.path.exists(log):
        return 0
    with open(log) as noted:
        return len(noted.read().splitlines())


def clear_scratch():
    for directory in (ASSIGNED_DIR, RULES_DIR, SYSFS, BY_ID_DIR, LOCK_DIR, os.path.dirname(USER_DIR)):
        shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(BY_ID_DIR)
    os.makedirs(os.path.join(SYSFS, "class", "tty"))
    os.makedirs(os.path.join(SYSFS, "dev", "char"))
    os.makedirs(LOCK_DIR)
    with open(TTY_DRIVERS, "w") as drivers:
        drivers.write(DRIVERS)


def place_link(test, path, target):
    """A link at path that the test removes again."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    os.symlink(target, path)
    test.addCleanup(os.unlink, path)


def start_holder(test, script, *arguments):
    """A Python process running script (which prints 'held' when ready); stopped at the test's end."""
    holder = subprocess.Popen([sys.executable, "-c", "import ctypes, fcntl, os, sys, time\n"
                               "def name(n): ctypes.CDLL(None).prctl(15, n.encode(), 0, 0, 0)\n" + script,
                               *arguments], stdout=subprocess.PIPE, text=True, start_new_session=True)
    test.addCleanup(holder.stdout.close)
    test.addCleanup(holder.wait, 5)
    # Its own children too: they are in its session's process group.
    test.addCleanup(lambda: os.killpg(holder.pid, signal.SIGKILL) if holder.poll() is None else None)
    ready = select.select([holder.stdout], [], [], 10)[0]
    test.assertTrue(ready and holder.stdout.readline() == "held\n", "the holder did not start")
    return holder


def full_pipe():
    """A pipe whose writer blocks at its next write: the reading end and the writing end."""
    reader, writer = os.pipe()
    fcntl.fcntl(writer, 1031, 4096)  # F_SETPIPE_SZ: one page, the least
    os.set_blocking(writer, False)
    try:
        while True:
            os.write(writer, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(writer, True)
    return reader, writer


def blocked_writing(process, seconds=10):
    """Whether process comes to wait in a write to a full pipe within seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and process.poll() is None:
        with open("/proc/%d/wchan" % process.pid) as wchan:
            if "pipe_write" in wchan.read():
                return True
        time.sleep(0.01)
    return False


def setUpModule():
    clear_scratch()


def tearDownModule():
    shutil.rmtree(SCRATCH, ignore_errors=True)
    shutil.rmtree(ASSIGNED_DIR, ignore_errors=True)
    shutil.rmtree(os.path.dirname(LOCK_DIR), ignore_errors=True)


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
            (["power", "99999999999999999999"], "power level must be 0 to 7, not 99999999999999999999"),
            (["talk", "256"], "motor selection byte must be 0 to 255, not 256"),
            (["talk", "-1"], "motor selection byte must be 0 to 255, not -1"),
            (["talk", "0x-3"], "motor selection byte must be a number: 0x-3"),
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

    def test_the_port_is_given_back_before_the_failure_is_told(self):
        # zarbolink waits to write its words while its error output is full: the port is closed by then.
        with Simulator("--silent") as simulator:
            device = os.open(simulator.link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            self.addCleanup(os.close, device)
            settings = termios.tcgetattr(device)
            reader, writer = full_pipe()
            self.addCleanup(os.close, reader)
            process = subprocess.Popen([ZARBOLINK_CLI, "--lib", LIBRARY, *LAYOUT, "ping"], stdout=subprocess.DEVNULL,
                                       stderr=writer, env=environment())
            os.close(writer)
            blocked = blocked_writing(process)
            given_back = termios.tcgetattr(device)
            try:
                fcntl.flock(device, fcntl.LOCK_EX | fcntl.LOCK_NB)
                unlocked = True
            except BlockingIOError:
                unlocked = False
            told = b""
            while chunk := os.read(reader, 65536):
                told += chunk
            self.assertEqual(process.wait(timeout=10), 1)
        self.assertTrue(blocked, "zarbolink wrote its words at once: %r" % told[-200:])
        self.assertEqual(given_back, settings, "the line settings were not given back")
        self.assertTrue(unlocked, "the port's lock was still held")
        self.assertTrue(told.endswith(b"(-107)\n"), told[-200:])

    def test_names_follow_the_lookup_order_and_a_dangling_assignment_is_no_fallback(self):
        user, system = os.path.join(USER_DIR, "COM7"), os.path.join(ASSIGNED_DIR, "COM7")
        hint = "; `zarbolink ports` lists the serial devices (-101)\n"
        cases = [
            ([], "COM7: no such device: neither %s, %s nor %s exists" % (user, system, device_path(7))),
            ([(system, "/dev/ttyUSB99")], "COM7 is assigned to /dev/ttyUSB99, which is not present (%s)" % system),
            # The user's name comes first, even where the system's also leads nowhere.
            ([(user, "/dev/ttyUSB98"), (system, "/dev/ttyUSB97")],
             "COM7 is assigned to /dev/ttyUSB98, which is not present (%s)" % user),
            ([(user, "../../ttyUSB96")], "COM7 is assigned to %s, which is not present (%s)"
             % (os.path.normpath(os.path.join(USER_DIR, "../../ttyUSB96")), user)),
        ]
        for links, words in cases:
            with self.subTest(links=links):
                clear_scratch()
                for path, target in links:
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    os.symlink(target, path)
                self.assertFailure(zarbolink("-p", "7", "beep"), "zarbolink: " + words + hint)

    def test_not_a_serial_terminal(self):
        place_link(self, device_path(2), "/dev/null")
        self.assertFailure(zarbolink("-p", "2", "ping"),
                           "zarbolink: COM2: %s -> /dev/null is not a serial terminal (-101)\n" % device_path(2))

    def test_the_diagnosis_never_opens_the_device(self):
        # Opening a terminal raises DTR and RTS: only the library's own open may reach it.
        with Simulator() as simulator:
            env, log = watching_opens(slave_of(simulator), fail=True)
            # Without a lock, whoever has the device open is named: here the simulator.
            self.assertFailure(zarbolink("ping", env=env), "zarbolink: COM1: %s -> %s is in use by process %d "
                               "(zarbo-sim) (-101)\n" % (simulator.link, slave_of(simulator), simulator.process.pid))
            self.assertEqual(opens_noted(log), 1)
            found = zarbolink("find", env=env)
            self.assertEqual((found.returncode, found.stderr), (1, "zarbolink: no board answered\n"))
            self.assertEqual(opens_noted(log), 2)

    def test_in_use_by_other_processes(self):
        holding = ("fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                   "name(sys.argv[2])\n"
                   "if sys.argv[3] == 'flock': fcntl.flock(fd, fcntl.LOCK_EX)\n"
                   "if sys.argv[3] == 'both': fcntl.flock(fd, fcntl.LOCK_EX); fcntl.lockf(fd, fcntl.LOCK_EX)\n"
                   "if sys.argv[3] == 'two':\n"
                   "    fcntl.ioctl(fd, 0x540C)\n"  # TIOCEXCL
                   "    if os.fork() == 0: name('holder-b'); print('held', flush=True); time.sleep(30); os._exit(0)\n"
                   "    time.sleep(0.2)\n"
                   "print('held', flush=True)\ntime.sleep(30)\n")
        for kind in ("flock", "both", "two"):
            with self.subTest(kind=kind), Simulator() as simulator:
                holder = start_holder(self, holding, simulator.link, "holder-a", kind)
                if kind == "two":
                    # Without a lock, every process with the device open is named: the simulator too.
                    child = int(subprocess.run(["pgrep", "-P", str(holder.pid)], capture_output=True,
                                               text=True, timeout=10).stdout.split()[0])
                    names = sorted([(simulator.process.pid, "zarbo-sim"), (holder.pid, "holder-a"),
                                    (child, "holder-b")])
                    who = "processes " + ", ".join("%d (%s)" % entry for entry in names)
                else:
                    who = "process %d (holder-a)" % holder.pid
                self.assertFailure(zarbolink("ping"), "zarbolink: COM1: %s -> %s is in use by %s (-101)\n"
                                   % (simulator.link, slave_of(simulator), who))
                self.doCleanups()

    def test_uucp_lock_of_a_living_process(self):
        with Simulator() as simulator:
            lock = os.path.join(LOCK_DIR, "LCK.." + os.path.basename(slave_of(simulator)))
            # A terminal program's lock; the flock makes the library refuse it whether or not it reads locks.
            holder = start_holder(self, "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\nname('minicom')\n"
                                  "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                                  "open(sys.argv[2], 'w').write('%10d\\n' % os.getpid())\n"
                                  "print('held', flush=True)\ntime.sleep(30)\n", simulator.link, lock)
            self.addCleanup(os.unlink, lock)
            self.assertFailure(zarbolink("ping"), "zarbolink: COM1 is in use by PID %d (minicom), which holds %s "
                               "(-101)\n" % (holder.pid, lock))

    def test_permission_denied_as_an_unprivileged_user(self):
        nobodys_cli()
        cases = [(20, "dialout", "`sudo usermod -aG dialout $USER`, then log out and in"),
                 (5, "tty", "ask the administrator to give it the group dialout")]
        for gid, group, fix in cases:
            with self.subTest(group=group), Simulator() as simulator:
                slave = simulator.as_adapter()
                # The pty stands in for an adapter: root's, rw-rw----. Its name is the user's own
                # assignment, which nobody reaches wherever the build's devices lie.
                os.chown(slave, 0, gid)
                os.chmod(slave, 0o660)
                link = os.path.join(USER_DIR, "COM1")
                os.makedirs(USER_DIR, exist_ok=True)
                os.symlink(slave, link)
                try:
                    self.assertFailure(
                        zarbolink("ping", user="nobody"),
                        "zarbolink: COM1: permission denied on %s -> %s (owner root, group %s, mode rw-rw----): %s "
                        "(-101)\n" % (link, slave, group, fix))
                finally:
                    os.unlink(link)

    def test_the_bridge_says_why_a_port_does_not_open(self):
        serve = os.path.join(os.path.dirname(ZARBOLINK_CLI), "zarbolink-serve")
        if not os.path.exists(serve):
            raise unittest.SkipTest("zarbolink-serve is not built here")
        try:
            import websockets
        except ImportError:
            raise unittest.SkipTest("no websockets module for Python here")
        user = os.path.join(USER_DIR, "COM7")
        os.makedirs(USER_DIR)
        os.symlink("/dev/ttyUSB99", user)
        bridge = subprocess.Popen([ZARBOLINK_CLI, "--lib", LIBRARY, "-p", "7", "serve", "--port", "0"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=environment())
        self.addCleanup(bridge.stdout.close)
        self.addCleanup(bridge.stderr.close)
        self.addCleanup(bridge.wait, 5)
        self.addCleanup(bridge.terminate)
        words = ("COM7 is assigned to /dev/ttyUSB99, which is not present (%s); `zarbolink ports` lists the serial "
                 "devices" % user)
        ready = select.select([bridge.stderr], [], [], 10)[0]
        self.assertEqual(bridge.stderr.readline() if ready else "(nothing within 10 s)",
                         "zarbolink serve: %s (-101)\n" % words)
        ready = select.select([bridge.stdout], [], [], 10)[0]
        port = re.search(r"http://127\.0\.0\.1:(\d+)/", bridge.stdout.readline() if ready else "").group(1)

        async def status():
            async with websockets.connect("ws://127.0.0.1:%s/rpc" % port, open_timeout=5) as socket:
                await socket.send(json.dumps({"jsonrpc": "2.0", "id": 1, "method": "status"}))
                return json.loads(await asyncio.wait_for(socket.recv(), 5))["result"]["error"]

        self.assertEqual(asyncio.run(status()), {"code": -101, "message": words})

    def test_a_huge_file_as_the_library_fails_in_words(self):
        # The layout record is looked for before the file is loaded: a file
        # of 1 GiB (sparse) must cost no more memory than a library does.
        huge = os.path.join(SCRATCH, "huge.so")
        with open(huge, "wb") as file:
            file.truncate(1 << 30)
        self.addCleanup(os.unlink, huge)
        with open(ZARBOLINK_CLI, "rb") as program:
            sanitized = b"libasan.so" in program.read()

        def limit():
            # AddressSanitizer reserves terabytes of address space: there the
            # peak memory below is the bound.
            if not sanitized:
                resource.setrlimit(resource.RLIMIT_AS, (512 << 20, 512 << 20))
        with tempfile.TemporaryFile() as errors:
            process = subprocess.Popen([ZARBOLINK_CLI, "--lib", huge, "ping"], stdout=subprocess.DEVNULL,
                                       stderr=errors, preexec_fn=limit)
            _, status, usage = os.wait4(process.pid, 0)
            process.returncode = os.waitstatus_to_exitcode(status)
            errors.seek(0)
            words = errors.read().decode()
        self.assertEqual(process.returncode, 1, words)
        self.assertRegex(words, r"^zarbolink: cannot load %s: .*--lib FILE" % re.escape(huge))
        self.assertLess(usage.ru_maxrss, 200 << 10, "peak memory in KiB")

    def test_library_that_does_not_load(self):
        result = subprocess.run([ZARBOLINK_CLI, "--lib", "/nonexistent/libZarboLink.so", "ping"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"cannot load /nonexistent/libZarboLink.so: .*--lib FILE")


def fake_tty(name, type_=None, usb=None, device=True, latency=None):
    """A tty in the scratch sysfs; with a USB device above it where usb is given. Returns its folder."""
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
    for attribute, value in (("type", type_), ("../../latency_timer", latency)):
        if value is not None:
            with open(os.path.join(node, attribute), "w") as file:
                file.write(value + "\n")
    if device:
        os.symlink("../..", os.path.join(node, "device"))
    os.symlink(os.path.relpath(node, os.path.join(SYSFS, "class", "tty")), os.path.join(SYSFS, "class", "tty", name))
    return node


def as_serial_port(node, name="pts-test", **fake):
    """Makes the scratch sysfs show the character device node (a pty here) as the serial port name."""
    rdev = os.stat(node).st_rdev
    entry = fake_tty(name, **fake)
    os.symlink(entry, os.path.join(SYSFS, "dev", "char", "%d:%d" % (os.major(rdev), os.minor(rdev))))


FTDI = {"idVendor": "0403", "idProduct": "6001", "manufacturer": "FTDI", "product": "FT232R USB UART",
        "serial": "A1B2C3"}


class PortsTest(unittest.TestCase):
    def setUp(self):
        clear_scratch()

    def test_lists_serial_devices_from_sysfs_and_what_reaches_them(self):
        fake_tty("ttyS0", type_="4")
        fake_tty("ttyS1", type_="0")  # no UART behind it
        fake_tty("tty1", device=False)
        fake_tty("ttyUSB0", usb=FTDI, latency="16")
        fake_tty("ttyACM0", usb={"idVendor": "2341", "idProduct": "0043"})
        fake_tty("rfcomm0")
        os.symlink("/dev/ttyUSB0", os.path.join(BY_ID_DIR, "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"))
        with Simulator(port=1) as on_prefix, Simulator(port=5) as to_assign:
            as_serial_port(slave_of(to_assign))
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
            "    latency timer 16 ms",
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

    def test_order_by_number_and_device_strings_reach_the_terminal_escaped(self):
        # A family's name without a number is no serial device.
        for name in ("ttyS10", "ttyS2", "ttyUSB10", "ttyUSB9", "ttyS", "ttyUSB"):
            fake_tty(name, type_="4")
        fake_tty("ttyACM0", usb={"idVendor": "1234", "idProduct": "5678", "manufacturer": "Evil\x1b]0;owned\x07\x1f",
                                 "product": 'A\\B "x" ~\x7f', "serial": "1\t2\x9b"})
        # The serial as a device may hold it: UTF-8, then bytes that are none: Latin-1, a surrogate,
        # overlong slashes, a code point past U+10FFFF and a cut sequence.
        with open(os.path.join(SYSFS, "devices", "pci0000:00", "usb1", "1-ttyACM0", "serial"), "wb") as serial:
            serial.write("1\t2\x9b\u20ac\U0001f600".encode() + b"\xe9\xed\xa0\x80\xc0\xaf\xe0\x80\xaf\xf4\x90\x80\x80\xe2\x82\n")
        text = zarbolink("ports")
        self.assertEqual((text.returncode, text.stderr), (0, ""))
        self.assertEqual(text.stdout.splitlines()[:2], [
            "/dev/ttyACM0: no COM number: `zarbolink assign COM1 /dev/ttyACM0`",
            r'    USB 1234:5678, Evil\x1b]0;owned\x07\x1f, A\\B "x" ~\x7f, serial 1\x092\xc2\x9b\xe2\x82\xac\xf0\x9f\x98\x80'
            r'\xe9\xed\xa0\x80\xc0\xaf\xe0\x80\xaf\xf4\x90\x80\x80\xe2\x82'])
        self.assertEqual([line.split(":")[0] for line in text.stdout.splitlines()[2:]],
                         ["/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB9", "/dev/ttyUSB10"])
        usb = json.loads(zarbolink("ports", "--json").stdout)[0]["usb"]
        self.assertEqual((usb["manufacturer"], usb["product"], usb["serial"]),
                         ("Evil\x1b]0;owned\x07\x1f", 'A\\B "x" ~\x7f', "1\t2\x9b\u20ac\U0001f600" + "\ufffd" * 15))
        refused = zarbolink("ports", "--json=yes")
        self.assertEqual((refused.returncode, refused.stderr.splitlines()[0]), (2, "zarbolink: --json takes no value"))

    def test_the_assign_hint_offers_the_lowest_free_number(self):
        fake_tty("ttyUSB0")
        for taken, offer in ((8, "no COM number: `zarbolink assign COM9 /dev/ttyUSB0`"),
                             (9, "no COM number, and COM1 to COM9 are all taken")):
            with self.subTest(taken=taken):
                for number in range(1, taken + 1):
                    place_link(self, device_path(number), "/dev/null")
                self.assertEqual(zarbolink("ports").stdout.splitlines()[0], "/dev/ttyUSB0: " + offer)
                self.doCleanups()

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
        as_serial_port(self.device)
        self.link = os.path.join(ASSIGNED_DIR, "COM3")
        self.rule = os.path.join(RULES_DIR, "99-zarbolink-COM3.rules")

    def rule_lines(self):
        with open(self.rule) as rule:
            return rule.read().splitlines()[2:]

    def test_assign_makes_connect_reach_the_device_until_unassigned(self):
        kernel = os.path.relpath(self.device, "/dev")
        for attempt in ("first", "same device again, without --force"):
            with self.subTest(attempt=attempt):
                result = zarbolink("assign", "COM3", self.board.link)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("linked %s -> %s directly, since no udev runs here; the link will not survive a replug"
                              % (self.link, self.device), result.stdout)
        self.assertEqual(os.readlink(self.link), self.device)
        self.assertEqual(self.rule_lines(), ['SUBSYSTEM=="tty", KERNEL=="%s", SYMLINK+="zarbolink/COM3", '
                                             'GROUP="dialout", MODE="0660", ENV{ID_MM_DEVICE_IGNORE}="1"' % kernel])
        self.assertEqual(zarbolink("-p", "3", "ping").stdout, "COM3: board answered\n")
        self.assertEqual(self.board.commands_logged(), ["ping"])
        self.assertEqual(zarbolink("assign", "--list").stdout, "COM3  %s -> %s  [SUBSYSTEM==\"tty\", KERNEL==\"%s\"]\n"
                         % (self.link, self.device, kernel))

        result = zarbolink("unassign", "COM3")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertFalse(os.path.lexists(self.link) or os.path.exists(self.rule))
        self.assertIn("no such device", zarbolink("-p", "3", "ping").stderr)
        self.assertEqual(zarbolink("unassign", "COM3").stderr, "zarbolink: COM3 is not assigned\n")

    def test_rule_is_keyed_on_the_stable_name_and_sets_the_ftdi_latency(self):
        os.symlink(self.device, os.path.join(BY_ID_DIR, "usb-Zarbo_Board_42-if00-port0"))
        match = 'SUBSYSTEM=="tty", SYMLINK=="serial/by-id/usb-Zarbo_Board_42-if00-port0"'
        first = match + ', SYMLINK+="zarbolink/COM3", GROUP="dialout", MODE="0660", ENV{ID_MM_DEVICE_IGNORE}="1"'
        cases = [(None, [first]), ({"idVendor": "2341", "idProduct": "0043"}, [first]),
                 (FTDI, [first, match + ', ATTRS{idVendor}=="0403", ATTR{device/latency_timer}="1"'])]
        for usb, lines in cases:
            with self.subTest(usb=usb):
                shutil.rmtree(os.path.join(SYSFS, "dev"))
                os.makedirs(os.path.join(SYSFS, "dev", "char"))
                as_serial_port(self.device, name="pts-usb-%d" % len(lines) + ("x" if usb else ""), usb=usb)
                result = zarbolink("assign", "COM3", self.device)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.rule_lines(), lines)

    def test_decides_from_stat_and_sysfs_without_opening_the_device(self):
        env, log = watching_opens(self.device)
        result = zarbolink("assign", "COM3", self.device, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(opens_noted(log), 0)

        virtual = Simulator(port=8)  # a terminal that sysfs shows without hardware behind it
        self.addCleanup(virtual.stop)
        as_serial_port(slave_of(virtual), name="pts-virtual", device=False)
        virtual_numbers = "%d:%d" % (os.major(os.stat(virtual.link).st_rdev), os.minor(os.stat(virtual.link).st_rdev))
        nodes = os.path.join(SCRATCH, "nodes")
        os.makedirs(nodes, exist_ok=True)
        rdev = os.stat(self.device).st_rdev
        for name, major, minor in (("tty1", 4, 1), ("ttyS1", 4, 65), ('a"b/ttyUSB0', os.major(rdev), os.minor(rdev)),
                                   ("unlisted", 136, 999999)):
            os.makedirs(os.path.dirname(os.path.join(nodes, name)), exist_ok=True)
            if not os.path.exists(os.path.join(nodes, name)):
                os.mknod(os.path.join(nodes, name), 0o600 | stat.S_IFCHR, os.makedev(major, minor))
        as_serial_port(os.path.join(nodes, "ttyS1"), name="ttyS1", type_="0")
        cases = [
            ("/dev/null", "/dev/null is not a serial port: device 1:3 is no terminal"),
            ("/dev/ptmx", "/dev/ptmx is not a serial port: its driver /dev/ptmx is of the kind system"),
            ("/dev/console", "/dev/console is not a serial port: its driver /dev/console is of the kind system:console"),
            (nodes + "/tty1", nodes + "/tty1 is not a serial port: its driver unknown is of the kind console"),
            (nodes + "/ttyS1", nodes + "/ttyS1 is not a serial port: no UART stands behind ttyS1"),
            (virtual.link, "%s is not a serial port: sysfs shows no hardware behind device %s"
             % (virtual.link, virtual_numbers)),
            (nodes + "/unlisted", nodes + "/unlisted is not a serial port: sysfs shows no hardware behind device "
             "136:999999"),
            (SCRATCH, SCRATCH + " is not a serial port: not a character device"),
            ("/nonexistent/ttyUSB0", "no such device: /nonexistent/ttyUSB0"),
            (nodes + '/a"b/ttyUSB0', 'the name of %s/a"b/ttyUSB0 cannot go into a udev rule' % nodes),
        ]
        for device, words in cases:
            with self.subTest(device=device):
                result = zarbolink("assign", "COM2", device)
                self.assertEqual((result.returncode, result.stdout), (1, ""))
                self.assertIn("zarbolink: " + words, result.stderr)
                self.assertFalse(os.path.lexists(os.path.join(RULES_DIR, "99-zarbolink-COM2.rules")))
                self.assertFalse(os.path.lexists(os.path.join(ASSIGNED_DIR, "COM2")))

    def test_refusals_leave_everything_as_it_was(self):
        other = Simulator(port=8)
        self.addCleanup(other.stop)
        as_serial_port(slave_of(other), name="pts-other")
        self.assertEqual(zarbolink("assign", "COM3", other.link).returncode, 0)
        os.makedirs(RULES_DIR, exist_ok=True)
        with open(os.path.join(ASSIGNED_DIR, "COM5"), "w") as regular:
            regular.write("mine")
        os.symlink("/dev/zero", os.path.join(ASSIGNED_DIR, "COM6"))
        with open(os.path.join(RULES_DIR, "99-zarbolink-COM7.rules"), "w") as foreign:
            foreign.write("# someone else's\n")
        cases = [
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

        result = zarbolink("assign", "COM3", self.device, "--force")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.readlink(self.link), self.device)

    def test_without_root_assigns_for_this_user_only(self):
        nobodys_cli()
        self.board.as_adapter()
        os.makedirs(os.path.dirname(USER_DIR))
        os.chown(os.path.dirname(USER_DIR), 65534, 65534)
        # The pty stands in for an adapter nobody may not open yet.
        os.chown(self.device, 0, 20)
        os.chmod(self.device, 0o660)
        stable = os.path.join(BY_ID_DIR, "usb-Zarbo_Board_42-if00-port0")
        user_link = os.path.join(USER_DIR, "COM3")
        quoted = os.path.join(SCRATCH, "Ann's board $HOME")  # a name the shell must be told is one word
        os.symlink(self.device, quoted)
        # A link to the device that nobody reaches, as the board's own link in the build may not be.
        board_link = os.path.join(SCRATCH, "board")
        place_link(self, board_link, self.device)
        for by_id, target, given in ((None, self.device, board_link), (stable, stable, board_link),
                                     (stable, stable, quoted)):
            with self.subTest(by_id=by_id, given=given):
                if by_id and not os.path.lexists(by_id):
                    os.symlink(self.device, by_id)
                result = zarbolink("assign", "COM3", given, "--force", user="nobody")
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                lines = result.stdout.splitlines()
                self.assertRegex(lines[0], r"^COM3 is %s for this user only: linked %s -> %s; `(.*)` assigns it for "
                                 r"every user$" % tuple(map(re.escape, (self.device, user_link, target))))
                hint = re.search(r"`(.*)`", lines[0]).group(1)
                self.assertEqual(shlex.split(hint), ["sudo", *nobodys_cli(), *LAYOUT, "assign", "COM3", given,
                                                     "--force"])
                self.assertEqual(lines[1:], ["zarbolink: you cannot open %s yet (owner root, group dialout, mode "
                                             "rw-rw----): `sudo usermod -aG dialout $USER`, then log out and in"
                                             % self.device])
                self.assertEqual(os.readlink(user_link), target)
        self.assertFalse(os.path.lexists(self.link) or os.path.exists(self.rule))
        result = zarbolink("unassign", "COM3", user="nobody")
        self.assertEqual((result.returncode, result.stdout), (0, "COM3 is no longer assigned for this user (removed %s)\n"
                                                              % user_link))
        self.assertFalse(os.path.lexists(user_link))


    def test_without_root_refusals_leave_everything_as_it_was(self):
        nobodys_cli()
        self.board.as_adapter()
        other = Simulator(port=8)
        self.addCleanup(other.stop)
        other_device = other.as_adapter()
        as_serial_port(other_device, name="pts-other")
        os.makedirs(USER_DIR)
        for folder in (os.path.dirname(USER_DIR), USER_DIR):
            os.chown(folder, 65534, 65534)
        other_link = os.path.join(SCRATCH, "other-board")  # one that nobody reaches
        place_link(self, other_link, other_device)
        self.assertEqual(zarbolink("assign", "COM3", other_link, user="nobody").returncode, 0)
        mine = os.path.join(USER_DIR, "COM5")
        with open(mine, "w") as regular:
            regular.write("mine")
        cases = [
            (["assign", "COM3", self.device], "zarbolink: COM3 is already assigned to %s for this user; --force "
             "assigns it to %s instead\n" % (other_device, self.device)),
            (["assign", "COM5", self.device, "--force"], "zarbolink: %s is not a link; left alone\n" % mine),
            (["unassign", "COM5"], "zarbolink: COM5 is not assigned for this user\n"),
        ]
        for arguments, words in cases:
            with self.subTest(arguments=arguments):
                result = zarbolink(*arguments, user="nobody")
                self.assertEqual((result.returncode, result.stdout, result.stderr), (1, "", words))
        self.assertEqual(os.readlink(os.path.join(USER_DIR, "COM3")), other_device)
        with open(mine) as regular:
            self.assertEqual(regular.read(), "mine")

    def test_another_adapter_under_the_same_name_needs_force(self):
        # The stable names tell two adapters apart that the kernel gives the same ttyUSB name in turn.
        for who, com in (("everyone", "COM3"), ("this user", "COM4")):
            with self.subTest(who=who):
                first, second = (os.path.join(BY_ID_DIR, "usb-Zarbo_Board_%s%s-if00-port0" % (com, serial))
                                 for serial in "AB")
                user = None
                if who == "this user":
                    nobodys_cli()
                    self.board.as_adapter()
                    os.makedirs(USER_DIR)
                    for folder in (os.path.dirname(USER_DIR), USER_DIR):
                        os.chown(folder, 65534, 65534)
                    user = "nobody"
                os.symlink(self.device, first)
                self.assertEqual(zarbolink("assign", com, self.device, user=user).returncode, 0)
                os.unlink(first)  # unplugged; the other adapter comes under the same name
                os.symlink(self.device, second)
                refused = zarbolink("assign", com, self.device, user=user)
                self.assertEqual((refused.returncode, refused.stdout), (1, ""))
                self.assertIn("zarbolink: %s is already assigned to " % com, refused.stderr)
                self.assertIn("--force assigns it to %s instead" % self.device, refused.stderr)
                forced = zarbolink("assign", com, self.device, "--force", user=user)
                self.assertEqual((forced.returncode, forced.stderr), (0, ""))
                self.assertIn(os.path.basename(second), forced.stdout)


class FindTest(unittest.TestCase):
    def setUp(self):
        clear_scratch()

    def test_find_says_what_answers_and_what_does_not_open(self):
        place_link(self, device_path(3), "/dev/null")
        with Simulator("--silent", port=2) as silent, Simulator(port=4) as answering:
            result = zarbolink("find")
            devices = slave_of(silent), slave_of(answering)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            "COM2  %s -> %s: no reply from the board within 100 ms (-107)" % (device_path(2), devices[0]),
            "COM3: %s -> /dev/null is not a serial terminal (-101)" % device_path(3),
            "COM4  %s -> %s: board answered" % (device_path(4), devices[1]),
            "board found on COM4",
        ])

    def test_find_leaves_ports_that_others_hold_unopened(self):
        with Simulator(port=2) as locked, Simulator(port=3) as held, Simulator(port=4) as stale:
            lock = os.path.join(LOCK_DIR, "LCK.." + os.path.basename(slave_of(locked)))
            minicom = start_holder(self, "name('minicom')\nopen(sys.argv[1], 'w').write('%10d\\n' % os.getpid())\n"
                                   "print('held', flush=True)\ntime.sleep(30)\n", lock)
            self.addCleanup(os.unlink, lock)
            holder = start_holder(self, "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\nname('holder')\n"
                                  "fcntl.flock(fd, fcntl.LOCK_EX)\nprint('held', flush=True)\ntime.sleep(30)\n",
                                  held.link)
            # A lock whose process is gone, or that names no process, does not count.
            dead = subprocess.run([sys.executable, "-c", "import os; print(os.getpid())"], capture_output=True,
                                  text=True, timeout=10).stdout.strip()
            stale_lock = os.path.join(LOCK_DIR, "LCK.." + os.path.basename(slave_of(stale)))
            self.addCleanup(os.unlink, stale_lock)
            for content in ("%10s\n" % dead, "9" * 20 + "\n", "\n"):
                with self.subTest(stale=content), open(stale_lock, "w") as file:
                    file.write(content)
                    file.close()
                    env, log = watching_opens(slave_of(locked))
                    result = zarbolink("find", env=env)
                    self.assertEqual(result.stdout.splitlines(), [
                        "COM2 is in use by PID %d (minicom), which holds %s: not tried" % (minicom.pid, lock),
                        "COM3: %s -> %s is in use by process %d (holder): not tried"
                        % (held.link, slave_of(held), holder.pid),
                        "COM4  %s -> %s: board answered" % (stale.link, slave_of(stale)),
                        "board found on COM4",
                    ])
                    self.assertEqual(opens_noted(log), 0)
            self.assertEqual((locked.commands_logged(), held.commands_logged()), ([], []))

    def test_prefix_changes_only_the_names_shown(self):
        other = os.path.join(SCRATCH, "elsewhere")
        os.makedirs(other, exist_ok=True)
        for number in range(9):
            if not os.path.lexists(os.path.join(other, "ttyS%d" % number)):
                os.symlink("/dev/null", os.path.join(other, "ttyS%d" % number))
        with Simulator(port=4):
            result = subprocess.run([ZARBOLINK_CLI, "--lib", LIBRARY, "--prefix", other + "/ttyS", "--assigned-dir",
                                     ASSIGNED_DIR, "find"], capture_output=True, text=True, timeout=30,
                                    env=environment())
        self.assertEqual(result.returncode, 0, result.stderr)
        answered = [line for line in result.stdout.splitlines() if line.endswith("board answered")]
        self.assertEqual(answered, ["COM4  %s/ttyS3 -> /dev/null: board answered" % other])
        self.assertEqual(result.stdout.splitlines()[-1], "board found on COM4")

    def test_find_without_a_board(self):
        with Simulator("--silent", port=3):
            result = zarbolink("find")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "zarbolink: no board answered\n")


class CommandLineTest(unittest.TestCase):
    def test_global_options_before_serve_become_its_own(self):
        # A copy of the CLI beside a stand-in for zarbolink-serve that prints what it was given.
        folder = os.path.join(SCRATCH, "serve-check")
        os.makedirs(folder, exist_ok=True)
        program = shutil.copy(ZARBOLINK_CLI, os.path.join(folder, "zarbolink"))
        with open(os.path.join(folder, "zarbolink-serve"), "w") as serve:
            serve.write('#!/bin/sh\nprintf "%s\\n" "$@"\n')
        os.chmod(os.path.join(folder, "zarbolink-serve"), 0o755)
        cases = [
            (["--lib", "X", "serve", "--http-port", "8650"], ["--lib", "X", "--http-port", "8650"]),
            (["-p", "3", "serve"], ["--com", "3"]),
            (["-p3", "--lib=X", "serve", "--port", "8650", "-p", "5"], ["--com", "3", "--lib", "X", "--port", "8650",
                                                                        "-p", "5"]),
            (["serve", "--port", "8650"], ["--port", "8650"]),
        ]
        for arguments, forwarded in cases:
            with self.subTest(arguments=arguments):
                result = subprocess.run([program, *arguments], capture_output=True, text=True, timeout=30,
                                        env=environment())
                self.assertEqual((result.returncode, result.stdout.splitlines(), result.stderr), (0, forwarded, ""))
        for arguments, words in ((["--json", "serve"], "--json belongs to ports"),
                                 (["--sysfs", SYSFS, "serve"], "--sysfs does not apply to serve"),
                                 (["-p", "10", "serve"], "port must be 1 to 9, not 10")):
            with self.subTest(arguments=arguments):
                result = subprocess.run([program, *arguments], capture_output=True, text=True, timeout=30,
                                        env=environment())
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertEqual(result.stderr.splitlines()[0], "zarbolink: " + words)
        self.assertIn("--port N is the old spelling of --http-port", zarbolink("--help").stdout)

    def test_folder_options_are_refused_with_raised_privileges(self):
        options = [["--prefix", "/tmp/x"], ["--assigned-dir", "/tmp"], ["--rules-dir", "/tmp"], ["--sysfs", "/tmp"],
                   ["--by-id-dir", "/tmp"], ["--lock-dir", "/tmp"], ["--tty-drivers", "/tmp/x"]]
        for option in options:
            with self.subTest(option=option[0]):
                result = subprocess.run([ZARBOLINK_CLI, *option, "assign", "--list"], capture_output=True, text=True,
                                        timeout=30, env=environment(SUDO_UID="1000"))
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertEqual(result.stderr.splitlines()[0],
                                 "zarbolink: %s is for tests and refused with raised privileges" % option[0])
        # sudo by root itself raises nothing.
        result = subprocess.run([ZARBOLINK_CLI, *LAYOUT, "assign", "--list"], capture_output=True, text=True,
                                timeout=30, env=environment(SUDO_UID="0"))
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_lock_dir_takes_the_place_of_the_machines_lock_folders(self):
        # In a mount namespace of its own, the machine's lock folder gets a live lock on the board's device.
        if os.geteuid() != 0 or not os.path.isdir("/run/lock"):
            raise unittest.SkipTest("needs root and /run/lock to mount a lock folder of the test's own over it")
        # A root that is no mount point (a chroot) cannot be made private.
        probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                               capture_output=True, text=True, timeout=30)
        if probe.returncode != 0:
            raise unittest.SkipTest("no private mount namespace here: %s" % probe.stderr.strip())
        clear_scratch()
        with Simulator() as simulator:
            device = slave_of(simulator)
            holder = start_holder(self, "name('minicom')\nprint('held', flush=True)\ntime.sleep(30)\n")
            script = ('mount -t tmpfs zarbolink-test /run/lock || exit 99; printf "%10d\\n" "$1" >"/run/lock/LCK..$2"; '
                      'shift 2; exec "$@"')
            result = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                                     str(holder.pid), os.path.basename(device), ZARBOLINK_CLI, "--lib",
                                     LIBRARY, *LAYOUT, "find"], capture_output=True, text=True, timeout=30,
                                    env=environment())
        if result.returncode == 99:
            raise unittest.SkipTest("no mount namespace here: %s" % result.stderr.strip())
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(result.stdout.splitlines(),
                         ["COM1  %s -> %s: board answered" % (simulator.link, device),
                          "board found on COM1"])

    def test_folder_options_are_refused_in_a_setuid_program(self):
        nobodys_cli()
        folder = os.path.join(SCRATCH, "setuid")
        os.makedirs(folder, exist_ok=True)
        program = shutil.copy(ZARBOLINK_CLI, os.path.join(folder, "zarbolink"))
        self.addCleanup(os.unlink, program)
        os.chmod(program, 0o4755)
        result = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", program,
                                 "--rules-dir", "/tmp", "assign", "--list"], capture_output=True, text=True,
                                timeout=30, env=environment())
        self.assertEqual((result.returncode, result.stderr.splitlines()[0]),
                         (2, "zarbolink: --rules-dir is for tests and refused with raised privileges"))


if __name__ == "__main__":
    unittest.main()
