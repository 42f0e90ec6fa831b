// SPDX-License-Identifier: MIT
#include "WineHost.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>

// Runs Windows programs under Wine in a throwaway prefix and turns their output into a list of
// calls. Constructing a Prefix maps the COM ports and leaves a wineserver running, which the later
// runHost calls share until the destructor stops it. Every program is started by spawn with the
// environment from environmentFor, and exitStatus reaps it. During a run, the parent reads result
// lines from one pipe and answers each wait step through another.
extern char** environ;

namespace wine {

namespace {

constexpr auto hostTimeLimit = std::chrono::minutes(1);

// Inherited values of these names are dropped first, so that the ones added below are the only
// ones. DISPLAY is not put back, which leaves Wine without an X display.
std::vector<std::string> environmentFor(const std::string& prefix) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "WINEPREFIX" && name != "WINEDEBUG" && name != "WINEDLLOVERRIDES" && name != "DISPLAY")
            environment.push_back(entry);
    }
    environment.push_back("WINEPREFIX=" + prefix);
    environment.push_back("WINEDEBUG=-all");
    // No Mono or Gecko installers when the prefix is created.
    environment.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    return environment;
}

// The pointers lead into the given strings, which must outlive the result and stay unchanged. The
// closing null marks the end of the list for posix_spawnp.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts a program with the given standard input and output; -1 means
// /dev/null, which standard error is too unless keepErrors.
pid_t spawn(std::vector<std::string> arguments, std::vector<std::string> environment, int input, int output,
            bool keepErrors) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The descriptor made by dup2 lacks the close-on-exec flag, so the child keeps it while the
    // O_CLOEXEC original closes.
    if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!keepErrors) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, arguments[0].c_str(), &actions, nullptr, pointersTo(arguments).data(),
                                   pointersTo(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + arguments[0]);
    return pid;
}

int exitStatus(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives -1, which cannot be mistaken for an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Call parse(const std::string& line) {
    Call call;
    std::istringstream words(line);
    words >> call.step >> call.result >> call.milliseconds;
    return call;
}

}  // namespace

Prefix::Prefix() {
    char scratch[] = "/tmp/zarbolink-wine-XXXXXX";
    if (mkdtemp(scratch) == nullptr) throw std::runtime_error("mkdtemp");
    directory = scratch;
    prefix = directory + "/prefix";
    link = directory + "/com1";
    // The first command creates the prefix. The ports are read when Wine's
    // device services start, so the server is restarted once they are in the
    // registry, and then kept alive between host runs, saving its start-up.
    for (const auto& [port, path] : {std::pair{"COM1", link}, std::pair{"COM2", directory + "/no-such-device"}}) {
        // Nothing in this constructor creates the file behind COM1; the registry stores only its
        // path. COM2 leads to a name that does not exist in the new folder.
        if (wineCommand({"wine", "reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", port, "/d", path, "/f"}) != 0)
            throw std::runtime_error("cannot map the COM ports in " + prefix);
    }
    wineCommand({"wineserver", "-k"});
    // The registry takes COM1 and up; COM0 names the board too, through a
    // device link of its own, so that only the DLL's name check refuses it.
    std::filesystem::create_symlink(link, prefix + "/dosdevices/com0");
    if (wineCommand({"wineserver", "-p"}) != 0) throw std::runtime_error("cannot start the wineserver");
}

Prefix::~Prefix() {
    // The persistent server would outlive this object and go on using the prefix, so it is stopped
    // before the folder is removed.
    wineCommand({"wineserver", "-k"});
    std::filesystem::remove_all(directory);
}

int Prefix::wineCommand(const std::vector<std::string>& arguments) const {
    return exitStatus(spawn(arguments, environmentFor(prefix), -1, -1, false));
}

std::vector<Call> Prefix::runHost(const std::string& host, const std::string& library,
                                  const std::vector<std::string>& steps, const std::function<void(int)>& atWait) const {
    int input[2], output[2];
    // Without O_CLOEXEC the child would inherit the parent's ends too, and its own copy of
    // input[1] would keep its standard input from ever reaching end of file.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    // Wine maps drive Z: to the Unix root, so library must be an absolute path: /a/b.dll becomes
    // Z:/a/b.dll.
    std::vector<std::string> arguments = {"wine", host, "Z:" + library};
    arguments.insert(arguments.end(), steps.begin(), steps.end());
    // Once the child has its copies, the parent closes its own; if it kept output[1], the read
    // below would never see end of file.
    const pid_t pid = spawn(arguments, environmentFor(prefix), input[0], output[1], true);
    ::close(input[0]);
    ::close(output[1]);

    std::vector<Call> calls;
    std::string pending;
    int waits = 0;
    const auto deadline = std::chrono::steady_clock::now() + hostTimeLimit;
    for (;;) {
        // Each round waits only for what is left of one deadline: 45 seconds in, poll gets at most
        // 15. Time spent in atWait counts too.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        pollfd readable{output[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) == 0) {
            ADD_FAILURE() << "the host did not finish within " << hostTimeLimit.count() << " min; killed";
            kill(pid, SIGKILL);
            break;
        }
        char buffer[256];
        const ssize_t n = read(output[0], buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        // A read can end in mid-line, so the unfinished rest stays in pending for the next one.
        // The erase sits in the loop header so that continue also drops the handled line.
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            calls.push_back(parse(pending.substr(0, end)));
            if (calls.back().step != "wait") continue;
            // Called with 0 for the first wait and before the newline is sent, so its changes are
            // in place when the host reads on.
            if (atWait) atWait(waits);
            ++waits;
            (void)!write(input[1], "\n", 1);
        }
    }
    ::close(input[1]);
    ::close(output[0]);
    // A host killed at the time limit gives -1 and so fails here as well; the calls read until
    // then are still returned.
    const int status = exitStatus(pid);
    EXPECT_EQ(status, 0) << "host exit status";
    return calls;
}

}  // namespace wine
