# SPDX-License-Identifier: MIT
"""The "Functions and results" table of docs/hosts.md and the blocks in
zarbolink.h above each function say the same: arity, argument range (@param), success
result (@return) and error codes (@retval)."""

import re
import unittest

from interface import ROOT, header_members, listed

ERROR_CODE = re.compile(r"-\d{3}\b")


def hosts_rows():
    """{function: (arity, range, success, codes)} from the table of docs/hosts.md."""
    text = (ROOT / "docs/hosts.md").read_text()
    table = text.split("## Functions and results", 1)[1].split("\n\n", 2)[1]
    rows = {}
    for line in table.splitlines()[2:]:
        functions, success, failures = [cell.strip() for cell in line.strip("|").split("|")]
        calls = re.findall(r"`(\w+)\(([^)]*)\)`", functions)
        argument_range = re.sub(r"`[^`]*`,?", "", functions).strip(" ()")
        argument_range = re.sub(r"^\w+ = ", "", argument_range)
        for name, arguments in calls:
            arity = len([a for a in arguments.split(",") if a.strip()])
            rows[name] = (arity, argument_range, success, sorted(ERROR_CODE.findall(failures)))
    return rows


def header_blocks():
    """{function: (arity, arguments, success, codes)} from the blocks of zarbolink.h's struct."""
    blocks = {}
    for name, arguments, words in header_members((ROOT / "bindings/c/zarbolink.h").read_text()):
        fields = re.findall(r"@(\w+) (.*?)(?= @\w+ |$)", words)
        parameters = " ".join(text for field, text in fields if field == "param")
        success = " ".join(text for field, text in fields if field == "return")
        codes = [text.split()[0] for field, text in fields if field == "retval"]
        assert all(ERROR_CODE.fullmatch(code) for code in codes), "%s: @retval takes a code: %s" % (name, codes)
        blocks[name] = (len(arguments), parameters, success, sorted(codes))
    return blocks


class HeaderMatchesHostsPage(unittest.TestCase):
    def test_every_function_is_in_both(self):
        self.assertEqual(len(header_blocks()), len(listed()))
        self.assertEqual(sorted(hosts_rows()), sorted(header_blocks()))

    def test_each_function_has_the_same_contract(self):
        hosts, header = hosts_rows(), header_blocks()
        for name in sorted(hosts):
            with self.subTest(function=name):
                arity, argument_range, success, codes = hosts[name]
                header_arity, header_arguments, header_success, header_codes = header[name]
                self.assertEqual(header_arity, arity)
                self.assertIn(argument_range, header_arguments)
                self.assertIn(success, header_success)
                self.assertEqual(header_codes, codes)


if __name__ == "__main__":
    unittest.main()
