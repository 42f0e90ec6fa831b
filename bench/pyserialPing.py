"""The ping exchange written with pySerial, as a host developer would write it.

Usage: pyserialPing.py DEVICE COUNT. After a warm-up, makes COUNT exchanges and
prints each one's latency in nanoseconds, then the process CPU time they took
and the number of exchanges without the expected reply.
"""
import sys
import time

import serial

PING = bytes([0x54, 0xFE, 0x00])
REPLY = bytes([0x55, 0xFF, 0xAA])
WARM_UP = 100


def exchange(port):
    port.write(PING)
    return port.read(len(REPLY)) == REPLY


def main():
    device, count = sys.argv[1], int(sys.argv[2])
    port = serial.Serial(device, 9600, timeout=0.1)
    for _ in range(WARM_UP):
        exchange(port)
    latencies = []
    failures = 0
    cpu_start = time.process_time_ns()
    for _ in range(count):
        start = time.perf_counter_ns()
        ok = exchange(port)
        latencies.append(time.perf_counter_ns() - start)
        failures += not ok
    cpu = time.process_time_ns() - cpu_start
    port.close()
    print("\n".join(str(latency) for latency in latencies))
    print("cpu", cpu)
    print("failures", failures)


main()
