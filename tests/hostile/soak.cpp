// SPDX-License-Identifier: MIT
// Soak: many exchanges with the simulated board on a pty, through the real
// library, with faults mixed in at random. Every result must be one its
// export may return, every exchange must end within its bound, descriptors
// and memory must stay flat, and the exchange after a fault must succeed.
//
//   soak [--exchanges N] [--seed S] [--slow-per-mille P] [--progress]
//
// Silence, late and dropped replies cost a 100 ms wait each; P sets how many
// exchanges in a thousand get one of those. Exits 1 on any violation.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "SimulatedBoard.h"
#include "ZarboLinkLibrary.h"
#include "boardContract.h"
#include "bytes.h"
#include "descriptors.h"
#include "exportCall.h"
#include "scratchLink.h"

namespace {

using contract::Bytes;
using contract::Reply;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr int comPort = 8;                         // the other tests link lower numbers
constexpr auto exchangeBound = milliseconds(400);  // one byte's four waits
// A little under the library's 100 ms wait, so that rounding down to whole milliseconds does not
// count as giving up early.
constexpr auto silentWaitAtLeast = milliseconds(90);
// Inside the 100 ms wait, so a reply this slow must still succeed; lateReply is beyond it, so the
// same call must fail.
constexpr auto slowReply = milliseconds(60);
constexpr auto lateReply = milliseconds(150);
constexpr long rssGrowthAllowed = 1024 * 1024;

// The order matters: each value indexes both faultNames and the faults tally, and none must stay
// first because the totals start counting at 1.
enum class Fault {
    none,
    strayBefore,
    strayAfter,
    garbage,
    slowReply,
    silence,
    droppedTail,
    lateReply,
    hangUpBefore,
    hangUpDuring
};
// In the order of Fault. Its size also sizes the faults tally, so a new fault needs an entry here.
constexpr std::array<const char*, 10> faultNames{
    "none",    "stray bytes before", "stray bytes after", "garbage",        "slow reply",
    "silence", "dropped ack/data",   "late reply",        "hang-up before", "hang-up during"};

const char* nameOf(Fault fault) { return faultNames[static_cast<size_t>(fault)]; }

struct Options {
    long exchanges = 100000;
    unsigned seed = 1;
    int slowPerMille = 5;
    bool progress = false;
};

int descriptorCount() { return static_cast<int>(openDescriptors().size()); }

// The second field of statm is the resident size in pages, hence the multiplication. An unreadable
// file gives 0.
long residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool memoryIsMeasurable = false;  // the sanitizer's quarantine grows by design
#else
constexpr bool memoryIsMeasurable = true;
#endif

// How a result is tallied: failures by code, successes by kind.
std::string tally(const contract::Export& e, int32_t result) {
    // A sum may be negative without being an error, so it falls through to the switch and is
    // tallied as "sum".
    if (result < 0 && e.success != contract::Success::sum) return std::to_string(result);
    switch (e.success) {
        case contract::Success::reading: return "reading";
        case contract::Success::sum: return "sum";
        default: return std::to_string(result);
    }
}

// Drives the library and the simulated board in lockstep: exchange() picks an export, arguments
// and a fault, primes the board, makes the call, then judges the result against the contract and
// against what the line makes certain. Three flags carry state between exchanges: connected
// mirrors the port, while inStep and lateBytesPending record whether an old reply may still be
// queued. Faults that leave the line dirty end in reconnect(), which restores a known state.
class Soak {
public:
    explicit Soak(const Options& options) : options(options), random(options.seed) {
        mkdir(TEST_DEVICE_DIRECTORY, 0755);
        // Port numbers start at 1 and device names at 0, so port 8 opens the device whose name
        // ends in 7. The link must exist before connect is called.
        linkInScratchFolder(board, TEST_DEVICE_PREFIX + std::to_string(comPort - 1));
        connected = call("connect", comPort) == 1;
    }
    ~Soak() { call("close"); }

