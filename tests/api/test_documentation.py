# SPDX-License-Identifier: MIT
"""The README's "Functions and results" table and the blocks in zarbolink.h
above each function say the same: arity, argument range, success result and
error codes."""

import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
ERROR_CODE = re.compile(r"-\d{3}\b")


def readme_rows():
    """{function: (arity, range, success, codes)} from the README table."""
    text = (ROOT / "README.md").read_text()
    table = text.split("### Functions and results", 1)[1].split("\n\n", 2)[1]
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
    """{function: (arity, arguments, success, codes)} from zarbolink.h."""
    text = (ROOT / "bindings/c/zarbolink.h").read_text()
    functions = text.split("#define ZARBOLINK_FUNCTIONS(X)", 1)[1].split("\n\n", 1)[0].replace("\\\n", "\n")
    entries = re.findall(r"/\*(.*?)\*/\s*X\((\w+), \(([^)]*)\)\)", functions, re.S)
    blocks = {}
    for comment, name, arguments in entries:
        words = " ".join(line.strip(" *") for line in comment.splitlines()).strip()
        fields = dict(re.findall(r"(Arguments|Success|Errors): (.*?)(?= (?:Arguments|Success|Errors):|$)", words))
        assert words.startswith(name + ": "), "the block above %s does not start with its name" % name
        arity = 0 if arguments == "void" else len(arguments.split(","))
        blocks[name] = (arity, fields["Arguments"], fields["Success"].rstrip("."), sorted(ERROR_CODE.findall(fields["Errors"])))
    return blocks


class HeaderMatchesReadme(unittest.TestCase):
    def test_every_function_is_in_both(self):
        self.assertEqual(len(header_blocks()), 19)
        self.assertEqual(sorted(readme_rows()), sorted(header_blocks()))

    def test_each_function_has_the_same_contract(self):
        readme, header = readme_rows(), header_blocks()
        for name in sorted(readme):
            with self.subTest(function=name):
                arity, argument_range, success, codes = readme[name]
                header_arity, header_arguments, header_success, header_codes = header[name]
                self.assertEqual(header_arity, arity)
                self.assertIn(argument_range, header_arguments)
                self.assertEqual(header_success, success)
                self.assertEqual(header_codes, codes)


if __name__ == "__main__":
    unittest.main()
