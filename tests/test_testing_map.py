# SPDX-License-Identifier: MIT
"""docs/testing.md's table of suites names every test that ctest runs: the
ones this build registers (ctest -N) and, for the suites that other builds
add (Windows, web), every zarbolink_add_test of the source tree."""

import fnmatch
import os
import re
import subprocess
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
CTEST = os.environ["CTEST_COMMAND"]
BUILD = os.environ["ZARBOLINK_BUILD_DIR"]


def suite_table():
    """The names in the first column of the table of suites, some with * for any part."""
    with open(os.path.join(ROOT, "docs", "testing.md"), encoding="utf-8") as page:
        text = page.read()
    section = text.split("\n## The suites", 1)[1].split("\n## ", 1)[0]
    names = []
    for row in section.splitlines():
        if row.startswith("| `"):
            names += re.findall(r"`([^`]+)`", row.split("|")[1])
    return names


def registered():
    """The tests that `ctest -N` lists for this build."""
    listing = subprocess.run([CTEST, "-N", "--test-dir", BUILD], capture_output=True, text=True, timeout=60,
                             check=True).stdout
    return re.findall(r"^\s*Test\s+#\d+: (\S+)$", listing, re.MULTILINE)


def own_project(folder):
    """Whether `folder` holds a CMake project of its own (a fixture some test
    builds), whose tests are not this build's."""
    lists = os.path.join(folder, "CMakeLists.txt")
    if folder == ROOT or not os.path.exists(lists):
        return False
    with open(lists, encoding="utf-8") as text:
        return re.search(r"^project\(", text.read(), re.MULTILINE) is not None


def added_in_source():
    """The names of every zarbolink_add_test(NAME ...) in the source tree, a variable's part as *."""
    names = []
    for folder, subfolders, files in os.walk(ROOT):
        if own_project(folder):
            subfolders[:] = []
            continue
        subfolders[:] = [name for name in subfolders
                         if not name.startswith((".", "build")) and name not in ("node_modules", "dist")]
        for file in files:
            if file == "CMakeLists.txt" or file.endswith(".cmake"):
                with open(os.path.join(folder, file), encoding="utf-8") as lists:
                    for name in re.findall(r"^\s*(?:zarbolink_)?add_test\(NAME (\S+)", lists.read(), re.MULTILINE):
                        names.append(re.sub(r"\$\{[^}]*\}|\$<[^>]*>", "*", name))
    return names


class TestingMapTest(unittest.TestCase):
    def test_every_registered_test_is_in_the_table(self):
        table = suite_table()
        missing = [name for name in registered() if not any(fnmatch.fnmatchcase(name, entry) for entry in table)]
        self.assertEqual(missing, [], "docs/testing.md's table of suites lacks them")

    def test_every_test_the_source_adds_is_in_the_table(self):
        table = suite_table()
        # A name made with a variable is in the table when one entry fits it.
        missing = [name for name in added_in_source() if name != "test_isolation" and not any(
            fnmatch.fnmatchcase(entry, name) or fnmatch.fnmatchcase(name, entry) for entry in table)]
        self.assertEqual(missing, [], "docs/testing.md's table of suites lacks them")


if __name__ == "__main__":
    unittest.main()
