# SPDX-License-Identifier: MIT
"""The interface as the tree writes it down: the one list of the exports and
the loader header's documented members."""

import collections
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
Export = collections.namedtuple("Export", "ordinal name arguments size meaning")
# A documented member of struct ZarboLink: its block, name and arguments.
MEMBER = re.compile(r"/\*\*((?:(?!\*/).)*)\*/\s*int32_t\(ZARBOLINK_CALL\* (\w+)\)\(([^)]*)\);", re.S)


def listed():
    """The rows of interface/exports.list, in ordinal order."""
    rows = []
    for line in (ROOT / "interface/exports.list").read_text().splitlines():
        if line and not line.startswith("#"):
            ordinal, name, arguments, size, meaning = line.split(None, 4)
            rows.append(Export(int(ordinal), name, [] if arguments == "-" else arguments.split(","), int(size), meaning))
    return rows


def header_members(text):
    """[(name, argument names, block)] of the ZarboLink struct in zarbolink.h's text."""
    members = []
    for block, name, arguments in MEMBER.findall(text):
        names = [] if arguments == "void" else [argument.split()[-1] for argument in arguments.split(",")]
        members.append((name, names, " ".join(line.strip(" *") for line in block.splitlines()).strip()))
    return members


def differences(expected, found):
    """What a copy of the names lacks and what it has beyond the list, or that its order differs."""
    missing = [name for name in expected if name not in found]
    extra = [name for name in found if name not in expected]
    if missing or extra:
        return "missing %s; not in the list: %s" % (", ".join(missing) or "none", ", ".join(extra) or "none")
    return "" if list(found) == list(expected) else "in another order than the ordinals: %s" % ", ".join(found)
