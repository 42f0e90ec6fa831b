// SPDX-License-Identifier: MIT
// zarbo-sim: a simulated Zarbo board on a pseudo-terminal, for trying hosts
// without hardware. Runs until Ctrl-C or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "SimulatedBoard.h"
#include "boardState.h"
#include "faults.h"
#include "log.h"
#include "sensors.h"
#include "userLink.h"

namespace {

// Runs a simulated board from command-line settings until a stop signal arrives. The words are
// parsed into one Settings value; run then builds sensors, state, faults and log, and joins them
// in a callback the board is given: state answers a frame, faults alter that answer, and the log
// gets the result. The main thread then only waits for the signal, and leaving run destroys the
// board before the objects its callback uses. Bad options and failures travel as exceptions to
// main, which turns them into exit codes.
constexpr const char* usageText = R"(usage: zarbo-sim [--com N | --link PATH] [--quiet] [--seed N] [--sensor N=VALUE]...
                 [--silent] [--late MS] [--noise N] [--drop-ack] [--hangup-after N]
                 [--baud RATE] [--version]

Prints the path of the board's serial device, then one line per command.
  --com N            make COMN (1 to 9) reach the board for this user: a link
                     ${XDG_CONFIG_HOME:-~/.config}/zarbolink/COMN, removed at exit
  --link PATH        also make PATH a symlink to the device (e.g. a port
                     prefix followed by 4, which the library calls COM5)
  --quiet            log no commands
  --seed N           seed of the sensor waves and stray bytes (default 1)
  --sensor N=VALUE   hold sensor N (1 to 8) at VALUE (0 to 65535)
Faults:
  --silent           answer nothing
  --late MS          answer every command MS milliseconds late
  --noise N          send N stray bytes (never 0x55) before each reply
  --drop-ack         send 11 other bytes where the acknowledge 0xAA belongs
  --hangup-after N   answer N commands, then vanish as an unplugged board
  --baud RATE        pace bytes as a serial line at RATE baud would
)";

// A type of its own lets main answer a bad command line with the usage text and status 2, apart
// from failures while running.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Zero in com or baud and an empty link mean the option was not given.
struct Settings {
    int com = 0;
    std::string link;
    bool quiet = false;
    uint32_t seed = 1;
    std::vector<std::pair<int, uint16_t>> heldSensors;
    FaultSettings faults;
    long baud = 0;
    bool help = false;
    bool version = false;
};

// The whole word must be a decimal number: from_chars stops at the x of 0x10, so end falls short
// and the word is refused. An empty word or one too large for long sets error instead.
long number(const std::string& text, long low, long high, const std::string& what) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw UsageError(what + " must be a number from " + std::to_string(low) + " to " + std::to_string(high));
    return value;
}

// Splits at the first equals sign, so 3=500 gives sensor 3 the reading 500, while 3=5=0 leaves 5=0
// for number to refuse.
std::pair<int, uint16_t> heldSensor(const std::string& text) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos) throw UsageError("--sensor takes N=VALUE");
    return {static_cast<int>(number(text.substr(0, equals), 1, 8, "sensor number")),
            static_cast<uint16_t>(number(text.substr(equals + 1), 0, 65535, "sensor value"))};
}

// A repeated option overwrites the earlier value, except --sensor, whose entries pile up and are
// applied in order, so the last hold on a sensor wins.
Settings parse(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Steps i past the value, so the loop does not take it for an option. Whatever word
        // follows is used: after --late, -5 reaches number and fails its range.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(option + " needs a value");
            return argv[++i];
        };
        if (option == "--com") settings.com = static_cast<int>(number(value(), 1, 9, "--com"));
        else if (option == "--link") settings.link = value();
        else if (option == "--quiet") settings.quiet = true;
        else if (option == "--seed") settings.seed = static_cast<uint32_t>(number(value(), 0, UINT32_MAX, "seed"));
        else if (option == "--sensor") settings.heldSensors.push_back(heldSensor(value()));
        else if (option == "--silent") settings.faults.silent = true;
        else if (option == "--late")
            settings.faults.late = std::chrono::milliseconds(number(value(), 0, 60000, "--late"));
        else if (option == "--noise") settings.faults.noise = static_cast<int>(number(value(), 0, 100000, "--noise"));
        else if (option == "--drop-ack") settings.faults.dropAcknowledge = true;
        else if (option == "--hangup-after")
            settings.faults.hangUpAfter = number(value(), 0, LONG_MAX, "--hangup-after");
        else if (option == "--baud") settings.baud = number(value(), 50, 4000000, "--baud");
        else if (option == "-h" || option == "--help") settings.help = true;
        else if (option == "--version") settings.version = true;
        else throw UsageError("unknown option " + option);
    }
    if (settings.com != 0 && !settings.link.empty()) throw UsageError("--com and --link cannot be used together");
    return settings;
}

