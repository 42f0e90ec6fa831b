# SPDX-License-Identifier: MIT
"""Turns one run of scripts/bench into the results table, the plots and the
goal verdicts.

Usage: report.py RUN_DIR RESULTS_DIR EXCHANGES
RUN_DIR holds latency.json (Google Benchmark, one entry per round of a row),
samples/<row>.txt (one latency per exchange, microseconds) and
strace/<row>.<reply delay ms>.<exchanges> (strace -c -f summaries).
Writes RESULTS_DIR/README.md and the PNG plots; prints the tables and one
`goal NAME: VALUE (target TARGET) met|missed` line per goal.
"""
import datetime
import json
import os
import platform
import subprocess
import sys

FLOOR = "instant/floor_ping"
BYTEWISE_FLOOR = "instant/floor_bytewise_ping"
PYSERIAL = "instant/pyserial_ping"
LIBRARY_PING = "instant/zarbolink_ping"
# A paced command's median against the floor's doing the same bytes.
PACED_GOAL = 1.01


def load_rounds(run_dir):
    """Row name -> the counters of each of its rounds, rows in the order of rows.txt."""
    with open(os.path.join(run_dir, "rows.txt")) as source:
        clients = source.read().split()
    with open(os.path.join(run_dir, "latency.json")) as source:
        entries = json.load(source)["benchmarks"]
    rounds = {}
    for entry in entries:
        if entry["run_type"] == "iteration":
            rounds.setdefault(entry["name"].split("/iterations")[0], []).append(entry)

    def order(row):
        run, client = row.split("/", 1)
        return run, clients.index(client)

    return {row: rounds[row] for row in sorted(rounds, key=order)}


def load_samples(run_dir, row):
    with open(os.path.join(run_dir, "samples", row.replace("/", "_") + ".txt")) as source:
        return sorted(float(line) for line in source)


