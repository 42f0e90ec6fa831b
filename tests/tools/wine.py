# SPDX-License-Identifier: MIT
"""Runs Wine commands for the tests that drive Windows programs under Wine."""

import subprocess
import tempfile


def run_wine(environment, *command, timeout=120):
    """Runs command (e.g. "wine", "prog.exe", ...) with environment; its output,
    with Windows line ends made plain, goes through files, since the services
    Wine starts in the background inherit it and would keep pipes open."""
    with tempfile.TemporaryFile("w+") as output, tempfile.TemporaryFile("w+") as errors:
        run = subprocess.run(command, env=environment, stdout=output, stderr=errors, timeout=timeout)
        output.seek(0)
        errors.seek(0)
        return subprocess.CompletedProcess(command, run.returncode, output.read().replace("\r\n", "\n"),
                                           errors.read().replace("\r\n", "\n"))