// Needs the signals blocked beforehand; otherwise SIGINT's default action would end the process
// without running destructors.
int waitForStopSignal(const sigset_t& stopSignals) {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    return signal;
}

int run(const Settings& settings) {
    // Blocked before the board's thread starts, so that it inherits the mask
    // and the signal reaches sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A reader that closes the output pipe then makes write fail, which the log counts as a
    // dropped line, instead of killing the simulator.
    signal(SIGPIPE, SIG_IGN);

    Sensors sensors(settings.seed);
    for (const auto& [number, reading] : settings.heldSensors) sensors.hold(number, reading);
    BoardState state(sensors);
    Faults faults(settings.faults, settings.seed);
    const bool quiet = settings.quiet;
    Log log(STDOUT_FILENO);
    // The links name the board's own descriptor of its terminal, so that a
    // link left by a killed simulator leads nowhere, not into a terminal that
    // another program opens later under the same number. The user's name is
    // freed before the board takes a pseudo-terminal, which may be the very
    // one that an older simulator's dangling link to /dev/pts names.
    const std::string userPath = settings.com != 0 ? userComPath(settings.com) : "";
    const std::string replaced = settings.com != 0 ? freeUserComPath(userPath, settings.com) : "";
    // The callback holds references to state, faults, quiet and log, so these must stay declared
    // before board. State changes first: a silent board still counts beeps and tracks its motor.
    // The log line is written last because apply adds its notes to it.
    simboard::SimulatedBoard board([&](const simboard::Frame& frame) {
        BoardState::Answer answer = state.answer(frame);
        simboard::Reply reply = faults.apply(std::move(answer.reply), answer.log);
        if (!quiet) log.line(answer.log);
        return reply;
    });
    // Ten bit times per byte, in whole microseconds: 9600 baud gives 1041.
    if (settings.baud > 0) board.setBytePacing(std::chrono::microseconds(10'000'000 / settings.baud));
    std::string where = "board on " + board.slavePath();
    if (settings.com != 0) {
        board.link(userPath, simboard::LinkName::holder);
        where += ", linked as " + userPath + ": use COM" + std::to_string(settings.com);
        if (!replaced.empty()) where += "\n(it replaces " + replaced + ")";
    } else if (!settings.link.empty()) {
        board.link(settings.link, simboard::LinkName::holder);
        where += ", linked as " + settings.link;
    }
    // Printed even with --quiet, which holds back only the lines for commands.
    log.line(where);
    waitForStopSignal(stopSignals);
    // Goes to standard error, since standard output is the stream that was full.
    if (const long dropped = log.droppedInAll(); dropped > 0)
        Log(STDERR_FILENO)
            .line("zarbo-sim: " + std::to_string(dropped) + " log lines dropped in all: the output was full");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Settings settings = parse(argc, argv);
        if (settings.help) {
            std::printf("%s", usageText);
            return 0;
        }
        if (settings.version) {
            std::printf("zarbo-sim %s\n", ZARBOLINK_VERSION_STRING);
            return 0;
        }
        return run(settings);
    } catch (const UsageError& error) {
        // UsageError derives from std::exception, so its handler has to come first.
        std::fprintf(stderr, "zarbo-sim: %s\n%s", error.what(), usageText);
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zarbo-sim: %s\n", error.what());
        return 1;
    }
}
