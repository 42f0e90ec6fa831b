# SPDX-License-Identifier: MIT
"""The release's version. In a source checkout it is read from the VERSION file at the top of the
tree; scripts/release writes the number itself into this file for the wheel and the sdist."""

from .library import source_checkout


def _read():
    top = source_checkout()
    if top is not None:
        return (top / "VERSION").read_text().strip()
    from importlib import metadata
    return metadata.version("zarbolink")


__version__ = _read()
