// zarbolink: talks to a Zarbo board through the ZarboLink library, loaded at
// run time the way any host loads it.
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "forward.h"
#include "library.h"
#include "options.h"
#include "ports.h"
#include "watch.h"

namespace {

constexpr int succeeded = 0;
constexpr int failed = 1;
constexpr int usageError = 2;

constexpr const char* usageText = R"(usage: zarbolink [-p N] [--lib FILE] [--prefix PATH] COMMAND

Commands:
  ping                 ask the board to answer
  beep                 sound the beeper
  led on|off           switch the user LED
  sensor N [--max|--min]
                       print the reading of sensor N (1 to 8), or its running
                       maximum or minimum
  motor on|off|reverse|thisway|thatway|coast
                       drive the motor
  power P              set the motor power, 0 to 7
  talk M               send the motor selection byte M
  watch [--count N] [--interval MS]
                       show all eight sensors until Ctrl-C (or N samples)
  ports                list the COM numbers that name a serial device
  find                 ping each of them and say where a board answers

Options:
  -p, --port N         COM port number, 1 to 9 (default 1)
  --lib FILE           the ZarboLink library to load (default: the installed
                       one, else the one of this build)
  --prefix PATH        where ports and find look: COMd is PATH followed by d-1
                       (default )" ZARBOLINK_DEVICE_PREFIX R"(, as the library is built)
)";

std::string portName(int port) { return "COM" + std::to_string(port); }

void requireNoArgument(const std::vector<std::string>& words) {
    if (words.size() != 1) throw UsageError(words[0] + " takes no argument");
}

int reportFailure(const std::string& where, int32_t result) {
    std::cerr << "zarbolink: " << where << ": " << zarbolink_strerror(result) << '\n';
    return failed;
}

// One exchange with the board and the line that tells it went well.
struct Exchange {
    std::function<int32_t(const ZarboLink&)> call;
    std::function<std::string(int32_t)> describe;
};

Exchange confirmed(int32_t (*const ZarboLink::*function)(), std::string done) {
    return {[function](const ZarboLink& zl) { return (zl.*function)(); }, [done](int32_t) { return done; }};
}

Exchange motorExchange(const std::string& port, const std::string& action) {
    using Function = int32_t (*const ZarboLink::*)();
    const std::pair<const char*, Function> actions[] = {
        {"on", &ZarboLink::motorOn},           {"off", &ZarboLink::motorOff},
        {"reverse", &ZarboLink::motorRd},      {"thisway", &ZarboLink::motorThisway},
        {"thatway", &ZarboLink::motorThatway}, {"coast", &ZarboLink::motorCoast},
    };
    for (const auto& [name, function] : actions) {
        if (action == name) return confirmed(function, port + "motor " + action);
    }
    throw UsageError("motor takes on, off, reverse, thisway, thatway or coast");
}

Exchange sensorExchange(const Options& options, int32_t number) {
    auto function = options.readMode == "max"   ? &ZarboLink::sensorMax
                    : options.readMode == "min" ? &ZarboLink::sensorMin
                                                : &ZarboLink::sensor;
    return {[function, number](const ZarboLink& zl) { return (zl.*function)(number); },
            [](int32_t reading) { return std::to_string(reading); }};
}

Exchange withArgument(int32_t (*const ZarboLink::*function)(int32_t), int32_t argument, std::string done) {
    return {[function, argument](const ZarboLink& zl) { return (zl.*function)(argument); },
            [done](int32_t) { return done; }};
}

