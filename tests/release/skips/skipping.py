# SPDX-License-Identifier: MIT
"""Cases that pass and skip, as a suite of the project's does."""

import unittest


class Cases(unittest.TestCase):
    def test_runs(self):
        pass

    def test_skips(self):
        self.skipTest("nobody cannot reach it here")

    def test_with_a_docstring_skips(self):
        """A case whose first docstring line unittest prints."""
        self.skipTest("no private mount namespace")

    def test_skips_one_subtest(self):
        for case in ("kept", "skipped"):
            with self.subTest(case=case):
                if case == "skipped":
                    self.skipTest("no websockets module")


if __name__ == "__main__":
    unittest.main()
