# SPDX-License-Identifier: MIT
"""zarbo-sim itself: its options, its bytes on the wire and its log."""

import os
import select
import subprocess
import tempfile
import termios
import threading
import time
import tty
import unittest

import zarbolink
from simulator import LIBRARY, ZARBO_SIM, Simulator, device_path, free_link

PING = bytes([0x54, 0xFE, 0x00])
ACKNOWLEDGED = bytes([0x55, 0xFF, 0xAA])


def stop(process):
    """Ends a simulator whatever state it is in."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=5)


class RawDevice:
    """The simulator's device opened raw, as a host would, with reads that have a deadline."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd, termios.TCSANOW)

    def read(self, count, seconds):
        """Up to count bytes, as many as arrive within seconds."""
        data = b""
        deadline = time.monotonic() + seconds
        while len(data) < count:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                break
            data += os.read(self.fd, count - len(data))
        return data

    def close(self):
        os.close(self.fd)


class WireTest(unittest.TestCase):
    def raw_device(self):
        device = RawDevice(device_path(1))
        self.addCleanup(device.close)
        return device

    def test_noise_never_holds_a_header_byte(self):
        count = 20000
        simulator = Simulator("--noise", str(count))
        self.addCleanup(simulator.stop)
        device = self.raw_device()
        os.write(device.fd, PING)
        received = device.read(count + len(ACKNOWLEDGED), 20)
        self.assertEqual(len(received), count + len(ACKNOWLEDGED))
        stray, reply = received[:count], received[count:]
        self.assertEqual(reply, ACKNOWLEDGED)
        # Every other byte value turns up in that many: the bytes are stray, not a filler.
        self.assertEqual(set(stray), set(range(256)) - {0x55})
        self.assertEqual(simulator.commands_logged(), ["ping [%d stray bytes first]" % count])

    def test_unknown_commands_get_no_reply(self):
        cases = [
            (0x58, "unknown command 0x58: no answer"),  # motor action 6
            (0x5C, "unknown command 0x5C: no answer"),  # motor action 7
            (0x2B, "unknown sensor mode 0x2B: no answer"),
            (0x61, "unknown command 0x61: no answer"),  # power with low bits set
            (0x84, "unknown command 0x84: no answer"),
            (0xE0, "unknown command 0xE0: no answer"),
        ]
        simulator = Simulator()
        self.addCleanup(simulator.stop)
        device = self.raw_device()
        for command, logged in cases:
            with self.subTest(command=hex(command)):
                # The ping after it gets its reply, and nothing comes before that.
                os.write(device.fd, bytes([0x54, 0xFE, command]) + PING)
                self.assertEqual(device.read(len(ACKNOWLEDGED), 2), ACKNOWLEDGED)
                self.assertEqual(device.read(1, 0.1), b"")
                self.assertEqual(simulator.commands_logged()[-2:], [logged, "ping"])