    int run() {
        // A tenth of the run, at most 1000 exchanges: 100000 give 1000, 500 give 50. The baseline
        // is taken after these, so one-time allocations do not count as growth.
        const long warmUp = std::min(1000L, options.exchanges / 10);
        for (long i = 0; i < options.exchanges; ++i) {
            if (i == warmUp) baseline = checkpoint();
            exchange(i);
            // About twenty reports a run, every 5000 exchanges out of 100000. The lower limit of 1
            // avoids a division by zero in runs shorter than 20.
            if (options.progress && (i + 1) % std::max(1L, options.exchanges / 20) == 0) printProgress(i + 1);
        }
        const auto end = checkpoint();
        // Must match exactly, because both checkpoints are taken with the port open; memory below
        // is given some slack instead.
        if (end.descriptors != baseline.descriptors)
            violation("descriptors went from " + std::to_string(baseline.descriptors) + " to " +
                      std::to_string(end.descriptors));
        if (memoryIsMeasurable && end.resident - baseline.resident > rssGrowthAllowed)
            violation("RSS grew by " + std::to_string((end.resident - baseline.resident) / 1024) + " KiB");
        printSummary(end);
        return violations == 0 ? 0 : 1;
    }

private:
    struct Checkpoint {
        int descriptors;
        long resident;
    };

    int32_t call(const char* name, int32_t first = 0) { return callExport(library, name, first); }

    // The port open, so that descriptor counts compare like with like.
    Checkpoint checkpoint() {
        // A randomly picked close may have left the port closed, which would make the count one
        // descriptor short.
        if (!connected) connected = call("connect", comPort) == 1;
        return {descriptorCount(), residentBytes()};
    }

    // Both ends are included. Each draw advances the one seeded generator, so adding or reordering
    // draws changes what a given seed plays.
    int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    // True for perMille values out of 1000: with 5, the draws 0 to 4 hit. 0 never hits and 1000
    // always does.
    bool chance(int perMille) { return uniform(0, 999) < perMille; }

    // While closed, a fifth of the picks go straight to connect, so that the soak does not linger
    // on a closed port. Otherwise close and connect get about one pick in a hundred each, also
    // when they are out of place, and the loop draws evenly from the remaining exports.
    const contract::Export& pickExport() {
        const auto& table = contract::exports();
        if (!connected && chance(200)) return contract::find("connect");
        if (chance(10)) return contract::find("close");
        if (chance(10)) return contract::find("connect");
        for (;;) {
            const auto& e = table[static_cast<size_t>(uniform(0, static_cast<int>(table.size()) - 1))];
            if (e.name != std::string("close") && e.name != std::string("connect")) return e;
        }
    }

    int32_t pickArgument(const contract::Export& e) {
        const std::string name = e.name;
        // One argument in twenty comes from the odd values, at or beyond the edges of the valid
        // range.
        const bool odd = chance(50);
        // Only the low byte selects the port, so 8 and 264 (8 + 256) must both connect.
        if (name == "connect") return odd ? std::array{10, -1, 0}[uniform(0, 2)] : comPort + 256 * uniform(0, 1);
        if (name.rfind("sensor", 0) == 0)
            return odd ? std::array{0, 9, -1, INT_MIN, INT_MAX}[uniform(0, 4)] : uniform(1, 8);
        if (name == "setMotorPower") return odd ? std::array{-1, 8, INT_MIN, INT_MAX}[uniform(0, 3)] : uniform(0, 7);
        // The remaining exports get any 32-bit pattern, negative numbers included.
        return static_cast<int32_t>(random());
    }

    // The slow faults are drawn first, at the rate of the option, and the quick ones hit 50 in
    // 1000 of what is left. Within each group every fault is equally likely.
    Fault pickFault() {
        if (chance(options.slowPerMille))
            return std::array{Fault::slowReply, Fault::silence, Fault::droppedTail, Fault::lateReply}[uniform(0, 3)];
        if (chance(50))
            return std::array{Fault::strayBefore, Fault::strayAfter, Fault::garbage, Fault::hangUpBefore,
                              Fault::hangUpDuring}[uniform(0, 4)];
        return Fault::none;
    }

