# SPDX-License-Identifier: MIT
"""One error vocabulary: the library's errorCodes (interface/errors.h), the
ZARBOLINK_* defines of zarbolink.h and the Python package's constants have
the same names (noReply, ZARBOLINK_NO_REPLY, NO_REPLY) and the same values."""

import pathlib
import re
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bindings/python"))

from zarbolink import errors  # noqa: E402


def snake(camel):
    return re.sub(r"(?<!^)(?=[A-Z])", "_", camel).upper()


def library_codes():
    text = (ROOT / "interface/errors.h").read_text()
    table = text.split("namespace errorCodes {", 1)[1].split("}", 1)[0]
    return {snake(name): -int(value) for name, value in re.findall(r"constexpr int32_t (\w+) = (\d+);", table)}


def header_codes():
    text = (ROOT / "bindings/c/zarbolink.h").read_text()
    return {name: int(value) for name, value in re.findall(r"#define ZARBOLINK_(\w+) \((-\d+)\)", text)}


def python_codes():
    return {name: value for name, value in vars(errors).items() if re.fullmatch(r"[A-Z_]+", name) and isinstance(value, int)}


class OneVocabulary(unittest.TestCase):
    def test_library_header_and_python_agree(self):
        library = library_codes()
        self.assertEqual(len(library), 13)
        self.assertEqual(header_codes(), library)
        self.assertEqual(python_codes(), library)


if __name__ == "__main__":
    unittest.main()
