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

#include "deviceCheck.h"
#include "diagnosis.h"
#include "ports.h"

namespace fs = std::filesystem;

// POSIX leaves this declaration to the program; runUdevadm hands the environment on to udevadm.
extern char** environ;

namespace {

// readRule knows our files by this exact line. If the text changes, rules written before count as
// foreign, and assign and unassign leave them alone.
constexpr const char* ruleHeader = "# Written by zarbolink assign; zarbolink unassign removes it.";
constexpr const char* defaultRulesDirectory = "/etc/udev/rules.d";

std::string comName(int number) { return "COM" + std::to_string(number); }

// For COM3 in the default folder this is /etc/udev/rules.d/99-zarbolink-COM3.rules. udev reads
// only names ending in .rules and takes them in lexical order, so the 99 puts ours after the rules
// that create the by-id links, which matchFor's SYMLINK test relies on.
std::string rulePathFor(const DeviceLayout& layout, int number) {
    return layout.rulesDirectory + "/99-zarbolink-" + comName(number) + ".rules";
}

// What a rule file of ours says: the device it was written for and the match.
struct Rule {
    // exists is set once the file opens, ours only when its first two lines have our form. device
    // and match are filled in only for a rule of ours.
    bool exists = false;
    bool ours = false;
    std::string device;
    std::string match;
};

Rule readRule(const std::string& path) {
    Rule rule;
    std::ifstream in(path);
    if (!in) return rule;
    rule.exists = true;
    std::string header, device, line;
    std::getline(in, header);
    std::getline(in, device);
    std::getline(in, line);
    // rfind with position 0 tests for the prefix alone and does not search the rest of the line.
    rule.ours = header == ruleHeader && device.rfind("# device: ", 0) == 0;
    if (rule.ours) {
        rule.device = device.substr(std::strlen("# device: "));
        // Cuts the third line back to what matchFor returned, so that a later assign can compare
        // the two. The += matters: a by-id match itself contains ", SYMLINK==", which must not end
        // the cut early.
        rule.match = line.substr(0, line.find(", SYMLINK+="));
    }
    return rule;
}

// Looks at the link itself and not at its target, so a link whose device is unplugged still
// counts.
bool isSymlink(const std::string& path) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

// True for a dangling link too, where a plain fs::exists would follow it and report nothing there.
bool standsThere(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Names from the by-id folder and /dev go into a udev rule: no quoting, no
// glob, no line break may come with them.
bool safeInRule(const std::string& text) {
    // Empty text is refused as well, since it would make a rule with an empty name.
    return !text.empty() && text.find_first_not_of(
                                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                "0123456789._:+@/-") == std::string::npos;
}

// The adapter's stable name where udev gave it one, else the kernel's name.
std::string matchFor(const std::string& device, const std::string& byId) {
    // With a by-id name the rule follows the adapter whichever ttyUSB number it gets at the next
    // plug-in. A kernel name such as ttyUSB0 belongs to whatever device receives it.
    if (!byId.empty())
        return "SUBSYSTEM==\"tty\", SYMLINK==\"serial/by-id/" + fs::path(byId).filename().string() + "\"";
    return "SUBSYSTEM==\"tty\", KERNEL==\"" + fs::path(device).lexically_relative("/dev").string() + "\"";
}

// The assigned name as udev writes it (relative to /dev); empty when the
// assigned folder is not under /dev, where udev cannot put it.
std::string udevLinkName(const DeviceLayout& layout, int number) {
    // /dev/zarbolink/COM3 gives zarbolink/COM3, while /tmp/links/COM3 gives ../tmp/links/COM3,
    // whose leading .. shows it lies outside /dev.
    const fs::path relative = fs::path(assignedPathFor(layout, number)).lexically_relative("/dev");
    return relative.empty() || *relative.begin() == ".." ? std::string() : relative.string();
}

// udev takes over only for the machine's own folders, and only where it runs.
bool udevRuns(const DeviceLayout& layout) {
    // Both folders must be the built-in ones, so a run with other folders leaves the machine's
    // udev alone. The control socket shows that the daemon is there.
    return layout.rulesDirectory == defaultRulesDirectory && layout.assignedDirectory == ZARBOLINK_ASSIGNED_DIR &&
           fs::exists("/run/udev/control");
}

// Runs udevadm from PATH without a shell and waits for it. True only when it started, ended by
// itself and returned 0.
bool runUdevadm(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "udevadm");
    // The argument array must end with a null pointer.
    arguments.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, "udevadm", nullptr, nullptr, const_cast<char* const*>(arguments.data()), environ) != 0)
        return false;
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool reloadUdev() {
    // The order counts: reload makes udev read the changed rules, trigger replays the add event
    // for terminals already plugged in, and settle waits until those events are handled, so that
    // the caller can look at the link afterwards. The first failure stops the chain.
    return runUdevadm({"control", "--reload"}) && runUdevadm({"trigger", "--action=add", "--subsystem-match=tty"}) &&
           runUdevadm({"settle"});
}

