# SPDX-License-Identifier: MIT
"""The ping exchange written with pySerial, as a host developer would write it.

Usage: pyserialPing.py DEVICE COUNT WARM_UP. After WARM_UP exchanges, makes
COUNT exchanges and prints each one's latency in nanoseconds and its result
(1, or -1 without the expected reply), then "cpu NS" for the exchanges.
"""
import sys
import time

import serial

PING = bytes([0x54, 0xFE, 0x00])
REPLY = bytes([0x55, 0xFF, 0xAA])


def exchange(port):
    port.write(PING)
    return port.read(len(REPLY)) == REPLY


def main():
    device, count, warm_up = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    port = serial.Serial(device, 9600, timeout=0.1)
    for _ in range(warm_up):
        exchange(port)
    exchanged = []
    cpu_start = time.process_time_ns()
    for _ in range(count):
        start = time.perf_counter_ns()
        ok = exchange(port)
        exchanged.append((time.perf_counter_ns() - start, 1 if ok else -1))
    cpu = time.process_time_ns() - cpu_start
    port.close()
    print("\n".join(f"{latency} {result}" for latency, result in exchanged))
    print("cpu", cpu)


main()
