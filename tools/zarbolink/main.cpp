// SPDX-License-Identifier: MIT
// zarbolink: talks to a Zarbo board through the ZarboLink library, loaded at
// run time the way any host loads it.
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "diagnosis.h"
#include "help.h"
#include "library.h"
#include "options.h"
#include "platform.h"
#include "sensorModes.h"
#include "watch.h"

namespace {

// Runs one command line from parsing to exit status. Informational requests, the port list and the
// platform's own commands are handled without loading the library here. Any other command is first
// planned into a task, which checks its arguments, and only then is the library loaded, the task
// run with it and the library unloaded. Usage errors travel as exceptions to the entry point,
// while failures of the library come back as negative results and are put into words by the
// diagnosis code.
std::string portName(int port) { return "COM" + std::to_string(port); }

// Options that belong to one command are refused with any other.
void requireOptionsFit(const Options& options) {
    // There must be at least one word, which run ensures before calling this.
    const std::string& command = options.words[0];
    auto onlyWith = [&](bool given, const char* option, const char* owner) {
        if (given && command != owner) throw UsageError(std::string(option) + " belongs to " + owner);
    };
    onlyWith(!options.readMode.empty(), "--max and --min", "sensor");
    onlyWith(options.json, "--json", "ports");
    onlyWith(options.list, "--list", "assign");
    onlyWith(options.force, "--force", "assign");
    // Only folder options before the word serve can get here, as parsing stops at that word and
    // keeps the rest as serve's own arguments.
    if (command == "serve" && !options.folderOptions.empty())
        throw UsageError(options.folderOptions[0] + " does not apply to serve");
}

int reportFailure(const Options& options, int32_t result, bool firstExchange) {
    std::cerr << "zarbolink: " << failureInWords(options.layout, options.port, result, firstExchange) << '\n';
    return failed;
}

// One exchange with the board and the line that tells it went well.
struct Exchange {
    // Uses an already connected library and returns its result, where a negative value means
    // failure.
    std::function<int32_t(const ZarboLink&)> call;
    // Gets the result of call, which is not negative by then, and gives the line to print.
    std::function<std::string(int32_t)> describe;
};

// The library's functions as members of ZarboLink, in its calling convention.
using Function = int32_t (ZARBOLINK_CALL* const ZarboLink::*)();
using FunctionOfOne = int32_t (ZARBOLINK_CALL* const ZarboLink::*)(int32_t);

// Both lambdas hold copies, so the Exchange can outlive this call. The result is ignored in the
// message, because failures are sorted out before describe runs.
Exchange confirmed(Function function, std::string done) {
    return {[function](const ZarboLink& zl) { return (zl.*function)(); }, [done](int32_t) { return done; }};
}

Exchange motorExchange(const std::string& port, const std::string& action) {
    const std::pair<const char*, Function> actions[] = {
        {"on", &ZarboLink::motorOn},           {"off", &ZarboLink::motorOff},         {"reverse", &ZarboLink::motorRd},
        {"thisway", &ZarboLink::motorThisway}, {"thatway", &ZarboLink::motorThatway}, {"coast", &ZarboLink::motorCoast},
    };
    for (const auto& [name, function] : actions) {
        if (action == name) return confirmed(function, port + "motor " + action);
    }
    throw UsageError("motor takes on, off, reverse, thisway, thatway or coast");
}

Exchange sensorExchange(const Options& options, int32_t number) {
    // readMode is empty or was set from --max or --min, so the names looked up here are value, max
    // and min.
    const auto read = sensorModeNamed(options.readMode.empty() ? "value" : options.readMode)->read;
    return {[read, number](const ZarboLink& zl) { return read(zl, number); },
            [](int32_t reading) { return std::to_string(reading); }};
}

Exchange withArgument(FunctionOfOne function, int32_t argument, std::string done) {
    return {[function, argument](const ZarboLink& zl) { return (zl.*function)(argument); },
            [done](int32_t) { return done; }};
}

// Every argument is checked here, before the port is opened.
Exchange planExchange(const Options& options) {
    const std::vector<std::string>& words = options.words;
    const std::string& command = words[0];
    const std::string port = portName(options.port) + ": ";
    // Calls for exactly one argument and returns it. It has to run before words[1] is touched,
    // since a bare "led" has only words[0].
    auto argument = [&](const char* what) {
        requireArguments(words, 1, what);
        return words[1];
    };
    if (command == "ping" || command == "beep") {
        requireArguments(words, 0, "no argument");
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
    if (command == "sensor")
        return sensorExchange(options, parseNumber(argument("a sensor number"), "sensor number", 1, 8));
    if (command == "power") {
        const int32_t level = parseNumber(argument("a power level"), "power level", 0, 7);
        return withArgument(&ZarboLink::setMotorPower, level, port + "motor power " + std::to_string(level));
    }
    if (command == "talk") {
        const int32_t selection = parseNumber(argument("a motor selection byte"), "motor selection byte", 0, 255);
        return withArgument(&ZarboLink::talk2Motor, selection, port + "motor selection " + std::to_string(selection));
    }
    throw UsageError("unknown command " + command);
}

int runExchange(const ZarboLink& zl, const Options& options, const Exchange& exchange) {
    int32_t result = zl.connect(options.port);
    // connect gives 1 for an open port, and the call is made only then. Otherwise the result of
    // connect itself goes on to the failure report.
    if (result == 1) result = exchange.call(zl);
    // Closing comes before the report: the diagnosis looks for locks on the device, and a port
    // still open here would be reported as already connected in this process.
    zl.close();
    if (result < 0) return reportFailure(options, result, true);
    std::cout << exchange.describe(result) << '\n';
    return succeeded;
}

// Pings what the library itself opens for each COM number; the layout only
// names the device behind it.
int findBoard(const ZarboLink& zl, const Options& options) {
    std::vector<int> found;
    for (int number = 1; number <= 9; ++number) {
        // A port another program holds is left alone: opening it could disturb that program.
        if (const std::string holder = holderInWords(options.layout, number); !holder.empty()) {
            std::cout << holder << ": not tried\n";
            continue;
        }
        int32_t result = zl.connect(number);
        if (result == 1) result = zl.ping();
        // Closed on each round before the result is examined, so that the diagnosis and the next
        // number do not meet a port this loop still holds.
        zl.close();
        if (result == ZARBOLINK_OPEN_FAILED) {
            // Numbers that lead to no device are passed over in silence, so that a search over
            // nine ports does not print a line for each unused one. A port that exists but will
            // not open is still explained.
            if (!reachesNoDevice(options.layout, number))
                std::cout << openFailureInWords(options.layout, number) << " (-101)\n";
            continue;
        }
        std::cout << portName(number) << "  " << routeInWords(options.layout, number) << ": ";
        if (result == 1) std::cout << "board answered\n";
        else std::cout << zarbolink_strerror(result) << '\n';
        // The search goes on after a hit, so several boards can be found. The exit status is
        // success as soon as one has answered.
        if (result == 1) found.push_back(number);
    }
    if (found.empty()) {
        std::cerr << "zarbolink: no board answered\n";
        return failed;
    }
    for (int number : found) std::cout << "board found on " << portName(number) << '\n';
    return succeeded;
}

using Task = std::function<int(const ZarboLink&)>;

// Throws UsageError for bad arguments before anything is loaded. The returned task refers to
// options by reference, so options must live until the task has run; runZarbolink holds them that
// long.
Task planTask(const Options& options) {
    const std::string& command = options.words[0];
    if (command == "find") {
        requireArguments(options.words, 0, "no argument");
        return [&options](const ZarboLink& zl) { return findBoard(zl, options); };
    }
    if (command == "watch") {
        requireArguments(options.words, 0, "no argument");
        return [&options](const ZarboLink& zl) {
            long readings = 0;
            const int32_t result = watchSensors(zl, options, readings);
            // With no reading taken yet, the failure counts as one of the first exchange and gets
            // the advice about the board and the port. After a reading, the board is known to have
            // answered.
            return result < 0 ? reportFailure(options, result, readings == 0) : succeeded;
        };
    }
    const Exchange exchange = planExchange(options);
    return [&options, exchange](const ZarboLink& zl) { return runExchange(zl, options, exchange); };
}

int runWithLibrary(const Options& options, const Task& task) {
    std::string error;
    // A null pointer means that loading failed and error holds the reason. The library's functions
    // may be used only until unloadLibrary, so the task has to finish with them before it returns.
    const ZarboLink* zl = loadLibrary(options.library, error);
    if (zl == nullptr) {
        std::cerr << "zarbolink: " << error << " (choose the library with --lib FILE)\n";
        return failed;
    }
    const int status = task(*zl);
    unloadLibrary();
    return status;
}

int run(const Options& options) {
    // The order decides between options given together: --version wins over --help, and --help
    // wins over running the command, so "led --help" does not complain about a missing argument.
    if (options.version) {
        std::cout << "zarbolink " << ZARBOLINK_VERSION_STRING << '\n';
        return succeeded;
    }
    if (options.help && options.words.empty()) {
        std::cout << usageText();
        return succeeded;
    }
    if (options.words.empty()) throw UsageError("no command given");
    const std::string& command = options.words[0];
    if (options.help) {
        const std::string help = commandHelp(command);
        if (help.empty()) throw UsageError("unknown command " + command);
        std::cout << help;
        return succeeded;
    }
    requireOptionsFit(options);
    if (command == "ports") {
        requireArguments(options.words, 0, "no argument");
        return showPorts(options);
    }
    // A null pointer means that the platform has no command of its own by this name, and the word
    // goes on to planTask, which refuses unknown ones.
    if (const PlatformCommand own = platformCommand(command)) return own(options);
    // planTask is evaluated before runWithLibrary starts, so a mistyped argument is reported even
    // where no library can be loaded.
    return runWithLibrary(options, planTask(options));
}

}  // namespace

int runZarbolink(int argc, char** argv) {
    Options options;
    try {
        options = parseOptions(argc, argv);
        return run(options);
    } catch (const UsageError& error) {
        // When parseOptions throws, options was never assigned, words is empty and the whole usage
        // is shown. When run throws, the command is known and its own help follows the message, or
        // the whole usage if it has none.
        const std::string help = options.words.empty() ? std::string() : commandHelp(options.words[0]);
        std::cerr << "zarbolink: " << error.what() << '\n' << (help.empty() ? usageText() : help);
        return usageError;
    }
}
