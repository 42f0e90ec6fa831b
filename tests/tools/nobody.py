# SPDX-License-Identifier: MIT
"""What the cases run as the unprivileged user nobody need, where nobody reaches it. A build under a
folder closed to others (root's own home, a mktemp folder: where a CI clone may lie) is out of
nobody's reach, so those cases run copies of the build's programs and library from a folder of their
own under /tmp; not under $TMPDIR, which may be root's alone too (pam_tmpdir makes it so)."""

import os
import shutil
import subprocess
import tempfile
import unittest

AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def open_folder(prefix):
    """A new folder under /tmp that every user may enter and read; its path. The caller removes it."""
    folder = tempfile.mkdtemp(prefix=prefix, dir="/tmp")
    os.chmod(folder, 0o755)
    return folder


def copies_for_nobody(folder, *paths):
    """Copies of the files at paths, made in folder/for-nobody with their modes; their paths, in order.
    Skips the test where this process cannot become nobody (it is not root); fails it where nobody
    cannot run the first copy (a /tmp mounted noexec, say), since such a case would pass silently."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("needs root to become another user")
    into = os.path.join(folder, "for-nobody")
    os.makedirs(into, mode=0o755, exist_ok=True)
    copies = [shutil.copy2(path, os.path.join(into, os.path.basename(path))) for path in paths]
    probe = subprocess.run([*AS_NOBODY, copies[0], "--version"], capture_output=True, text=True, timeout=30)
    if probe.returncode != 0:
        raise AssertionError("nobody cannot run %s: %s" % (copies[0], probe.stderr.strip()))
    return copies
