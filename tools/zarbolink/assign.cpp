// SPDX-License-Identifier: MIT
#include "assign.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ports.h"

namespace fs = std::filesystem;

// Gives a serial device a lasting COM number, takes it back and lists the numbers in use. An
// assignment is a udev rule file plus a link; the rule file is the record of ownership, so a link
// without one of our rules is left alone. assignPort makes its checks, writes the rule and lets
// udev make the link, or places it itself where udev does not. unassignPort removes the rule
// before the link. Both return exit codes and write the reason for a refusal to err.
extern char** environ;

namespace {

constexpr int succeeded = 0;
constexpr int failed = 1;
// readRule compares the first line with this text exactly, so changing it would make rules already
// on disk count as foreign.
constexpr const char* ruleHeader = "# Written by zarbolink assign; zarbolink unassign removes it.";
constexpr const char* defaultRulesDirectory = "/etc/udev/rules.d";

std::string comName(int number) { return "COM" + std::to_string(number); }

std::string rulePathFor(const DeviceLayout& layout, int number) {
    return layout.rulesDirectory + "/99-zarbolink-" + comName(number) + ".rules";
}

// What a rule file of ours says: the device it was written for and the match.
struct Rule {
    bool exists = false;
    bool ours = false;
    std::string device;
    std::string match;
};

// Reads back the three lines that assignPort writes. From SUBSYSTEM=="tty", KERNEL=="ttyUSB0",
// SYMLINK+=... the match is the part before the comma and SYMLINK, which a later assignment
// compares with its own. A file that cannot be opened yields exists false.
Rule readRule(const std::string& path) {
    Rule rule;
    std::ifstream in(path);
    if (!in) return rule;
    rule.exists = true;
    std::string header, device, line;
    std::getline(in, header);
    std::getline(in, device);
    std::getline(in, line);
    rule.ours = header == ruleHeader && device.rfind("# device: ", 0) == 0;
    if (rule.ours) {
        rule.device = device.substr(std::strlen("# device: "));
        rule.match = line.substr(0, line.find(", SYMLINK+="));
    }
    return rule;
}

bool isSymlink(const std::string& path) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

bool standsThere(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Names from the by-id folder and /dev go into a udev rule: no quoting, no
// glob, no line break may come with them.
bool safeInRule(const std::string& text) {
    return !text.empty() && text.find_first_not_of(
                                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                "0123456789._:+@/-") == std::string::npos;
}

// The adapter's stable name where udev gave it one, else the kernel's name.
std::string matchFor(const std::string& device, const std::string& byId) {
    // The text is compared with the one stored in the rule, so a change of spacing or order here
    // would look like a different device.
    if (!byId.empty())
        return "SUBSYSTEM==\"tty\", SYMLINK==\"serial/by-id/" + fs::path(byId).filename().string() + "\"";
    return "SUBSYSTEM==\"tty\", KERNEL==\"" + fs::path(device).lexically_relative("/dev").string() + "\"";
}

// The assigned name as udev writes it (relative to /dev); empty when the
// assigned folder is not under /dev, where udev cannot put it.
std::string udevLinkName(const DeviceLayout& layout, int number) {
    // A path /dev/zarbolink/COM3 becomes zarbolink/COM3; /tmp/COM3 becomes ../tmp/COM3 and yields
    // an empty name.
    const fs::path relative = fs::path(assignedPathFor(layout, number)).lexically_relative("/dev");
    return relative.empty() || *relative.begin() == ".." ? std::string() : relative.string();
}

// udev takes over only for the machine's own folders, and only where it runs.
bool udevRuns(const DeviceLayout& layout) {
    return layout.rulesDirectory == defaultRulesDirectory && layout.assignedDirectory == ZARBOLINK_ASSIGNED_DIR &&
           fs::exists("/run/udev/control");
}

// Reports success only if the program started, exited by itself and returned 0. The list must
// begin with the program's name and end with a null pointer, as posix_spawnp expects.
bool runUdevadm(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "udevadm");
    arguments.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, "udevadm", nullptr, nullptr, const_cast<char* const*>(arguments.data()), environ) != 0)
        return false;
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The new rules must be loaded before add events are replayed for the tty devices, and settle
// waits for those events, so the caller can look for the link right after. The first failure skips
// the rest.
bool reloadUdev() {
    return runUdevadm({"control", "--reload"}) && runUdevadm({"trigger", "--action=add", "--subsystem-match=tty"}) &&
           runUdevadm({"settle"});
}

// Whether this process may create and remove files in directory, or in the
// folder that would hold it.
bool mayChange(fs::path directory) {
    // Climbs to the nearest folder that exists, since create_directories will build the rest
    // there; a relative path that runs out means the current folder.
    std::error_code error;
    while (!directory.empty() && !fs::exists(directory, error)) directory = directory.parent_path();
    return access(directory.empty() ? "." : directory.c_str(), W_OK) == 0;
}

