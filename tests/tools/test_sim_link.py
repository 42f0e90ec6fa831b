# SPDX-License-Identifier: MIT
"""zarbo-sim --link touches only its own link: it never replaces what stands at
the path, and at exit or hang-up removes the link only while it still names
its own device. zarbo-sim --com links a COM name for the user who runs it."""

import os
import pwd
import select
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

ZARBO_SIM = os.environ["ZARBO_SIM"]
ZARBOLINK_CLI = os.environ["ZARBOLINK_CLI"]
LIBRARY = os.environ["ZARBOLINK_TEST_LIBRARY"]


def open_terminal(number_of, user=None):
    """A new pseudo-terminal, as a user's next terminal tab: on the freed number of the device
    number_of where it can get it (the kernel hands out the lowest free number), owned by user
    where given. Returns the master and slave descriptors, closed at the test's end by the caller."""
    opened = []
    for _ in range(20):
        opened.append(os.openpty())
        if os.ttyname(opened[-1][1]) == number_of:
            break
    master, slave = opened.pop()
    for others in opened:
        for descriptor in others:
            os.close(descriptor)
    if user:
        os.chown(os.ttyname(slave), pwd.getpwnam(user).pw_uid, -1)
    return master, slave


class RunningSimulator:
    """zarbo-sim --link path, started and waited for; None as .device if it refused.
    With link None, the options alone; as user and with env where given."""

    def __init__(self, link, *options, user=None, env=None, program=ZARBO_SIM):
        command = [program, "--quiet", *(["--link", link] if link else []), *options]
        if user:
            command = ["setpriv", "--reuid=" + user, "--regid=nogroup", "--clear-groups", *command]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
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
    def assert_leads_to(self, simulator):
        """The link names the simulator's own descriptor of its device, which dies with it."""
        self.assertRegex(os.readlink(self.link), r"^/proc/%d/fd/\d+$" % simulator.process.pid)
        self.assertEqual(os.path.realpath(self.link), simulator.device)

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
        self.assertEqual(simulator.first_line,
                         "zarbo-sim: %s exists and is not a stale board link; not replacing it" % self.link)
        self.assertEqual(simulator.stop(), 1)

    def test_refuses_a_path_where_something_stands(self):
        target = os.path.join(self.directory.name, "target.txt")
        with open(target, "w") as file:
            file.write("a user's file")

        def write_file():
            with open(self.link, "w") as file:
                file.write("a user's file")

        gone = os.path.join(self.directory.name, "ttyUSB9")  # dangling, but never a board's
        for name, place, what_stands in [("regular file", write_file, lambda: open(self.link).read()),
                                         ("foreign symlink", lambda: os.symlink(target, self.link),
                                          lambda: os.readlink(self.link)),
                                         ("dangling link to no terminal", lambda: os.symlink(gone, self.link),
                                          lambda: os.readlink(self.link))]:
            with self.subTest(name):
                if os.path.lexists(self.link):
                    os.unlink(self.link)
                place()
                before = what_stands()
                self.assert_refused(self.start())
                self.assertEqual(what_stands(), before)
                os.unlink(self.link)
        with open(target) as file:
            self.assertEqual(file.read(), "a user's file")

    def test_refuses_another_simulators_live_link(self):
        first = self.start()
        self.assert_leads_to(first)
        self.assert_refused(self.start())
        self.assert_leads_to(first)
        self.assertEqual(first.stop(), 0)
        self.assertFalse(os.path.lexists(self.link))

    def test_refuses_a_link_to_a_live_pseudo_terminal(self):
        # A terminal tab or another program's pseudo-terminal: not a board's, not stale.
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        target = os.ttyname(slave)
        os.symlink(target, self.link)
        self.assert_refused(self.start())
        self.assertEqual(os.readlink(self.link), target)

    def test_replaces_a_stale_board_link(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        cases = [("dangling link to a pseudo-terminal", "/dev/pts/999999"),
                 # A killed simulator's PID, taken since by a program that holds a terminal there.
                 ("holder name of a PID another program took", "/proc/%d/fd/%d" % (os.getpid(), slave))]
        for name, target in cases:
            with self.subTest(name):
                if os.path.lexists(self.link):
                    os.unlink(self.link)
                os.symlink(target, self.link)
                simulator = self.start()
                self.assert_leads_to(simulator)
                simulator.stop()
                self.assertFalse(os.path.lexists(self.link))

    def test_replaces_the_link_of_a_killed_simulator_whatever_took_its_terminal(self):
        killed = self.start()
        killed.process.kill()
        killed.process.wait(timeout=5)
        # The user's next terminal tab takes the freed number; the link leads nowhere all the same.
        master, slave = open_terminal(killed.device)
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        self.assertFalse(os.path.exists(self.link))
        simulator = self.start()
        self.assertEqual(simulator.first_line, "board on %s, linked as %s" % (simulator.device, self.link))
        self.assert_leads_to(simulator)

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
                    self.assert_leads_to(second)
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
        self.assert_leads_to(simulator)
        with open(simulator.device, "wb", buffering=0) as device:
            device.write(bytes([0x54, 0xFE, 0x00]))
        deadline = time.monotonic() + 5
        while os.path.lexists(self.link) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertFalse(os.path.lexists(self.link))
        self.assertIsNone(simulator.process.poll())
        self.assertEqual(simulator.stop(), 0)


class RaisedPrivilegesTest(unittest.TestCase):
    def test_com_makes_no_link_that_the_library_would_ignore(self):
        # Root through sudo is the raised privilege a test can take.
        if os.geteuid() != 0:
            self.skipTest("needs root to run as root through sudo (SUDO_UID)")
        scratch = tempfile.mkdtemp(prefix="zarbo-sim-sudo-")
        self.addCleanup(shutil.rmtree, scratch)
        config = os.path.join(scratch, "config")
        run = RunningSimulator(None, "--com", "3", env={"PATH": os.environ["PATH"], "XDG_CONFIG_HOME": config,
                                                        "HOME": os.path.join(scratch, "home"), "SUDO_UID": "1000"})
        self.addCleanup(run.stop)
        self.assertIsNone(run.device)
        self.assertEqual(run.first_line, "zarbo-sim: --com links COMN for this user, which the library ignores in a "
                         "process with raised privileges (setuid, capabilities, sudo); use --link PATH")
        self.assertEqual(run.stop(), 1)
        self.assertFalse(os.path.lexists(config))


class UserComLinkTest(unittest.TestCase):
    """zarbo-sim --com N links COMN for the user who runs it, in the folder the
    library reads first, without root: run as nobody where this is root."""

    def setUp(self):
        self.user = "nobody" if os.geteuid() == 0 else None
        self.scratch = open_folder("zarbo-sim-com-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        # The programs as the test's user runs them: nobody's are copies it reaches wherever the build lies.
        self.programs = ZARBO_SIM, ZARBOLINK_CLI, LIBRARY
        if self.user:
            self.programs = copies_for_nobody(self.scratch, *self.programs)
            os.chown(self.scratch, pwd.getpwnam("nobody").pw_uid, -1)
        self.config = os.path.join(self.scratch, "config")
        self.folder = os.path.join(self.config, "zarbolink")

    def environment(self):
        """XDG_CONFIG_HOME, which comes before HOME, beside a HOME of its own."""
        return {"PATH": os.environ["PATH"], "XDG_CONFIG_HOME": self.config, "HOME": os.path.join(self.scratch, "home")}

    def start(self, *options, env=None):
        simulator = RunningSimulator(None, *options, user=self.user, env=self.environment() if env is None else env,
                                     program=self.programs[0])
        self.addCleanup(simulator.stop)
        return simulator

    def assert_linked(self, simulator, link, number):
        """The link names the simulator's own descriptor of its device, which dies with it."""
        self.assertEqual(simulator.first_line, "board on %s, linked as %s: use COM%d" % (simulator.device, link, number))
        self.assertRegex(os.readlink(link), r"^/proc/%d/fd/\d+$" % simulator.process.pid)
        self.assertEqual(os.path.realpath(link), simulator.device)

    def assert_replaces(self, link, number, message):
        """A simulator started with --com number takes link over, saying message, and stops cleanly."""
        simulator = self.start("--com", str(number))
        self.assert_linked(simulator, link, number)
        simulator.process.terminate()
        self.assertEqual(simulator.process.wait(timeout=5), 0)
        self.assertEqual(simulator.process.stdout.read(), message)

    def test_links_in_a_folder_of_the_users_own(self):
        simulator = self.start("--com", "3")
        link = os.path.join(self.folder, "COM3")
        self.assert_linked(simulator, link, 3)
        uid = os.geteuid() if self.user is None else pwd.getpwnam(self.user).pw_uid
        for folder in (self.config, self.folder):
            status = os.stat(folder)
            self.assertEqual((status.st_uid, stat.S_IMODE(status.st_mode)), (uid, 0o700), folder)
        self.assertEqual(os.lstat(link).st_uid, uid)

    def test_home_when_the_config_variable_is_unset_or_relative(self):
        home = os.path.join(self.scratch, "home")
        os.mkdir(home)
        if self.user:
            os.chown(home, pwd.getpwnam(self.user).pw_uid, -1)
        for config in (None, "relative/config"):
            with self.subTest(XDG_CONFIG_HOME=config):
                env = {"PATH": os.environ["PATH"], "HOME": home}
                if config:
                    env["XDG_CONFIG_HOME"] = config
                simulator = self.start("--com", "5", env=env)
                self.assert_linked(simulator, os.path.join(home, ".config", "zarbolink", "COM5"), 5)
                self.assertEqual(simulator.stop(), 0)
        run = self.start("--com", "5", env={"PATH": os.environ["PATH"], "HOME": "relative"})
        self.assertIsNone(run.device)
        self.assertEqual(run.first_line, "zarbo-sim: --com needs XDG_CONFIG_HOME or HOME set to an absolute path")
        self.assertEqual(run.stop(), 1)

    def test_removes_its_link_however_it_ends(self):
        link = os.path.join(self.folder, "COM4")
        for ending in ("SIGINT", "SIGTERM", "SIGHUP", "board hang-up"):
            with self.subTest(ending):
                simulator = self.start("--com", "4", "--hangup-after", "0")
                self.assert_linked(simulator, link, 4)
                if ending == "board hang-up":
                    with open(simulator.device, "wb", buffering=0) as device:
                        device.write(bytes([0x54, 0xFE, 0x00]))
                    deadline = time.monotonic() + 5
                    while os.path.lexists(link) and time.monotonic() < deadline:
                        time.sleep(0.01)
                    self.assertIsNone(simulator.process.poll())
                else:
                    simulator.process.send_signal(getattr(signal, ending))
                    self.assertEqual(simulator.process.wait(timeout=5), 0)
                self.assertFalse(os.path.lexists(link))
                self.assertEqual(simulator.stop(), 0)

    def test_a_killed_simulators_link_never_leads_into_a_terminal_opened_since(self):
        link = os.path.join(self.folder, "COM4")
        killed = self.start("--com", "4")
        self.assert_linked(killed, link, 4)
        named = os.readlink(link)
        killed.process.kill()
        killed.process.wait(timeout=5)
        # The user's next terminal tab takes the freed number.
        master, slave = open_terminal(killed.device, self.user)
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        settings = termios.tcgetattr(slave)
        cli, library = self.programs[1:]
        ping = subprocess.run([*(AS_NOBODY if self.user else []), cli, "--lib", library, "-p", "4", "ping"],
                              capture_output=True, text=True, timeout=30, env=self.environment())
        os.set_blocking(master, False)
        with self.assertRaises(BlockingIOError, msg="zarbolink wrote into the terminal"):
            os.read(master, 64)
        self.assertEqual(termios.tcgetattr(slave), settings)
        self.assertEqual((ping.returncode, ping.stdout), (1, ""))
        self.assertRegex(ping.stderr, r"^zarbolink: COM4 .*\(-101\)\n$")

        self.assert_replaces(link, 4, "(it replaces a dangling link to %s)\n" % named)

    def test_refuses_a_live_assignment_and_replaces_a_dangling_one(self):
        first = self.start("--com", "6")
        link = os.path.join(self.folder, "COM6")
        self.assert_linked(first, link, 6)
        refused = self.start("--com", "6")
        self.assertIsNone(refused.device)
        self.assertEqual(refused.first_line, "zarbo-sim: COM6 is already assigned to %s (%s); not replacing it"
                         % (first.device, link))
        self.assertEqual(refused.stop(), 1)
        self.assertEqual(os.path.realpath(link), first.device)
        self.assertEqual(first.stop(), 0)

        with open(link, "w") as file:
            file.write("a user's file")
        refused = self.start("--com", "6")
        self.assertEqual(refused.first_line, "zarbo-sim: %s exists and is not a link; not replacing it" % link)
        self.assertEqual(refused.stop(), 1)
        with open(link) as file:
            self.assertEqual(file.read(), "a user's file")
        os.unlink(link)

        gone = os.path.join(self.scratch, "ttyUSB9")  # an adapter since unplugged
        os.symlink(gone, link)
        if self.user:
            os.lchown(link, pwd.getpwnam(self.user).pw_uid, -1)
        self.assert_replaces(link, 6, "(it replaces a dangling link to %s)\n" % gone)
        self.assertFalse(os.path.lexists(link))

        # A killed simulator's PID, taken since by another program of the user's with a terminal there.
        holder = subprocess.Popen([*(["setpriv", "--reuid=" + self.user, "--regid=nogroup", "--clear-groups"]
                                     if self.user else []), sys.executable, "-c",
                                   "import os, time\nmaster, slave = os.openpty()\nprint(slave, flush=True)\n"
                                   "time.sleep(30)"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait, 5)
        self.addCleanup(holder.kill)
        self.addCleanup(holder.stdout.close)
        taken = "/proc/%d/fd/%s" % (holder.pid, holder.stdout.readline().strip())
        os.symlink(taken, link)
        if self.user:
            os.lchown(link, pwd.getpwnam(self.user).pw_uid, -1)
        self.assert_replaces(link, 6, "(it replaces a stale link to %s)\n" % taken)


if __name__ == "__main__":
    unittest.main()
