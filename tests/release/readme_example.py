# SPDX-License-Identifier: MIT
"""Prints the fenced code block of one language that contains a marker, from the README or a page
of docs/, so that the release checks run the examples exactly as a reader copies them.

    python3 readme_example.py README.md c 'zarbolink_open(NULL)'
"""

import re
import sys


def main():
    readme, language, marker = sys.argv[1:]
    blocks = re.findall(r"^```" + re.escape(language) + r"\n(.*?)^```$", open(readme).read(), re.M | re.S)
    matching = [block for block in blocks if marker in block]
    if len(matching) != 1:
        sys.exit("%s: %d %s blocks contain %r, expected one" % (readme, len(matching), language, marker))
    sys.stdout.write(matching[0])


main()
