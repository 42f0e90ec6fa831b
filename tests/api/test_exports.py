# SPDX-License-Identifier: MIT
"""The hand-written copies of the export names say what interface/exports.list
says: the header's lookup table, the Python loader, the tests' loader and the
table of ordinals in docs/hosts.md, each with the same names in ordinal order
and the same number of arguments."""

import re
import sys
import unittest

from interface import ROOT, differences, header_members, listed

sys.path.insert(0, str(ROOT / "bindings/python"))

from zarbolink import loader  # noqa: E402


def read(path):
    return (ROOT / path).read_text()


def header_lookup():
    """{name: None} looked up by zarbolink_open(), in its order (its arguments come from the struct)."""
    return dict.fromkeys(re.findall(r"ZARBOLINK_EXPORT_\((\w+)\),", read("bindings/c/zarbolink.h")))


def header_struct():
    return {name: len(arguments) for name, arguments, _ in header_members(read("bindings/c/zarbolink.h"))}


def tests_loader():
    """{name: arguments} resolved by tests/support/ZarboLinkLibrary.h."""
    text = read("tests/support/ZarboLinkLibrary.h")
    arity = {"NoArguments": 0, "OneArgument": 1}
    found = {}
    for member, kind, name in re.findall(r'(\w+) = resolve<([^>]+)>\("(\w+)"\);', text):
        assert member == name, "ZarboLinkLibrary.h: %s resolved into %s" % (name, member)
        found[name] = arity.get(kind, kind.count("int32_t") - 1)
    return found


def hosts_ordinals():
    """{name: ordinal} of the table in docs/hosts.md after "found by its ordinal"."""
    table = read("docs/hosts.md").split("can also be found by its ordinal:", 1)[1].split("\n\n", 2)[1]
    return {name: int(ordinal) for ordinal, name in re.findall(r"(\d+) `(\w+)`", table)}


class CopiesMatchTheList(unittest.TestCase):
    def test_names_in_ordinal_order(self):
        names = [export.name for export in listed()]
        copies = {
            "zarbolink.h, struct ZarboLink": header_struct(),
            "zarbolink.h, zarbolink_open's table": header_lookup(),
            "bindings/python/zarbolink/loader.py, EXPORTS": loader.EXPORTS,
            "tests/support/ZarboLinkLibrary.h": tests_loader(),
            "docs/hosts.md, the ordinals": hosts_ordinals(),
        }
        for copy, found in copies.items():
            with self.subTest(copy=copy):
                self.assertEqual(differences(names, list(found)), "", copy)

    def test_argument_counts(self):
        copies = {
            "zarbolink.h, struct ZarboLink": header_struct(),
            "bindings/python/zarbolink/loader.py, EXPORTS": loader.EXPORTS,
            "tests/support/ZarboLinkLibrary.h": tests_loader(),
        }
        for export in listed():
            for copy, found in copies.items():
                with self.subTest(export=export.name, copy=copy):
                    self.assertEqual(found.get(export.name), len(export.arguments), copy)

    def test_hosts_ordinals(self):
        ordinals = hosts_ordinals()
        for export in listed():
            with self.subTest(export=export.name):
                self.assertEqual(ordinals.get(export.name), export.ordinal)


if __name__ == "__main__":
    unittest.main()
