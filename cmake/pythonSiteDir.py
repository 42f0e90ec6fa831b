# SPDX-License-Identifier: MIT
"""Prints the folder, relative to PREFIX, where this Python finds packages installed under PREFIX:
the first of its own package folders (sys.path) in PREFIX's lib folders (so /usr never takes
/usr/local's), as Debian's python3 has
lib/python3/dist-packages under /usr and lib/python3.X/dist-packages under /usr/local; for a
prefix it does not look in, the folder its sysconfig's posix_prefix scheme gives (a virtual
environment's, or one for PYTHONPATH). cmake --install runs it with the target's python3.

    python3 pythonSiteDir.py PREFIX
"""

import os
import sys
import sysconfig


def site_dir(prefix):
    """The package folder for PREFIX (absolute), relative to it, as explained above."""
    prefix = os.path.realpath(prefix)
    for entry in sys.path:
        folder = os.path.realpath(entry) if entry else ""
        relative = os.path.relpath(folder, prefix)
        if os.path.basename(folder) in ("dist-packages", "site-packages") and relative.startswith("lib"):
            return relative
    folder = sysconfig.get_path("purelib", "posix_prefix", {"base": prefix, "platbase": prefix})
    return os.path.relpath(folder, prefix)


if __name__ == "__main__":
    print(site_dir(sys.argv[1]))