std::string shellQuoted(const std::string& word) {
    // Words of plain characters stay readable without quotes. An empty word fails this test and
    // becomes '', so it is not lost from the command.
    if (safeInRule(word)) return word;
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'.
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Writes the file whole under a temporary name, then puts it in place.
bool writeFile(const std::string& path, const std::string& text) {
    std::error_code error;
    // The error is not looked at here: without the folder, the open below fails and reports it.
    fs::create_directories(fs::path(path).parent_path(), error);
    const std::string temporary = path + ".tmp-" + std::to_string(getpid());
    // O_EXCL refuses a name that already exists, even as a link, so nothing else is written
    // through it. The temporary file lies in the target's folder because rename works only within
    // one file system.
    const int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0) return false;
    // A short write counts as a failure, so a cut-off rule is not put in place.
    const bool written = write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close stands first so that the descriptor is released on every path and a late write error
    // is noticed. The rename is reached only when the whole text was written.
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
    // symlink fails where something already stands, so only a free path can be linked directly.
    if (!standsThere(path)) return symlink(device.c_str(), path.c_str()) == 0;
    const std::string temporary = path + ".tmp-" + std::to_string(getpid());
    // The new link is made under a temporary name, and rename then swaps it over the old one.
    if (symlink(device.c_str(), temporary.c_str()) != 0) return false;
    if (rename(temporary.c_str(), path.c_str()) == 0) return true;
    unlink(temporary.c_str());
    return false;
}

// The path with all links followed, or empty when it is absent or dangling. assignPort gets device
// from here too, so comparing a result with device compares like with like.
std::string resolved(const std::string& path) {
    std::error_code error;
    const fs::path target = fs::canonical(path, error);
    return error ? std::string() : target.string();
}

// Whether device hangs on an FTDI adapter (USB vendor 0403).
bool isFtdi(const DeviceLayout& layout, const std::string& device) {
    const std::optional<UsbIdentity> usb = usbIdentityOfDevice(layout, device);
    return usb && usb->vendorId == "0403";
}

// The files at a COM number's two places that are not ours to change, in words.
std::string foreignFiles(const DeviceLayout& layout, int number, const Rule& rule) {
    // Empty means both places may be changed. A link carries no mark of its own, so it counts as
    // ours only while our rule file stands for the same number. Both assign and unassign as root
    // ask here before they touch anything.
    const std::string link = assignedPathFor(layout, number);
    if (rule.exists && !rule.ours) return rulePathFor(layout, number) + " was not written by zarbolink assign";
    if (standsThere(link) && !isSymlink(link)) return link + " is not a link";
    if (isSymlink(link) && !rule.ours) return link + " was not made by zarbolink assign";
    return {};
}

// The command that assigns for every user, to show a user without root.
std::string withSudo(const Options& options) {
    std::string command = "sudo";
    // Each word is quoted, so that the command shown can be pasted and gives the same arguments,
    // even with a space in a file name.
    for (const std::string& word : options.commandLine) command += " " + shellQuoted(word);
    return command;
}

