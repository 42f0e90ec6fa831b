"""The Python package against zarbo-sim."""

import os
import subprocess
import unittest

import zarbolink
from simulator import LIBRARY, Simulator


def board(port=1):
    return zarbolink.Board(port=port, library=LIBRARY)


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
            (lambda b: b.talk_to_motor(0x103), "talk2Motor: motor selection 0x03"),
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

    def test_range_errors_carry_code_and_words(self):
        cases = [
            (lambda b: b.sensor(0), zarbolink.SENSOR_OUT_OF_RANGE, "sensor number must be 1 to 8 (-210)"),
            (lambda b: b.sensor_min(9), zarbolink.SENSOR_OUT_OF_RANGE, "sensor number must be 1 to 8 (-210)"),
            (lambda b: b.set_motor_power(8), zarbolink.POWER_OUT_OF_RANGE, "motor power must be 0 to 7 (-115)"),
        ]
        with board() as b:
            for call, code, words in cases:
                with self.assertRaises(zarbolink.ZarboLinkError) as raised:
                    call(b)
                self.assertEqual(raised.exception.code, code)
                self.assertEqual(str(raised.exception), words)
            b.ping()  # still usable after each failure

    def test_second_board_is_refused_until_the_first_closes(self):
        first = board()
        with self.assertRaisesRegex(zarbolink.BoardInUseError, "already open on COM1.*one connection per process"):
            board()
        first.close()
        with board() as second:
            second.ping()
        with self.assertRaises(zarbolink.ZarboLinkError) as raised:
            first.ping()
        self.assertEqual(raised.exception.code, zarbolink.WRITE_FAILED)


class FailureWordsTest(unittest.TestCase):
    def test_silent_board(self):
        with Simulator("--silent"), board() as b:
            with self.assertRaises(zarbolink.ZarboLinkError) as raised:
                b.ping()
        self.assertEqual(raised.exception.code, zarbolink.NO_REPLY)
        self.assertEqual(str(raised.exception), "no reply from the board within 100 ms (-107)")

    def test_port_that_does_not_exist(self):
        with self.assertRaises(zarbolink.ZarboLinkError) as raised:
            board(port=7)
        self.assertEqual(raised.exception.code, zarbolink.OPEN_FAILED)
        self.assertEqual(str(raised.exception), "could not open the serial port (-101)")
        with Simulator(port=7):
            with board(port=7) as b:  # the failed attempt held nothing
                b.ping()

    def test_words_and_names_match_the_c_header(self):
        table = subprocess.run([os.environ["ERROR_WORDS_PROGRAM"]], check=True, capture_output=True, text=True)
        rows = [line.split("\t") for line in table.stdout.splitlines()]
        self.assertEqual(len(rows), 13)
        for name, code, words in rows:
            self.assertEqual(getattr(zarbolink, name[len("ZARBOLINK_"):]), int(code), name)
            self.assertEqual(zarbolink.strerror(int(code)), words)
            self.assertEqual(zarbolink.strerror(-int(code)), words)


if __name__ == "__main__":
    unittest.main()
