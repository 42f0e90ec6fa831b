#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Names every case that skipped, with its reason, one a line as "LABEL: TEST: CASE: REASON", so that
scripts/test's summary shows each skip.
  scripts/lib/skipped.py LABEL RESULTS.xml     ctest's JUnit results (--output-junit)
  scripts/lib/skipped.py LABEL OUTPUT TEST     the output of one suite run by hand
A test that ctest skipped counts, and so does each case skipped inside a suite: unittest's run with
-v, GoogleTest's. Where a suite's own count of skips exceeds the cases named, the rest are named as
unnamed, so that no skip goes unseen."""

import re
import sys
import xml.etree.ElementTree as ElementTree

# unittest -v: "test_x (module.Class.test_x) ... skipped 'why'", a subtest's indented and with its
# parameters after the name; a case with a
# docstring puts its first line, and the verdict, on a line of its own after the name.
UNITTEST_SKIP = re.compile(r"^(.*?) ?\.\.\. skipped (['\"])(.*)\2$")
UNITTEST_NAME = re.compile(r"^\w+ \([\w.]+\)")
UNITTEST_COUNT = re.compile(r"^(?:OK|FAILED) \(.*\bskipped=(\d+)")
# GoogleTest: the message follows "file:line: Skipped"; "[  SKIPPED ] Suite.Case (N ms)" ends the case.
GTEST_START = re.compile(r"^\[ RUN      \] (\S+)")
GTEST_SKIP = re.compile(r"^\[  SKIPPED \] (\S+) \(\d+ ms\)$")
GTEST_COUNT = re.compile(r"^\[  SKIPPED \] (\d+) tests?, listed below:$")


def skips_in_output(output):
    """The cases that output, a suite's, says it skipped: (case, reason) pairs in order."""
    found, lines = [], output.splitlines()
    said_unittest = said_gtest = 0
    message = None  # the lines of the running GoogleTest case's skip message
    for number, line in enumerate(lines):
        if match := UNITTEST_SKIP.match(line):
            name = match.group(1).strip()  # a subtest's line is indented
            if not UNITTEST_NAME.match(name) and number > 0:
                name = lines[number - 1].strip()
            found.append((name, match.group(3)))
        elif match := UNITTEST_COUNT.match(line):
            said_unittest += int(match.group(1))
        elif GTEST_START.match(line):
            message = None
        elif line.endswith(": Skipped") and message is None:
            message = []
        elif match := GTEST_SKIP.match(line):
            found.append((match.group(1), " ".join(message or []) or "(no reason given)"))
            message = None
        elif match := GTEST_COUNT.match(line):
            said_gtest += int(match.group(1))
        elif message is not None and line.strip():
            message.append(line.strip())
    unnamed = said_unittest + said_gtest - len(found)
    if unnamed > 0:
        found.append(("%d more case%s" % (unnamed, "s" if unnamed > 1 else ""),
                      "skipped, but unnamed in the output (a unittest run without -v?)"))
    return found


def skips_in_results(path):
    """The skips of ctest's JUnit results at path: (test, case, reason) triples in order."""
    found = []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        output = case.findtext("system-out") or ""
        skipped = case.find("skipped")
        if skipped is not None:
            said = [line.strip() for line in output.splitlines() if line.strip()]
            reason = skipped.get("message", "skipped") + (" (%s)" % said[-1] if said else "")
            found.append((case.get("name"), "the whole test", reason))
        found += [(case.get("name"), name, reason) for name, reason in skips_in_output(output)]
    return found


def main(arguments):
    if len(arguments) == 2:
        label, path = arguments
        found = skips_in_results(path)
    elif len(arguments) == 3:
        label, path, test = arguments
        with open(path, errors="replace") as output:
            found = [(test, name, reason) for name, reason in skips_in_output(output.read())]
    else:
        sys.exit(__doc__)
    for test, name, reason in found:
        print("%s: %s: %s: %s" % (label, test, name, reason))


if __name__ == "__main__":
    main(sys.argv[1:])
