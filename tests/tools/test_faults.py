# SPDX-License-Identifier: MIT
"""Each fault mode of zarbo-sim makes the library return the code it promises."""

import time
import unittest

import zarbolink
from simulator import LIBRARY, Simulator


def outcome(call):
    """The call's error code, or 1 when it succeeded; and the seconds it took."""
    start = time.monotonic()
    try:
        call()
        result = 1
    except zarbolink.ZarboLinkError as error:
        result = error.code
    return result, time.monotonic() - start


class FaultModesTest(unittest.TestCase):
    def run_session(self, options, calls):
        with Simulator("--quiet", *options), zarbolink.Board(port=1, library=LIBRARY) as board:
            return [outcome(lambda: call(board)) for call in calls]

    def test_codes(self):
        ping = lambda b: b.ping()
        sensor = lambda b: b.sensor(1)
        motor = lambda b: b.motor_on()
        cases = [
            (["--silent"], [ping, sensor, motor], [-107, -107, -107]),
            (["--late", "20"], [ping, sensor], [1, 1]),
            (["--late", "300"], [ping], [-107]),
            # The header search skips 256 stray bytes and gives up at the 257th.
            (["--noise", "256"], [ping, sensor, motor], [1, 1, 1]),
            (["--noise", "257"], [ping], [-109]),
            (["--drop-ack"], [ping, lambda b: b.beep(), motor, sensor], [-111, -111, 1, 1]),
            (["--baud", "9600"], [ping, sensor, motor], [1, 1, 1]),
        ]
        for options, calls, codes in cases:
            with self.subTest(options=options):
                results = [code for code, _ in self.run_session(options, calls)]
                self.assertEqual(results, codes)

    def test_silent_board_fails_after_about_100_ms(self):
        [(code, seconds)] = self.run_session(["--silent"], [lambda b: b.ping()])
        self.assertEqual(code, zarbolink.NO_REPLY)
        self.assertGreater(seconds, 0.09)
        self.assertLess(seconds, 0.4)

    def test_hang_up_after_two_commands(self):
        ping = lambda b: b.ping()
        results = [code for code, _ in self.run_session(["--hangup-after", "2"], [ping] * 4)]
        self.assertEqual(results[:2], [1, 1])
        # The board vanishes as the frame arrives: the write's drain, the wait
        # or the read may be the first to see it.
        self.assertIn(results[2], (zarbolink.WRITE_FAILED, zarbolink.NO_REPLY, zarbolink.READ_FAILED))
        self.assertEqual(results[3], zarbolink.WRITE_FAILED)

    def test_paced_line_takes_wire_time(self):
        [(code, seconds)] = self.run_session(["--baud", "9600"], [lambda b: b.sensor(1)])
        self.assertEqual(code, 1)
        # Three bytes out and four back at about 1.04 ms each.
        self.assertGreater(seconds, 0.006)
        [(code, seconds)] = self.run_session(["--baud", "9600", "--noise", "300"], [lambda b: b.sensor(1)])
        self.assertEqual(code, zarbolink.NO_HEADER)
        self.assertGreater(seconds, 0.25)


if __name__ == "__main__":
    unittest.main()
