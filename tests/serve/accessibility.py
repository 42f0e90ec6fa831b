# SPDX-License-Identifier: MIT
"""axe-core, from the pinned npm packages of tests/serve/npm, run in a page of headless Chromium."""

import os

AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "npm", "node_modules", "axe-core", "axe.min.js")


def serious_findings(browser):
    """axe-core's serious and critical findings on the page open in browser, as [rule, [targets]] pairs."""
    if not os.path.exists(AXE):
        raise AssertionError("no axe-core: scripts/test installs it (npm ci --prefix tests/serve/npm)")
    with open(AXE) as file:
        browser.execute_script(file.read())
    return browser.execute_async_script(
        "const done = arguments[0]; axe.run().then((result) => done(result.violations"
        ".filter((v) => ['serious', 'critical'].includes(v.impact))"
        ".map((v) => [v.id, v.nodes.map((node) => node.target.join(' '))])))")