    // Line noise that holds no 0x55, so it can never start a header.
    Bytes noise() {
        Bytes bytes(static_cast<size_t>(uniform(1, 40)));
        for (auto& byte : bytes) {
            // Draws from 255 values and shifts the upper part by one to leave a gap: 0x54 stays,
            // 0x55 becomes 0x56 and 254 becomes 255. The other values stay equally likely without
            // redrawing.
            byte = static_cast<uint8_t>(uniform(0, 254));
            if (byte >= 0x55) ++byte;
        }
        return bytes;
    }

    // Any bytes at all, headers and half-headers included, sometimes more
    // than a header search may skip.
    Bytes garbage() {
        Bytes bytes(static_cast<size_t>(uniform(1, 600)));
        for (auto& byte : bytes)
            byte = static_cast<uint8_t>(chance(300) ? std::array{0x55, 0xFF, 0xAA}[uniform(0, 2)] : uniform(0, 255));
        return bytes;
    }

    simboard::Reply answer(Reply form, uint16_t value, Fault fault) {
        // Every reply starts with this header. An acknowledgement adds 0xAA, a value adds two
        // bytes, high byte first: 0x1234 is sent as 55 FF 12 34. A header-only reply is complete
        // as it is.
        Bytes proper{0x55, 0xFF};
        if (form == Reply::acknowledged) proper.push_back(0xAA);
        if (form == Reply::value)
            proper.insert(proper.end(), {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
        switch (fault) {
            case Fault::strayBefore: return simboard::reply(noise() + proper);
            case Fault::strayAfter: return simboard::reply(proper + noise());
            case Fault::garbage: return simboard::reply(garbage() + proper);
            case Fault::slowReply: return simboard::reply(proper, slowReply);
            case Fault::silence: return simboard::silence();
            case Fault::droppedTail: return simboard::reply({0x55, 0xFF});
            case Fault::lateReply: return simboard::reply(proper, lateReply);
            case Fault::hangUpDuring: return simboard::hangUp();
            // Also reached by hangUpBefore, where exchange() hangs the board up before the call.
            default: return simboard::reply(proper);
        }
    }

    // What a board command must return, where the line makes it certain.
    bool expectedResult(const contract::Export& e, Fault fault, uint16_t value, int32_t& expected) const {
        // With an older reply still queued, the call may read that one instead, so nothing
        // definite can be expected.
        if (!inStep) return false;
        switch (fault) {
            case Fault::none:
            case Fault::strayBefore:
            case Fault::strayAfter:
            case Fault::slowReply: expected = e.reply == Reply::value ? value : 1; return true;
            // Only the bytes after the header are dropped, so a header-only command still sees its
            // whole reply and succeeds, while the others time out.
            case Fault::droppedTail: expected = e.reply == Reply::headerOnly ? 1 : -107; return true;
            case Fault::silence:
            case Fault::lateReply: expected = -107; return true;
            // Garbage may contain something that passes for a reply, and a hang-up may fail in
            // more than one way; the other checks in exchange() cover these.
            default: return false;
        }
    }

    void exchange(long index) {
        const contract::Export& e = pickExport();
        const int32_t first = e.arity > 0 ? pickArgument(e) : 0;
        const int32_t second = e.arity > 1 ? pickArgument(e) : 0;
        // Empty when these arguments should send nothing to the board; such a call gets no fault
        // and no check of received frames.
        const Bytes frame = e.frame(first);
        const bool talksToBoard = connected && !frame.empty();
        // No new fault while a late reply is outstanding, so that its effect on the next board
        // command is seen alone.
        const Fault fault = talksToBoard && !lateBytesPending ? pickFault() : Fault::none;
        const auto value = static_cast<uint16_t>(uniform(0, 65535));

        // The reply is built here, when the lambda is created, so the random generator is not used
        // from inside the responder.
        board.setResponder([reply = answer(e.reply, value, fault)](const simboard::Frame&) { return reply; });
        // After the responder is set but before the clock starts, so the call itself meets the
        // vanished device.
        if (fault == Fault::hangUpBefore) board.hangUp();
        const auto start = Clock::now();
        const int32_t result = callExport(library, e, first, second);
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);

        ++exchanges;
        ++faults[static_cast<size_t>(fault)];
        ++results[tally(e, result)];
        worst = std::max(worst, took);
        const std::string what = "#" + std::to_string(index) + " " + e.name + "(" + std::to_string(first) + ") with " +
                                 nameOf(fault) + " gave " + std::to_string(result);

        if (!contract::allowed(e, result, first, second)) violation(what + ": not an allowed result");
        if (took > exchangeBound) violation(what + ": took " + std::to_string(took.count()) + " ms");
        if ((fault == Fault::silence || fault == Fault::lateReply) && took < silentWaitAtLeast)
            violation(what + ": gave up before a full wait");

        int32_t expected = 0;
        if (e.name == std::string("connect")) {
            // An open port refuses a second connect whatever its argument. On a closed one the low
            // byte decides: 264 & 0xFF is 8 and succeeds, while -1 gives 255 and fails.
            expected = connected ? -101 : ((first & 0xFF) == comPort ? 1 : -101);
            if (result != expected) violation(what + ", expected " + std::to_string(expected));
            // A refused second connect leaves the existing connection open, so the flag must not
            // be cleared here.
            connected = connected || result == 1;
        } else if (e.name == std::string("close")) {
            connected = false;
        } else if (contract::isBoardCommand(e) && !frame.empty() && !connected) {
            // Arguments that produce no frame are left out, since they may be rejected for their
            // own sake before the port matters.
            if (result != -104) violation(what + ", expected -104 on a closed port");
        } else if (talksToBoard) {
            if (expectedResult(e, fault, value, expected) && result != expected)
                violation(what + ", expected " + std::to_string(expected));
            if (fault == Fault::none && result < 0) violation(what + ": the clean exchange after a fault failed");
            // A stale reply can end the exchange before the board has read this frame.
            if (fault != Fault::hangUpBefore && !board.waitForReceived(frame.size(), milliseconds(1000)))
                violation(what + ": the board never received the frame");
            // One frame and nothing else: a retry, a duplicate or extra bytes would show up here.
            if (fault != Fault::hangUpBefore && board.frames() != std::vector<simboard::Frame>{frame})
                violation(what + ": the board did not receive exactly the command's frame");
            if ((fault == Fault::hangUpBefore || fault == Fault::hangUpDuring) && result >= 0)
                violation(what + ": a vanished device reported success");
        }
        // Must follow the frame checks; otherwise this frame would be counted against the next
        // exchange.
        board.clearReceived();
        // Stored after the checks above, so that a violation there lists the exchanges before it
        // and not itself.
        recent[static_cast<size_t>(index % 3)] = what;

        if (fault == Fault::lateReply) {
            // The reply is still on its way. The flags stay set across calls that send nothing,
            // until the next board command meets the stale bytes.
            inStep = false;
            lateBytesPending = true;
        } else if (lateBytesPending && talksToBoard) {
            // The late reply has been taken in place of this one; start afresh.
            std::this_thread::sleep_for(lateReply);
            reconnect();
        }
        // Garbage may leave part of itself or of the reply queued.
        // The board hangs up on its own thread, possibly after the call has
        // ended; reopening before that would let the hang-up close the new device.
        if (fault == Fault::hangUpDuring && !board.waitUntilHungUp(milliseconds(2000)))
            violation(what + ": the board never hung up");
        if (fault == Fault::hangUpBefore || fault == Fault::hangUpDuring || fault == Fault::garbage) reconnect();
    }

    // The order is fixed: connect is refused while the port is open, so close comes first, and the
    // device must be back before connect. It also serves boards that never hung up, as after
    // garbage, where a new device discards what was queued.
    void reconnect() {
        if (call("close") != 0) violation("close did not return 0");
        board.reopen();
        connected = call("connect", comPort) == 1;
        if (!connected) violation("connect after the device came back failed");
        inStep = true;
        lateBytesPending = false;
    }

    void violation(const std::string& what) {
        // Further violations are still counted and still fail the run, but only the first 20 are
        // printed.
        if (++violations > 20) return;
        std::fprintf(stderr, "soak: %s\n", what.c_str());
        // Printed in slot order, not by age: during exchange 4 the slots hold #3, #1 and #2. The
        // number in each line gives the true order.
        for (const std::string& before : recent) std::fprintf(stderr, "  after %s\n", before.c_str());
    }

    void printProgress(long done) const {
        long faultCount = 0;
        for (size_t f = 1; f < faults.size(); ++f) faultCount += faults[f];
        std::printf("soak: %ld/%ld exchanges, %ld faults, worst %lld ms, %d descriptors, RSS %ld KiB\n", done,
                    options.exchanges, faultCount, static_cast<long long>(worst.count()), descriptorCount(),
                    residentBytes() / 1024);
        std::fflush(stdout);
    }

    void printSummary(const Checkpoint& end) const {
        long faultCount = 0;
        for (size_t f = 1; f < faults.size(); ++f) faultCount += faults[f];
        std::printf("soak summary (seed %u): %ld exchanges, %ld faults, worst latency %lld ms, %ld violations\n",
                    options.seed, exchanges, faultCount, static_cast<long long>(worst.count()), violations);
        std::printf("  faults:");
        for (size_t f = 1; f < faults.size(); ++f) std::printf(" %s %ld;", faultNames[f], faults[f]);
        std::printf("\n  results:");
        for (const auto& [kind, count] : results) std::printf(" %s: %ld;", kind.c_str(), count);
        std::printf("\n  descriptors %d -> %d, RSS %ld -> %ld KiB%s\n", baseline.descriptors, end.descriptors,
                    baseline.resident / 1024, end.resident / 1024,
                    memoryIsMeasurable ? "" : " (not judged under ASan)");
    }

    Options options;
    std::mt19937 random;
    simboard::SimulatedBoard board;
    // Declared after board, so it is destroyed first and the board outlives the library. The
    // destructor's close runs before either goes.
    ZarboLinkLibrary library{LIBRARY_UNDER_TEST};
    bool connected = false;
    bool inStep = true;  // no earlier reply waits in the input
    // Set together with inStep = false; it holds back new faults until a board command has met the
    // stale reply and reconnect() has cleared both.
    bool lateBytesPending = false;
    long exchanges = 0;
    long violations = 0;
    std::array<long, faultNames.size()> faults{};
    std::map<std::string, long> results;
    milliseconds worst{0};
    Checkpoint baseline{0, 0};
    std::array<std::string, 3> recent;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // A flag at the end of the line without a value reads as 0, so a final --seed means seed
        // 0.
        const char* value = i + 1 < argc ? argv[i + 1] : "0";
        if (flag == "--exchanges") options.exchanges = std::atol(value), ++i;
        else if (flag == "--seed") options.seed = static_cast<unsigned>(std::atol(value)), ++i;
        else if (flag == "--slow-per-mille") options.slowPerMille = std::atoi(value), ++i;
        else if (flag == "--progress") options.progress = true;
        else {
            std::fprintf(stderr, "usage: soak [--exchanges N] [--seed S] [--slow-per-mille P] [--progress]\n");
            // Distinct from 1, which reports violations.
            std::exit(2);
        }
    }
    return options;
}

}  // namespace

// The temporary Soak lives until run() has returned, then its destructor closes the port before
// main ends.
int main(int argc, char** argv) { return Soak(parse(argc, argv)).run(); }
