# SPDX-License-Identifier: MIT
"""A first program for the Zarbo board: ping it, read the sensors, run the
motor briefly.

    python3 zarbolink_example.py [--lib LIBRARY] [--port N]

On Windows, see README.md: the folder of ZarboLink.dll must be added with
os.add_dll_directory before the package loads it.
"""

import argparse
import sys

import zarbolink


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lib", help="path of the ZarboLink library (default: the installed one)")
    parser.add_argument("--port", type=int, default=1, help="COM port number, 1 to 9")
    options = parser.parse_args()
    try:
        with zarbolink.Board(port=options.port, library=options.lib) as board:
            board.ping()
            print("board answered")
            for number in range(1, 9):
                print("sensor %d: %d" % (number, board.sensor(number)))
            board.set_motor_power(3)
            board.motor_on()
            print("motor on at power 3")
            board.motor_off()
            print("motor off")
    except zarbolink.ZarboLinkError as error:
        # The words say what went wrong and how to fix it; error.code is the number.
        sys.exit(str(error))


if __name__ == "__main__":
    main()
