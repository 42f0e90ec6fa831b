// SPDX-License-Identifier: MIT
// The bench program, in four modes:
//   zarbolink_bench [--samples=DIR] [benchmark flags]
//       the latency run: every row against one simulated board, instant,
//       paced at 9600 baud and silent; each row's latencies are appended
//       to DIR/<row>.txt, in microseconds;
//   zarbolink_bench rows
//       the names of the rows that `client` runs;
//   zarbolink_bench board DELAY_MS
//       a board at the bench device that answers DELAY_MS after each frame,
//       until SIGINT or SIGTERM;
//   zarbolink_bench client NAME COUNT WARM_UP
//       WARM_UP and then COUNT exchanges of one row on the bench device; prints
//       each exchange's latency (ns) and result, then "cpu NS" for the
//       exchanges and, when counted, "allocations N".
// Every row's client runs in a process of its own, as pySerial must, so that
// all rows meet the board in the same way.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "SimulatedBoard.h"
#include "allocationCounter.h"
#include "clients.h"

namespace {

using namespace std::chrono_literals;

// Every row runs in rounds, and the rounds of all rows are shuffled, so that
// a slow spell of the machine falls on every row alike.
constexpr int rounds = 40;
constexpr int instantExchanges = 1000;  // a round
constexpr int pacedExchanges = 15;
constexpr int silentExchanges = 1;
constexpr int warmUpExchanges = 100;
constexpr int pacedWarmUpExchanges = 5;
// 10 bits a byte (start, 8 data, stop) at 9600 baud.
constexpr double wireMicrosecondsPerByte = 10 * 1e6 / 9600;
constexpr auto pacedByte = std::chrono::microseconds(1042);
constexpr int32_t silentBoardError = -107;
const std::string pyserialRow = "pyserial_ping";
const std::string floorRow = "floor_ping";

simboard::SimulatedBoard* board = nullptr;
std::string samplesDirectory;

double threadCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

int64_t nanosecondsBetween(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
}

double percentile(const std::vector<int64_t>& sorted, double fraction) {
    const auto rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    return static_cast<double>(sorted[std::max<size_t>(rank, 1) - 1]) / 1000;
}

// What one row measured; the counters and the samples file come from it.
struct Measurement {
    std::vector<int64_t> latencies;  // nanoseconds, one per exchange
    double cpuNanoseconds = 0;
    uint64_t allocations = 0;
    int failures = 0;
};

void writeSamples(const std::string& row, const std::vector<int64_t>& latencies) {
    if (samplesDirectory.empty()) return;
    std::string file = row;
    std::replace(file.begin(), file.end(), '/', '_');
    std::ofstream out(samplesDirectory + "/" + file + ".txt", std::ios::app);
    for (const int64_t latency : latencies) out << static_cast<double>(latency) / 1000 << '\n';
}

void report(benchmark::State& state, const std::string& row, const Measurement& measured) {
    std::vector<int64_t> sorted = measured.latencies;
    std::sort(sorted.begin(), sorted.end());
    const auto exchanges = static_cast<double>(sorted.size());
    state.counters["median_us"] = percentile(sorted, 0.5);
    state.counters["p99_us"] = percentile(sorted, 0.99);
    state.counters["cpu_us"] = measured.cpuNanoseconds / exchanges / 1000;
    state.counters["allocs"] = static_cast<double>(measured.allocations) / exchanges;
    state.counters["failures"] = measured.failures;
    writeSamples(row, measured.latencies);
}

simboard::Reply healthyBoard(const simboard::Frame& frame) { return simboard::properReply(frame); }

void useBoard(simboard::Responder responder, std::chrono::microseconds perByte) {
    board->setResponder(std::move(responder));
    board->setBytePacing(perByte);
}

bool succeeded(int32_t result) { return result >= 0; }

// Runs one round of a row in a client process and reads back what it measured.
template <typename Succeeded>
void runRound(benchmark::State& state, const std::string& row, const std::string& name, int warmUp,
              Succeeded succeeded) {
    const std::string command = "/proc/" + std::to_string(getpid()) + "/exe client " + name + " " +
                                std::to_string(state.max_iterations) + " " + std::to_string(warmUp);
    FILE* output = popen(command.c_str(), "r");
    Measurement measured;
    bool allocationsCounted = false;
    char line[128];
    while (output != nullptr && fgets(line, sizeof line, output) != nullptr) {
        long long first = 0;
        long long second = 0;
        if (std::sscanf(line, "cpu %lld", &first) == 1) {
            measured.cpuNanoseconds = static_cast<double>(first);
        } else if (std::sscanf(line, "allocations %lld", &first) == 1) {
            measured.allocations = static_cast<uint64_t>(first);
            allocationsCounted = true;
        } else if (std::sscanf(line, "%lld %lld", &first, &second) == 2) {
            measured.latencies.push_back(first);
            measured.failures += !succeeded(static_cast<int32_t>(second));
        }
    }
    const bool complete = measured.latencies.size() == static_cast<size_t>(state.max_iterations);
    if (output == nullptr || pclose(output) != 0 || !complete) {
        state.SkipWithError(("the client " + name + " failed").c_str());
        return;
    }
    size_t next = 0;
    for (auto _ : state) state.SetIterationTime(static_cast<double>(measured.latencies[next++]) / 1e9);
    report(state, row, measured);
    if (!allocationsCounted) state.counters.erase("allocs");
}

void instantRow(benchmark::State& state, const std::string& name) {
    useBoard(healthyBoard, 0us);
    runRound(state, "instant/" + name, name, warmUpExchanges, succeeded);
}

void pacedRow(benchmark::State& state, const std::string& name) {
    useBoard(healthyBoard, pacedByte);
    runRound(state, "paced/" + name, name, pacedWarmUpExchanges, succeeded);
    const double wire = wireBytes(name) * wireMicrosecondsPerByte;
    state.counters["wire_bytes"] = wireBytes(name);
    state.counters["wire_us"] = wire;
    state.counters["wire_ratio"] = state.counters["median_us"] / wire;
}

// The floor's own wait ends in its own failure result; the library must give -107.
void silentRow(benchmark::State& state, const std::string& name) {
    useBoard([](const simboard::Frame&) { return simboard::silence(); }, 0us);
    const int32_t expected = name == floorRow ? floorFailure : silentBoardError;
    // One wait first: a process's first exception pays for loading the unwinder.
    runRound(state, "silent/" + name, name, 1, [=](int32_t result) { return result == expected; });
}

std::vector<std::string> rowNames() {
    std::vector<std::string> names = clientNames();
    names.push_back(pyserialRow);
    return names;
}

void registerRows() {
    auto add = [](const std::string& name, int exchanges, auto function) {
        benchmark::RegisterBenchmark(name.c_str(), function)
            ->Iterations(exchanges)
            ->Repetitions(rounds)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    };
    for (const std::string& name : rowNames()) {
        add("instant/" + name, instantExchanges, [name](benchmark::State& state) { instantRow(state, name); });
    }
    for (const std::string& name : clientNames()) {
        add("paced/" + name, pacedExchanges, [name](benchmark::State& state) { pacedRow(state, name); });
    }
    for (const std::string& name : {floorRow, std::string("zarbolink_ping")}) {
        add("silent/" + name, silentExchanges, [name](benchmark::State& state) { silentRow(state, name); });
    }
}

// Pins the calling thread (and the threads and processes it starts later)
// to one CPU.
void pinTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Where a thread lands decides whether a wake-up crosses cores, and that moves
// a round's median by half: the board and the client each keep one CPU of
// their own, the last two that the process may use.
std::unique_ptr<simboard::SimulatedBoard> pinnedBoard() {
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    }
    if (cpus.size() < 2) return std::make_unique<simboard::SimulatedBoard>();
    pinTo(cpus[cpus.size() - 1]);
    auto simulated = std::make_unique<simboard::SimulatedBoard>();
    pinTo(cpus[cpus.size() - 2]);
    return simulated;
}