// Wraps the word in single quotes and writes an inner quote as '\'': it's becomes 'it'\''s'. An
// empty word fails safeInRule and becomes ''.
std::string shellQuoted(const std::string& word) {
    if (safeInRule(word)) return word;
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// True means stop: the caller returns failed, and the command to run again has already been
// printed. words must hold at least the command's name.
bool needsRoot(const Options& options, std::ostream& err) {
    if (mayChange(options.layout.rulesDirectory) && mayChange(options.layout.assignedDirectory)) return false;
    std::string command = "sudo";
    for (const std::string& word : options.commandLine) command += " " + shellQuoted(word);
    err << "zarbolink: " << options.words[0] << " writes to " << options.layout.rulesDirectory << " and "
        << options.layout.assignedDirectory << ", which needs root: run `" << command << "`\n";
    return true;
}

// Writes the file whole under a temporary name, then puts it in place.
bool writeFile(const std::string& path, const std::string& text) {
    // The temporary file lies in the same folder, so rename swaps it in as a whole, and its name
    // does not end in .rules, so udev passes over it. A failure to make the folder shows up when
    // open fails.
    std::error_code error;
    fs::create_directories(fs::path(path).parent_path(), error);
    const std::string temporary = path + ".tmp-" + std::to_string(getpid());
    const int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0) return false;
    const bool written = write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close comes first so that the descriptor is released even after a short write, and its own
    // error counts too.
    if (close(descriptor) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Links path to device; an existing link is replaced in one step, so no
// moment passes without one. The caller has made sure it is ours.
bool placeLink(const std::string& path, const std::string& device) {
    std::error_code error;
    fs::create_directories(fs::path(path).parent_path(), error);
    if (!standsThere(path)) return symlink(device.c_str(), path.c_str()) == 0;
    // symlink cannot overwrite, so the new link is made beside the old one and renamed over it.
    const std::string temporary = path + ".tmp-" + std::to_string(getpid());
    if (symlink(device.c_str(), temporary.c_str()) != 0) return false;
    if (rename(temporary.c_str(), path.c_str()) == 0) return true;
    unlink(temporary.c_str());
    return false;
}

// Follows every link to the real path, so a by-id name and /dev/ttyUSB0 compare equal; a path that
// cannot be resolved gives an empty string.
std::string resolved(const std::string& path) {
    std::error_code error;
    const fs::path target = fs::canonical(path, error);
    return error ? std::string() : target.string();
}

// What rules out a device before anything is opened: missing, or no
// character device.
std::string deviceProblem(const std::string& given, const std::string& device) {
    std::error_code error;
    if (device.empty()) return "no such device: " + given;
    if (!fs::is_character_file(device, error)) return given + " is not a serial terminal";
    return {};
}

// Refuses a character device on which the terminal calls fail.
std::string terminalProblem(const std::string& given, const std::string& device) {
    // O_NOCTTY keeps the device from becoming our controlling terminal, and O_NONBLOCK keeps open
    // from waiting for a carrier.
    const int descriptor = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return "cannot open " + given + " to check it: " + std::strerror(errno);
    const bool terminal = isatty(descriptor);
    close(descriptor);
    return terminal ? std::string() : given + " is not a serial terminal";
}

// The files at a COM number's two places that are not ours to change, in words.
std::string foreignFiles(const DeviceLayout& layout, int number, const Rule& rule) {
    const std::string link = assignedPathFor(layout, number);
    if (rule.exists && !rule.ours) return rulePathFor(layout, number) + " was not written by zarbolink assign";
    if (standsThere(link) && !isSymlink(link)) return link + " is not a link";
    // A rule of ours vouches for the link, so a link is foreign only where no such rule exists. An
    // empty result means both places may be changed.
    if (isSymlink(link) && !rule.ours) return link + " was not made by zarbolink assign";
    return {};
}

}  // namespace

// Nothing is written until every check has passed. A wrong name is reported before root is asked
// for, while the terminal check follows it, because opening the device may itself need the rights.
int assignPort(const Options& options, int number, const std::string& given, std::ostream& out, std::ostream& err) {
    const DeviceLayout& layout = options.layout;
    const std::string com = comName(number);
    const std::string device = resolved(given);
    if (const std::string problem = deviceProblem(given, device); !problem.empty()) {
        err << "zarbolink: " << problem << "; `zarbolink ports` lists the serial devices\n";
        return failed;
    }
    if (needsRoot(options, err)) return failed;
    if (const std::string problem = terminalProblem(given, device); !problem.empty()) {
        err << "zarbolink: " << problem << "; `zarbolink ports` lists the serial devices\n";
        return failed;
    }
    const Rule rule = readRule(rulePathFor(layout, number));
    if (const std::string foreign = foreignFiles(layout, number, rule); !foreign.empty()) {
        err << "zarbolink: " << foreign << "; left alone\n";
        return failed;
    }
    const std::string byId = byIdNameOf(layout, device);
    const std::string match = matchFor(device, byId);
    const std::string link = assignedPathFor(layout, number);
    // The file name of byId or of the device goes into the match, and the full device path into
    // the comment line, so both are checked.
    if (!safeInRule(fs::path(byId.empty() ? device : byId).filename().string()) || !safeInRule(device)) {
        err << "zarbolink: the name of " << device << " cannot go into a udev rule\n";
        return failed;
    }
    // The match decides, not the device path: an adapter with a by-id name that moved from ttyUSB0
    // to ttyUSB1 can be assigned again without --force.
    if (rule.ours && rule.match != match && !options.force) {
        err << "zarbolink: " << com << " is already assigned to " << rule.device << " (" << rule.match
            << "); --force assigns it to " << given << " instead\n";
        return failed;
    }

    const std::string udevName = udevLinkName(layout, number);
    std::string text = std::string(ruleHeader) + "\n# device: " + device + "\n" + match;
    text += ", SYMLINK+=\"" + (udevName.empty() ? "zarbolink/" + com : udevName) +
            "\", GROUP=\"dialout\", MODE=\"0660\"\n";
    if (!writeFile(rulePathFor(layout, number), text)) {
        err << "zarbolink: cannot write " << rulePathFor(layout, number) << ": " << std::strerror(errno) << '\n';
        return failed;
    }
    const std::string key = byId.empty() ? "the kernel's name " + fs::path(device).filename().string()
                                         : "the adapter " + fs::path(byId).filename().string();
    const bool udev = udevRuns(layout) && !udevName.empty();
    // udev's work is accepted only once the link resolves to the device; otherwise the link is
    // placed directly below.
    if (udev && reloadUdev() && resolved(link) == device) {
        out << com << " is " << device << ": udev keeps " << link << " on " << key
            << " (group dialout, mode 0660; rule " << rulePathFor(layout, number) << ")\n";
        return succeeded;
    }
    if (!placeLink(link, device)) {
        err << "zarbolink: cannot link " << link << " to " << device << ": " << std::strerror(errno) << '\n';
        return failed;
    }
    out << com << " is " << device << ": linked " << link << " -> " << device << " directly, since "
        << (udev ? "udev did not make it" : "no udev runs here") << "; "
        << "the link will not survive a replug or a restart (the rule " << rulePathFor(layout, number)
        << " makes it where udev runs, keyed on " << key << ")\n";
    return succeeded;
}

int unassignPort(const Options& options, int number, std::ostream& out, std::ostream& err) {
    const DeviceLayout& layout = options.layout;
    const std::string com = comName(number);
    const std::string rulePath = rulePathFor(layout, number);
    const std::string link = assignedPathFor(layout, number);
    const Rule rule = readRule(rulePath);
    if (const std::string foreign = foreignFiles(layout, number, rule); !foreign.empty()) {
        err << "zarbolink: " << foreign << "; left alone\n";
        return failed;
    }
    if (!rule.ours) {
        err << "zarbolink: " << com << " is not assigned\n";
        return failed;
    }
    if (needsRoot(options, err)) return failed;
    // The rule goes first: if that fails, link and record still match.
    if (unlink(rulePath.c_str()) != 0) {
        err << "zarbolink: cannot remove " << rulePath << ": " << std::strerror(errno) << '\n';
        return failed;
    }
    if (udevRuns(layout)) reloadUdev();
    if (isSymlink(link)) unlink(link.c_str());
    out << com << " is no longer assigned (removed " << rulePath << ")\n";
    return succeeded;
}

int listAssignments(const DeviceLayout& layout, std::ostream& out) {
    bool any = false;
    for (int number = 1; number <= 9; ++number) {
        const Rule rule = readRule(rulePathFor(layout, number));
        const std::string link = assignedPathFor(layout, number);
        // Either trace is enough to be listed: a rule whose device is unplugged, or a link with no
        // rule of ours.
        if (!rule.ours && !standsThere(link)) continue;
        any = true;
        out << comName(number) << "  ";
        if (standsThere(link)) {
            const std::string target = resolved(link);
            out << link << " -> " << (target.empty() ? "(nothing: the device is absent)" : target);
        } else {
            out << rule.device << " (absent: not plugged in?)";
        }
        if (rule.ours) out << "  [" << rule.match << "]";
        else out << "  [not made by zarbolink assign]";
        out << '\n';
    }
    if (!any) out << "no COM number is assigned (in " << layout.assignedDirectory << ")\n";
    return succeeded;
}