Exchange planExchange(const Options& options) {
    const std::vector<std::string>& words = options.words;
    const std::string& command = words[0];
    const std::string port = portName(options.port) + ": ";
    auto argument = [&](const char* what) {
        if (words.size() != 2) throw UsageError(command + " takes " + what);
        return words[1];
    };
    if (command == "ping" || command == "beep") {
        requireNoArgument(words);
        return command == "ping" ? confirmed(&ZarboLink::ping, port + "board answered")
                                 : confirmed(&ZarboLink::beep, port + "beep");
    }
    if (command == "led") {
        const std::string state = argument("on or off");
        if (state == "on") return confirmed(&ZarboLink::ledOn, port + "LED on");
        if (state == "off") return confirmed(&ZarboLink::ledOff, port + "LED off");
        throw UsageError("led takes on or off");
    }
    if (command == "motor") return motorExchange(port, argument("an action"));
    if (command == "sensor") return sensorExchange(options, parseNumber(argument("a sensor number"), "sensor number"));
    if (command == "power") {
        const int32_t level = parseNumber(argument("a power level"), "power level");
        return withArgument(&ZarboLink::setMotorPower, level, port + "motor power " + std::to_string(level));
    }
    if (command == "talk") {
        const int32_t selection = parseNumber(argument("a motor selection byte"), "motor selection");
        return withArgument(&ZarboLink::talk2Motor, selection,
                            port + "motor selection " + std::to_string(selection & 0xFF));
    }
    throw UsageError("unknown command " + command);
}

int runExchange(const ZarboLink& zl, const Options& options, const Exchange& exchange) {
    int32_t result = zl.connect(options.port);
    if (result == 1) result = exchange.call(zl);
    zl.close();
    if (result < 0) return reportFailure(portName(options.port), result);
    std::cout << exchange.describe(result) << '\n';
    return succeeded;
}

int showPorts(const Options& options) {
    const std::vector<PortEntry> ports = listPorts(options.prefix);
    if (ports.empty()) {
        std::cerr << "zarbolink: no serial device at " << devicePathFor(options.prefix, 1) << " to "
                  << devicePathFor(options.prefix, 9) << '\n';
        return failed;
    }
    for (const PortEntry& port : ports) {
        std::cout << portName(port.number) << "  " << port.path;
        if (!port.target.empty()) std::cout << " -> " << port.target;
        if (!port.byId.empty()) std::cout << "  (" << port.byId << ')';
        std::cout << '\n';
    }
    return succeeded;
}

int findBoard(const ZarboLink& zl, const Options& options) {
    std::vector<int> found;
    for (const PortEntry& port : listPorts(options.prefix)) {
        int32_t result = zl.connect(port.number);
        if (result == 1) result = zl.ping();
        zl.close();
        std::cout << portName(port.number) << "  " << port.path << ": "
                  << (result == 1 ? "board answered" : zarbolink_strerror(result)) << '\n';
        if (result == 1) found.push_back(port.number);
    }
    if (found.empty()) {
        std::cerr << "zarbolink: no board answered\n";
        return failed;
    }
    for (int number : found) std::cout << "board found on " << portName(number) << '\n';
    return succeeded;
}

using Task = std::function<int(const ZarboLink&)>;

Task planTask(const Options& options) {
    const std::string& command = options.words[0];
    if (command == "find" || command == "watch") {
        requireNoArgument(options.words);
        if (command == "find") return [&options](const ZarboLink& zl) { return findBoard(zl, options); };
        return [&options](const ZarboLink& zl) {
            const int32_t result = watchSensors(zl, options);
            return result < 0 ? reportFailure(portName(options.port), result) : succeeded;
        };
    }
    const Exchange exchange = planExchange(options);
    return [&options, exchange](const ZarboLink& zl) { return runExchange(zl, options, exchange); };
}

int runWithLibrary(const Options& options, const Task& task) {
    std::string error;
    const ZarboLink* zl = loadLibrary(options.library, error);
    if (zl == nullptr) {
        std::cerr << "zarbolink: " << error << " (choose the library with --lib FILE)\n";
        return failed;
    }
    const int status = task(*zl);
    unloadLibrary();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "serve") return forwardToServe(argc, argv);
    try {
        const Options options = parseOptions(argc, argv);
        if (options.help) {
            std::cout << usageText;
            return succeeded;
        }
        if (options.words.empty()) throw UsageError("no command given");
        if (options.words[0] == "ports") {
            requireNoArgument(options.words);
            return showPorts(options);
        }
        return runWithLibrary(options, planTask(options));
    } catch (const UsageError& error) {
        std::cerr << "zarbolink: " << error.what() << "\n" << usageText;
        return usageError;
    }
}