// The system's assignment, as root: a udev rule and, where udev does not
// make it, the link itself.
int assignForEveryone(const Options& options, int number, const std::string& given, const std::string& device,
                      std::ostream& out, std::ostream& err) {
    const DeviceLayout& layout = options.layout;
    const std::string com = comName(number);
    // The checks down to the --force test all come before the first write, so a refusal leaves the
    // system as it was.
    const Rule rule = readRule(rulePathFor(layout, number));
    if (const std::string foreign = foreignFiles(layout, number, rule); !foreign.empty()) {
        err << "zarbolink: " << foreign << "; left alone\n";
        return failed;
    }
    const std::string byId = byIdNameOf(layout, device);
    const std::string match = matchFor(device, byId);
    const std::string link = assignedPathFor(layout, number);
    // The file name goes into the match and the whole device path into the rule's comment line,
    // where a line break would begin a line that udev reads as a rule.
    if (!safeInRule(fs::path(byId.empty() ? device : byId).filename().string()) || !safeInRule(device)) {
        err << "zarbolink: the name of " << device << " cannot go into a udev rule\n";
        return failed;
    }
    // The matches are compared, not the device paths. An adapter that moved from ttyUSB0 to
    // ttyUSB1 keeps its by-id match and needs no --force; with kernel names the same move counts
    // as another device.
    if (rule.ours && rule.match != match && !options.force) {
        err << "zarbolink: " << com << " is already assigned to " << rule.device << " (" << rule.match
            << "); --force assigns it to " << given << " instead\n";
        return failed;
    }

    const std::string udevName = udevLinkName(layout, number);
    // ModemManager would probe the port with AT commands at every plug-in.
    std::string text = std::string(ruleHeader) + "\n# device: " + device + "\n" + match;
    // readRule depends on this layout: header, device line, then the match with ", SYMLINK+="
    // right behind it. Where the assigned folder is outside /dev, the rule names zarbolink/COMd
    // under /dev instead, and the link itself is placed further down.
    text += ", SYMLINK+=\"" + (udevName.empty() ? "zarbolink/" + com : udevName) +
            "\", GROUP=\"dialout\", MODE=\"0660\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
    // An FTDI adapter holds received bytes for 16 ms by default; 1 ms suits short exchanges.
    if (isFtdi(layout, device)) text += match + ", ATTRS{idVendor}==\"0403\", ATTR{device/latency_timer}=\"1\"\n";
    // The rule must be on disk before udev is told to reload, and it is written even where no udev
    // runs.
    if (!writeFile(rulePathFor(layout, number), text)) {
        err << "zarbolink: cannot write " << rulePathFor(layout, number) << ": " << std::strerror(errno) << '\n';
        return failed;
    }
    const std::string key = byId.empty() ? "the kernel's name " + fs::path(device).filename().string()
                                         : "the adapter " + fs::path(byId).filename().string();
    const bool udev = udevRuns(layout) && !udevName.empty();
    // A successful udevadm does not prove that the rule matched, so the link is resolved and
    // compared with the device. If any of this fails, the link is made directly below.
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

// The user's own assignment, without root: a link in the user's folder to
// the adapter's stable name where it has one.
int assignForThisUser(const Options& options, int number, const std::string& given, const std::string& device,
                      std::ostream& out, std::ostream& err) {
    const DeviceLayout& layout = options.layout;
    const std::string com = comName(number);
    const std::string link = userPathFor(layout, number);
    if (link.empty()) {
        err << "zarbolink: no folder for this user's assignments: HOME is not set; `" << withSudo(options)
            << "` assigns it for every user\n";
        return failed;
    }
    const std::string byId = byIdNameOf(layout, device);
    // A link to the by-id name still leads to the adapter after a replug gives it another ttyUSB
    // number.
    const std::string target = byId.empty() ? device : byId;
    if (standsThere(link) && !isSymlink(link)) {
        err << "zarbolink: " << link << " is not a link; left alone\n";
        return failed;
    }
    std::error_code error;
    // An error here means there is no link yet, and the test for another assignment is skipped.
    const fs::path current = fs::read_symlink(link, error);
    // --force is needed only when the link differs in both text and device. A link to /dev/ttyUSB0
    // is changed to that same adapter's by-id name without it.
    if (!error && current != target && resolved(link) != device && !options.force) {
        err << "zarbolink: " << com << " is already assigned to " << current.string() << " for this user; --force "
            << "assigns it to " << given << " instead\n";
        return failed;
    }
    if (!placeLink(link, target)) {
        err << "zarbolink: cannot link " << link << " to " << target << ": " << std::strerror(errno) << '\n';
        return failed;
    }
    out << com << " is " << device << " for this user only: linked " << link << " -> " << target << "; `"
        << withSudo(options) << "` assigns it for every user\n";
    // A note about access is added to the output, but the assignment still counts as a success.
    if (const std::string access = accessInWords(device); !access.empty()) out << "zarbolink: " << access << '\n';
    return succeeded;
}

}  // namespace

