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
//   zarbolink_bench client NAME COUNT
//       a warm-up and COUNT exchanges of one row, to be counted under strace.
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

void warmUp(Client& client, int exchanges) {
    for (int i = 0; i < exchanges; ++i) client.exchange();
}

// Times each exchange of one client; `succeeded` says which results count as
// the expected outcome.
template <typename Succeeded>
Measurement measure(benchmark::State& state, Client& client, Succeeded succeeded) {
    Measurement measured;
    measured.latencies.reserve(static_cast<size_t>(state.max_iterations));
    const double cpuStart = threadCpuNanoseconds();
    for (auto _ : state) {
        allocationCounter::start();
        const auto start = std::chrono::steady_clock::now();
        const int32_t result = client.exchange();
        const auto end = std::chrono::steady_clock::now();
        measured.allocations += allocationCounter::stop();
        const int64_t latency = nanosecondsBetween(start, end);
        measured.latencies.push_back(latency);
        measured.failures += !succeeded(result);
        state.SetIterationTime(static_cast<double>(latency) / 1e9);
    }
    measured.cpuNanoseconds = threadCpuNanoseconds() - cpuStart;
    return measured;
}

simboard::Reply healthyBoard(const simboard::Frame& frame) { return simboard::properReply(frame); }

void useBoard(simboard::Responder responder, std::chrono::microseconds perByte) {
    board->setResponder(std::move(responder));
    board->setBytePacing(perByte);
}

bool succeeded(int32_t result) { return result >= 0; }

void instantRow(benchmark::State& state, const std::string& name) {
    useBoard(healthyBoard, 0us);
    const auto client = makeClient(name);
    warmUp(*client, warmUpExchanges);
    report(state, "instant/" + name, measure(state, *client, succeeded));
}

void pacedRow(benchmark::State& state, const std::string& name) {
    useBoard(healthyBoard, pacedByte);
    const auto client = makeClient(name);
    warmUp(*client, pacedWarmUpExchanges);
    const Measurement measured = measure(state, *client, succeeded);
    report(state, "paced/" + name, measured);
    const double wire = wireBytes(name) * wireMicrosecondsPerByte;
    state.counters["wire_bytes"] = wireBytes(name);
    state.counters["wire_us"] = wire;
    state.counters["wire_ratio"] = state.counters["median_us"] / wire;
}

// The floor's own wait ends in its own failure result; the library must give -107.
void silentRow(benchmark::State& state, const std::string& name) {
    useBoard([](const simboard::Frame&) { return simboard::silence(); }, 0us);
    const auto client = makeClient(name);
    const int32_t expected = name == floorRow ? floorFailure : silentBoardError;
    report(state, "silent/" + name, measure(state, *client, [=](int32_t result) { return result == expected; }));
}

// pySerial runs in its own interpreter on the same board; it measures itself.
void instantPyserialRow(benchmark::State& state) {
    useBoard(healthyBoard, 0us);
    const std::string command = std::string("/usr/bin/python3 " BENCH_PYSERIAL_CLIENT " " BENCH_DEVICE " ") +
                                std::to_string(state.max_iterations);
    FILE* output = popen(command.c_str(), "r");
    Measurement measured;
    char line[128];
    while (output != nullptr && fgets(line, sizeof line, output) != nullptr) {
        if (std::strncmp(line, "cpu ", 4) == 0) {
            measured.cpuNanoseconds = std::stod(line + 4);
        } else if (std::strncmp(line, "failures ", 9) == 0) {
            measured.failures = std::stoi(line + 9);
        } else {
            measured.latencies.push_back(std::stoll(line));
        }
    }
    const bool complete = measured.latencies.size() == static_cast<size_t>(state.max_iterations);
    if (output == nullptr || pclose(output) != 0 || !complete) {
        state.SkipWithError("the pySerial client failed");
        return;
    }
    size_t next = 0;
    for (auto _ : state) state.SetIterationTime(static_cast<double>(measured.latencies[next++]) / 1e9);
    report(state, "instant/" + pyserialRow, measured);
    state.counters.erase("allocs");  // made in another process, not counted
}

void registerRows() {
    auto add = [](const std::string& name, int exchanges, auto function) {
        benchmark::RegisterBenchmark(name.c_str(), function)
            ->Iterations(exchanges)
            ->Repetitions(rounds)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    };
    for (const std::string& name : clientNames()) {
        add("instant/" + name, instantExchanges, [name](benchmark::State& state) { instantRow(state, name); });
    }
    add("instant/" + pyserialRow, instantExchanges, instantPyserialRow);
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
    for (const std::string& name : clientNames()) std::cout << name << '\n';
    std::cout << pyserialRow << '\n';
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

int clientOnly(const std::string& name, int exchanges) {
    if (name == pyserialRow) {
        const std::string count = std::to_string(exchanges);
        execl("/usr/bin/python3", "python3", BENCH_PYSERIAL_CLIENT, BENCH_DEVICE, count.c_str(), nullptr);
        return 127;
    }
    const auto client = makeClient(name);
    warmUp(*client, warmUpExchanges);
    int failures = 0;
    for (int i = 0; i < exchanges; ++i) failures += !succeeded(client->exchange());
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "rows") == 0) return listRows();
    if (argc == 3 && std::strcmp(argv[1], "board") == 0) return boardOnly(std::stoi(argv[2]));
    if (argc == 4 && std::strcmp(argv[1], "client") == 0) return clientOnly(argv[2], std::stoi(argv[3]));
    return latencyRun(argc, argv);
}