class OptionsTest(unittest.TestCase):
    def test_bad_options_exit_2_with_the_usage(self):
        cases = [
            (["--sensor", "0=5"], "sensor number must be a number from 1 to 8"),
            (["--sensor", "9=5"], "sensor number must be a number from 1 to 8"),
            (["--sensor", "1=65536"], "sensor value must be a number from 0 to 65535"),
            (["--sensor", "1=-1"], "sensor value must be a number from 0 to 65535"),
            (["--sensor", "x=1"], "sensor number must be a number from 1 to 8"),
            (["--sensor", "5"], "--sensor takes N=VALUE"),
            (["--sensor"], "--sensor needs a value"),
            (["--seed", "-1"], "seed must be a number from 0 to 4294967295"),
            (["--seed", "4294967296"], "seed must be a number from 0 to 4294967295"),
            (["--late", "-1"], "--late must be a number from 0 to 60000"),
            (["--late", "60001"], "--late must be a number from 0 to 60000"),
            (["--noise", "-1"], "--noise must be a number from 0 to 100000"),
            (["--noise", "100001"], "--noise must be a number from 0 to 100000"),
            (["--hangup-after", "-1"], "--hangup-after must be a number from 0 to 9223372036854775807"),
            (["--baud", "49"], "--baud must be a number from 50 to 4000000"),
            (["--baud", "4000001"], "--baud must be a number from 50 to 4000000"),
            (["--baud", "96OO"], "--baud must be a number from 50 to 4000000"),
            (["--link"], "--link needs a value"),
            (["--com", "0"], "--com must be a number from 1 to 9"),
            (["--com", "10"], "--com must be a number from 1 to 9"),
            (["--com", "3", "--link", "/tmp/x"], "--com and --link cannot be used together"),
            (["--frobnicate"], "unknown option --frobnicate"),
            (["COM1"], "unknown option COM1"),
        ]
        for options, reason in cases:
            with self.subTest(options=options):
                # A simulator that takes the options runs until the timeout, which ends it.
                run = subprocess.run([ZARBO_SIM, *options], capture_output=True, text=True, timeout=5)
                self.assertEqual((run.returncode, run.stdout), (2, ""))
                first, second = run.stderr.splitlines()[:2]
                self.assertEqual(first, "zarbo-sim: " + reason)
                self.assertTrue(second.startswith("usage: zarbo-sim "), second)


class UnreadLogTest(unittest.TestCase):
    """A log that nobody reads never holds up the board."""

    def test_board_answers_while_its_output_is_full(self):
        errors = tempfile.TemporaryFile(mode="w+")
        self.addCleanup(errors.close)
        process = subprocess.Popen([ZARBO_SIM, "--link", free_link(1)], stdout=subprocess.PIPE, stderr=errors)
        self.addCleanup(stop, process)
        self.addCleanup(process.stdout.close)  # first: unblocks a simulator stuck in a write
        ready = select.select([process.stdout], [], [], 5)[0]
        self.assertTrue(ready, "zarbo-sim printed no device line")
        first = process.stdout.readline()
        self.assertTrue(first.startswith(b"board on "), first)

        # About 53 bytes of log each: four times what a pipe holds.
        calls = 5000
        with zarbolink.Board(port=1, library=LIBRARY) as board:
            for call in range(calls):
                try:
                    board.motor_on()
                except zarbolink.ZarboLinkError as error:
                    self.fail("call %d of %d: %s" % (call + 1, calls, error))

            read = bytearray()
            lock = threading.Lock()

            def drain():
                while True:
                    chunk = os.read(process.stdout.fileno(), 65536)
                    if not chunk:
                        return
                    with lock:
                        read.extend(chunk)

            reader = threading.Thread(target=drain, daemon=True)
            reader.start()
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                with lock:
                    if len(read) >= 32768:
                        break
                time.sleep(0.01)
            board.ping()
            while time.monotonic() < deadline:
                with lock:
                    if read.endswith(b"\nping\n"):
                        break
                time.sleep(0.01)
        process.terminate()
        self.assertEqual(process.wait(timeout=5), 0)
        reader.join(timeout=5)
        self.assertFalse(reader.is_alive())

        lines = read.decode().splitlines()
        self.assertEqual(lines[-1], "ping")
        note = lines[-2]
        self.assertRegex(note, r"^\([0-9]+ log lines dropped: the output was full\)$")
        dropped = int(note[1:].split()[0])
        written = lines[:-2]
        self.assertEqual(set(written), {"motor on: motor on, thisway, power 0, selection 0x00"})
        self.assertEqual(len(written) + dropped, calls)
        self.assertGreater(len(written), 0)  # a pipe's worth, however large the system makes pipes
        errors.seek(0)
        self.assertEqual(errors.read(), "zarbo-sim: %d log lines dropped in all: the output was full\n" % dropped)


if __name__ == "__main__":
    unittest.main()