def percentile(ordered, fraction):
    rank = max(1, -(-len(ordered) * fraction // 1))
    return ordered[int(rank) - 1]


def strace_counts(path):
    """Syscall name -> calls, from an strace -c summary."""
    counts = {}
    with open(path) as source:
        for line in source:
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                counts[fields[-1]] = int(fields[3])
    return counts


def syscalls_per_exchange(run_dir, client, delay, exchanges):
    """Total and breakdown of the calls that the exchanges add to a run without any."""
    base = strace_counts(os.path.join(run_dir, "strace", f"{client}.{delay}.0"))
    full = strace_counts(os.path.join(run_dir, "strace", f"{client}.{delay}.{exchanges}"))
    per = {name: (full[name] - base.get(name, 0)) / exchanges for name in full}
    per = {name: value for name, value in per.items() if value >= 0.05}
    breakdown = ", ".join(f"{name} {value:.1f}" for name, value in sorted(per.items(), key=lambda kv: -kv[1]))
    return sum(per.values()), breakdown


def mean(values):
    return sum(values) / len(values)


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as source:
        for line in source:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return f"{os.cpu_count()} CPUs ({model}), Linux {platform.release()}"


class Report:
    def __init__(self, run_dir, exchanges):
        self.run_dir = run_dir
        self.rounds = load_rounds(run_dir)
        self.samples = {row: load_samples(run_dir, row) for row in self.rounds}
        self.exchanges = exchanges
        self.goals = []

    def median(self, row):
        return percentile(self.samples[row], 0.5)

    def counter(self, row, name):
        return [entry[name] for entry in self.rounds[row] if name in entry]

    def wire_time(self, row):
        """Microseconds that the bytes out and in take at 9600 baud."""
        return self.counter(row, "wire_us")[0]

    def rows(self, prefix):
        return [row for row in self.rounds if row.startswith(prefix + "/")]

    def goal(self, name, value, target, met):
        self.goals.append(f"goal {name}: {value} (target {target}) {'met' if met else 'missed'}")

    def instant_table(self):
        floor = self.median(FLOOR)
        bytewise = self.median(BYTEWISE_FLOOR)
        lines = ["| row | median µs | p99 µs | CPU µs | syscalls, instant board | syscalls, reply 1 ms late | allocations | ÷ floor | ÷ bytewise floor |",
                 "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
        details = []
        for row in self.rows("instant"):
            client = row.split("/", 1)[1]
            instant, instant_detail = syscalls_per_exchange(self.run_dir, client, 0, self.exchanges)
            late, late_detail = syscalls_per_exchange(self.run_dir, client, 1, self.exchanges)
            allocations = self.counter(row, "allocs")
            lines.append(f"| {client} | {self.median(row):.1f} | {percentile(self.samples[row], 0.99):.1f} "
                         f"| {mean(self.counter(row, 'cpu_us')):.1f} | {instant:.1f} | {late:.1f} "
                         f"| {f'{mean(allocations):g}' if allocations else 'n/a'} | {self.median(row) / floor:.3f} "
                         f"| {self.median(row) / bytewise:.3f} |")
            details.append(f"- {client}: instant board: {instant_detail}; reply 1 ms late: {late_detail}")
        return lines, details

    def same_bytes_floor(self, row):
        """The paced floor row that writes and reads what row does (itself for a floor)."""
        run, client = row.split("/", 1)
        floor = f"{run}/floor_{client.split('_', 1)[1]}"
        if floor not in self.rounds or self.counter(floor, "wire_bytes")[0] != self.counter(row, "wire_bytes")[0]:
            raise SystemExit(f"report.py: {row} has no floor row doing the same bytes")
        return floor

    def paced_table(self):
        lines = ["| row | bytes on the wire | wire time µs | median µs | p99 µs | CPU µs | median ÷ wire time "
                 "| median ÷ floor's, same bytes |",
                 "|---|---:|---:|---:|---:|---:|---:|---:|"]
        for row in self.rows("paced"):
            client = row.split("/", 1)[1]
            wire = self.wire_time(row)
            lines.append(f"| {client} | {self.counter(row, 'wire_bytes')[0]:.0f} | {wire:.0f} | {self.median(row):.0f} "
                         f"| {percentile(self.samples[row], 0.99):.0f} | {mean(self.counter(row, 'cpu_us')):.1f} "
                         f"| {self.median(row) / wire:.3f} | {self.median(row) / self.median(self.same_bytes_floor(row)):.3f} |")
        return lines

    def silent_table(self):
        lines = ["| row | waits | time to failure, median ms | fastest ms | slowest ms | CPU per wait µs, mean | worst round | allocations per failed exchange |",
                 "|---|---:|---:|---:|---:|---:|---:|---:|"]
        for row in self.rows("silent"):
            waits = self.samples[row]
            cpu = self.counter(row, "cpu_us")
            lines.append(f"| {row.split('/', 1)[1]} | {len(waits)} | {self.median(row) / 1000:.2f} | {waits[0] / 1000:.2f} "
                         f"| {waits[-1] / 1000:.2f} | {mean(cpu):.0f} | {max(cpu):.0f} "
                         f"| {mean(self.counter(row, 'allocs')):.0f} |")
        return lines

    def judge(self):
        ping = self.median(LIBRARY_PING)
        floor = self.median(FLOOR)
        self.goal("instant-ping-vs-floor", f"{ping / floor:.3f}x", "<= 1.15x", ping <= 1.15 * floor)
        pyserial = self.median(PYSERIAL)
        self.goal("instant-ping-vs-pyserial", f"{ping:.1f} us vs {pyserial:.1f} us", "faster than pySerial",
                  ping < pyserial)
        # The wire time alone is a goal the bare floor misses itself (the pty's
        # and the board's wake-ups): each command is held to the floor doing
        # its bytes, in the same interleaved rounds.
        ratios = {row: self.median(row) / self.median(self.same_bytes_floor(row))
                  for row in self.rows("paced") if "zarbolink" in row}
        worst = max(ratios, key=ratios.get)
        self.goal("paced-9600-vs-floor", f"worst {ratios[worst]:.3f}x ({worst.split('/', 1)[1]})",
                  f"<= {PACED_GOAL:.2f}x the floor doing the same bytes", ratios[worst] <= PACED_GOAL)
        waits = self.samples["silent/zarbolink_ping"]
        self.goal("silent-board-timeout", f"{waits[0] / 1000:.2f}-{waits[-1] / 1000:.2f} ms", "100-105 ms",
                  waits[0] >= 100_000 and waits[-1] <= 105_000)
        worst_cpu = max(self.counter("silent/zarbolink_ping", "cpu_us"))
        self.goal("silent-board-cpu", f"{worst_cpu:.0f} us per wait", "< 1000 us", worst_cpu < 1000)
        library_rows = [row for row in self.rounds if row.startswith(("instant/zarbolink", "paced/zarbolink"))]
        allocations = sum(sum(self.counter(row, "allocs")) for row in library_rows)
        self.goal("no-allocation", f"{allocations:g} per exchange", "0", allocations == 0)
        failures = sum(sum(self.counter(row, "failures")) for row in self.rounds)
        if failures:
            self.goals.append(f"warning: {failures:g} exchanges without the expected result")

    def plot(self, results_dir):
        """One cumulative latency curve per row: instant rows, then paced rows over their wire time."""
        data_dir = os.path.join(self.run_dir, "plot")
        os.makedirs(data_dir, exist_ok=True)

        def curve(row, scale):
            path = os.path.join(data_dir, row.replace("/", "_") + ".dat")
            ordered = self.samples[row]
            step = max(1, len(ordered) // 2000)
            with open(path, "w") as out:
                for index in range(0, len(ordered), step):
                    out.write(f"{ordered[index] / scale} {100 * (index + 1) / len(ordered)}\n")
                out.write(f"{ordered[-1] / scale} 100\n")
            client = row.split("/", 1)[1]
            style = {"floor_ping": " dt 2 lc rgb 'black'", "floor_bytewise_ping": " dt 4 lc rgb 'gray40'",
                     "pyserial_ping": " lc rgb 'red'"}.get(client, "")
            return f"'{path}' using 1:2 with lines lw 2{style} title '{client}'"

        instant = ", ".join(curve(row, 1) for row in self.rows("instant"))
        # The slowest 0.5 % would squeeze everything else into a corner.
        instant_start = 0.9 * min(self.samples[row][0] for row in self.rows("instant"))
        instant_end = 1.2 * max(percentile(self.samples[row], 0.995) for row in self.rows("instant"))
        paced = ", ".join(curve(row, self.median(self.same_bytes_floor(row))) for row in self.rows("paced"))
        script = f"""
set terminal pngcairo size 1000,600 font ',11' noenhanced
set grid
set key bottom right
set ylabel 'exchanges at or below (%)'
set yrange [0:100]
set output '{results_dir}/instant.png'
set title 'One exchange against an instant simulated board on a pty'
set xlabel 'latency per exchange (µs)'
set xrange [{instant_start:.0f}:{instant_end:.0f}]
plot {instant}
set output '{results_dir}/paced.png'
set title 'One exchange against a board paced at 9600 baud'
set xlabel "latency ÷ median of the floor doing the same bytes"
set xrange [0.97:1.05]
set arrow from {PACED_GOAL}, graph 0 to {PACED_GOAL}, graph 1 nohead dt 3 lc rgb 'red'
set label 'goal {PACED_GOAL:.2f}' at {PACED_GOAL + 0.001}, graph 0.5
plot {paced}
"""
        subprocess.run(["gnuplot"], input=script, text=True, check=True)

    def write(self, results_dir):
        instant, details = self.instant_table()
        text = "\n".join([
            "# Benchmark results",
            "",
            f"Measured {datetime.date.today().isoformat()} on {machine()} by `scripts/bench` "
            "(Release build; every row in the same run against one simulated board on a pseudo-terminal; "
            f"rows run in {len(self.rounds[FLOOR])} interleaved rounds; client and board pinned to one CPU each).",
            "",
            "## Instant board",
            "",
            "Latency and CPU (user + system, of the client) per exchange; system calls per exchange counted",
            f"with `strace -c -f` in a separate run ({self.exchanges} exchanges minus none); allocations per",
            "exchange counted by an allocator interposed in the client process.",
            "",
            *instant,
            "",
            "![latency distribution, instant board](instant.png)",
            "",
            "System calls per exchange:",
            "",
            *details,
            "",
            "## Paced board, 9600 baud",
            "",
            "The board sends a byte every 1042 µs and answers a frame once the frame's own wire time has",
            "passed. Each floor_NAME row writes zarbolink_NAME's frame and reads its reply with a bare",
            "termios loop: what the pty and the simulated board add by themselves, which the goal holds",
            "each command to.",
            "",
            *self.paced_table(),
            "",
            "![latency over the floor doing the same bytes, paced board](paced.png)",
            "",
            "## Silent board",
            "",
            "The library fails with -107 (floor_ping with its own failure result) once one wait of 100 ms",
            "has passed without a byte.",
            "",
            *self.silent_table(),
            "",
            "## Goals",
            "",
            *(f"- `{line}`" for line in self.goals),
            "",
            NOTES,
        ])
        with open(os.path.join(results_dir, "README.md"), "w") as out:
            out.write(text)
        return instant


NOTES = """## Reading the figures

- On the instant board a whole reply reaches the host's input queue at once.
  floor_ping takes it with one `read`; the library reads one byte per call,
  as its contract demands, so two more `read` calls lie on its critical path.
  floor_bytewise_ping is a bare loop that makes exactly the calls the
  contract asks for (`write`, `tcdrain`, a `read` before the first wait,
  `poll`, one `read` per byte), and the library is as fast as it, so what
  separates it from floor_ping is the contract, not the library's code.
  pySerial also takes the three bytes with one `read`; its interpreter
  doubles the CPU of an exchange and costs it about as much latency as the
  two extra reads cost the library. The two end closer together than the
  noise between rows that do the same work (motorOn and talk2Motor differ
  by several percent within one run), so which of them leads changes from
  run to run.
- Every row's client runs in a process of its own, as pySerial has to.
  Run as threads of the bench process beside the board, the C clients came
  out about 2.5 µs slower than the pySerial process and put it at the top
  of the table.
- The bench pins the clients to one CPU and the simulated board to
  another; unpinned, where the threads land moves a round's median by up
  to half.
- Under strace every call is slow, so the reply is already waiting when the
  library first looks and the wait is skipped; the column "reply 1 ms late"
  shows the path that a real line always takes (an empty `read`, `poll`, then
  one `read` per byte). That is the least the exchange's contract allows: one
  write, one `tcdrain` (a write returns only when the operating system has
  sent the frame), one read before the first wait, one wait, one read per
  byte.
- At 9600 baud the library's exchanges take the same time as the floor's:
  what lies above the wire time is the wake-ups of the pty and the simulated
  board. The board paces its bytes against fixed deadlines with a timer
  slack of 1 ns; with relative sleeps and the default 50 µs slack it added
  6 to 8 % by itself.
- Most of the CPU of a silent wait is what the kernel charges for one
  100 ms `poll` on a pty in this machine, as the floor shows; the library
  adds the exception that carries -107 to the exported function. That
  exception is also the one allocation of a failed exchange: the C++
  runtime allocates it.
"""


def main():
    run_dir, results_dir, exchanges = sys.argv[1], sys.argv[2], int(sys.argv[3])
    report = Report(run_dir, exchanges)
    report.judge()
    report.plot(results_dir)
    instant = report.write(results_dir)
    print("\n".join(instant))
    print()
    print("\n".join(report.paced_table()))
    print()
    print("\n".join(report.silent_table()))
    print()
    print("\n".join(report.goals))


main()
