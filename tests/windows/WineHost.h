// SPDX-License-Identifier: MIT
// Runs the Windows test host under Wine in a scratch prefix whose COM1 is a
// symlink that a simulated board keeps pointing at its pseudo-terminal.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace wine {

// One output line of the host: the step, its result ("missing" when the
// export was not found) and the milliseconds the call took inside Windows.
struct Call {
    std::string step;
    std::string result;
    double milliseconds = 0;
};

class Prefix {
public:
    // Creates the prefix (slow: seconds), maps COM1 and COM0 to boardLink and
    // COM2 to a path that does not exist, and keeps one wineserver running.
    Prefix();
    // Stops the prefix's wineserver and removes the prefix.
    ~Prefix();
    Prefix(const Prefix&) = delete;
    Prefix& operator=(const Prefix&) = delete;

    const std::string& boardLink() const { return link; }

    // Runs the host in a fresh process on `library` with the steps; at each
    // "wait" step calls atWait(number of the wait, from 0) before the host
    // goes on. A host that does not finish within a minute fails the test.
    std::vector<Call> runHost(const std::string& host, const std::string& library,
                              const std::vector<std::string>& steps, const std::function<void(int)>& atWait = {}) const;

private:
    int wineCommand(const std::vector<std::string>& arguments) const;

    std::string directory;
    std::string prefix;
    std::string link;
};

}  // namespace wine
