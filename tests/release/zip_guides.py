# SPDX-License-Identifier: MIT
"""Checks that the Windows zip's guides read correctly from the zip's own layout: every path into
the zip's folders they name is in the zip, every relative link of a Markdown guide leads to a file
beside it, and none points into a build tree or at the main README, which the zip does not hold.
    python3 zip_guides.py UNPACKED_ZIP
Prints each problem and exits 1 if there is any."""

import re
import sys
from pathlib import Path

# A path into the zip's own folders, with / or \ (a trailing full stop ends the sentence).
ZIP_PATH = re.compile(r"(?<![\w/\\.-])(?:win32|win64|include|examples|reference)[/\\][^\s`'\"(),;:|]*")
LINK = re.compile(r"\]\(([^)#]+)\)")
# A build tree's folders, and the guide that stays in the source tree.
FOREIGN = re.compile(r"build-win(?:32|64)|(?<![\w-])build/|main README")


def problems(root: Path):
    guides = sorted(root.glob("*.txt")) + sorted(root.glob("examples/**/*.md"))
    if not guides:
        yield "%s holds no guides" % root
    for guide in guides:
        name = guide.relative_to(root)
        for number, line in enumerate(guide.read_text(encoding="utf-8").splitlines(), 1):
            for match in ZIP_PATH.findall(line):
                path = match.replace("\\", "/").rstrip(".")
                if not (root / path).exists():
                    yield "%s:%d: names %s, which the zip does not hold" % (name, number, match)
            for target in LINK.findall(line):
                if "://" not in target and not (guide.parent / target).exists():
                    yield "%s:%d: links to %s, which is not beside it in the zip" % (name, number, target)
            for match in FOREIGN.findall(line):
                yield "%s:%d: points outside the zip: %s" % (name, number, match)


def main() -> int:
    found = list(problems(Path(sys.argv[1])))
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