int latencyRun(int argc, char** argv) {
    const std::string samplesFlag = "--samples=";
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], samplesFlag.c_str(), samplesFlag.size()) == 0) {
            samplesDirectory = argv[i] + samplesFlag.size();
        } else {
            arguments.push_back(argv[i]);
        }
    }
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = static_cast<int>(arguments.size());
    const auto simulated = pinnedBoard();
    simulated->link(BENCH_DEVICE);
    board = simulated.get();
    registerRows();
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

int listRows() {
    for (const std::string& name : rowNames()) std::cout << name << '\n';
    return 0;
}

int boardOnly(int delayMs) {
    // Blocked before the board's thread starts, so that only sigwait sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    simboard::SimulatedBoard simulated([delay = std::chrono::milliseconds(delayMs)](const simboard::Frame& f) {
        simboard::Reply reply = simboard::properReply(f);
        reply.front().delay = delay;
        return reply;
    });
    simulated.link(BENCH_DEVICE);
    std::cout << "ready" << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}

int clientOnly(const std::string& name, int exchanges, int warmUp) {
    if (name == pyserialRow) {
        const std::string count = std::to_string(exchanges);
        const std::string warmUpCount = std::to_string(warmUp);
        execl("/usr/bin/python3", "python3", BENCH_PYSERIAL_CLIENT, BENCH_DEVICE, count.c_str(), warmUpCount.c_str(),
              nullptr);
        return 127;
    }
    const auto client = makeClient(name);
    for (int i = 0; i < warmUp; ++i) client->exchange();
    std::vector<std::pair<int64_t, int32_t>> exchanged;
    exchanged.reserve(static_cast<size_t>(exchanges));
    uint64_t allocations = 0;
    const double cpuStart = threadCpuNanoseconds();
    for (int i = 0; i < exchanges; ++i) {
        allocationCounter::start();
        const auto start = std::chrono::steady_clock::now();
        const int32_t result = client->exchange();
        const auto end = std::chrono::steady_clock::now();
        allocations += allocationCounter::stop();
        exchanged.emplace_back(nanosecondsBetween(start, end), result);
    }
    const double cpu = threadCpuNanoseconds() - cpuStart;
    for (const auto& [latency, result] : exchanged) std::printf("%lld %d\n", static_cast<long long>(latency), result);
    std::printf("cpu %.0f\nallocations %llu\n", cpu, static_cast<unsigned long long>(allocations));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "rows") == 0) return listRows();
    if (argc == 3 && std::strcmp(argv[1], "board") == 0) return boardOnly(std::stoi(argv[2]));
    if (argc == 5 && std::strcmp(argv[1], "client") == 0)
        return clientOnly(argv[2], std::stoi(argv[3]), std::stoi(argv[4]));
    return latencyRun(argc, argv);
}