int assignPort(const Options& options, int number, const std::string& given, std::ostream& out, std::ostream& err) {
    // The resolved path serves for comparing and linking, the given one for messages. A path that
    // does not resolve leaves device empty, and the check below receives both.
    const std::string device = resolved(given);
    if (const std::string problem = serialPortProblem(options.layout, given, device); !problem.empty()) {
        err << "zarbolink: " << problem << "; `zarbolink ports` lists the serial devices\n";
        return failed;
    }
    // The effective user decides, so the same command under sudo assigns for everyone.
    if (geteuid() == 0) return assignForEveryone(options, number, given, device, out, err);
    return assignForThisUser(options, number, given, device, out, err);
}

int unassignPort(const Options& options, int number, std::ostream& out, std::ostream& err) {
    const DeviceLayout& layout = options.layout;
    const std::string com = comName(number);
    if (geteuid() != 0) {
        const std::string link = userPathFor(layout, number);
        // A dangling link passes this test, so an assignment can be removed while its adapter is
        // unplugged.
        if (link.empty() || !isSymlink(link)) {
            err << "zarbolink: " << com << " is not assigned for this user\n";
            return failed;
        }
        if (unlink(link.c_str()) != 0) {
            err << "zarbolink: cannot remove " << link << ": " << std::strerror(errno) << '\n';
            return failed;
        }
        out << com << " is no longer assigned for this user (removed " << link << ")\n";
        return succeeded;
    }
    const std::string rulePath = rulePathFor(layout, number);
    const std::string link = assignedPathFor(layout, number);
    const Rule rule = readRule(rulePath);
    if (const std::string foreign = foreignFiles(layout, number, rule); !foreign.empty()) {
        err << "zarbolink: " << foreign << "; left alone\n";
        return failed;
    }
    // A link without our rule was already turned away as foreign, so at this point nothing is
    // assigned.
    if (!rule.ours) {
        err << "zarbolink: " << com << " is not assigned\n";
        return failed;
    }
    // The rule goes before the link: while udev still knows it, the next event for the adapter
    // could make the link again.
    if (unlink(rulePath.c_str()) != 0) {
        err << "zarbolink: cannot remove " << rulePath << ": " << std::strerror(errno) << '\n';
        return failed;
    }
    // The result is not needed, since the link is removed by hand if it is still there afterwards.
    if (udevRuns(layout)) reloadUdev();
    if (isSymlink(link)) unlink(link.c_str());
    out << com << " is no longer assigned (removed " << rulePath << ")\n";
    return succeeded;
}

// Lists the user's and the system's assignments separately, so one number can give two lines, and
// a dangling link is listed with a note.
int listAssignments(const DeviceLayout& layout, std::ostream& out) {
    bool any = false;
    for (int number = 1; number <= 9; ++number) {
        const std::string user = userPathFor(layout, number);
        if (!user.empty() && standsThere(user)) {
            any = true;
            const std::string target = resolved(user);
            out << comName(number) << "  " << user << " -> "
                << (target.empty() ? "(nothing: the device is absent)" : target) << "  [for this user]\n";
        }
        const Rule rule = readRule(rulePathFor(layout, number));
        const std::string link = assignedPathFor(layout, number);
        // A number is skipped only when it has neither our rule nor anything at the assigned path.
        // A rule whose link is missing is still shown, with the device recorded when it was
        // written.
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
