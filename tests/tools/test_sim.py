# SPDX-License-Identifier: MIT
"""zarbo-sim itself: its log."""

import os
import select
import subprocess
import tempfile
import threading
import time
import unittest

import zarbolink
from simulator import LIBRARY, ZARBO_SIM, free_link

def stop(process):
    """Ends a simulator whatever state it is in."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=5)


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
        self.assertGreater(len(written), 1000)
        errors.seek(0)
        self.assertEqual(errors.read(), "zarbo-sim: %d log lines dropped in all: the output was full\n" % dropped)


if __name__ == "__main__":
    unittest.main()
