# SPDX-License-Identifier: MIT
"""The house stays one-way: no #include runs against the layers. The library
(interface/, commands/, link/) is at the bottom, the RPC core (rpc/) above it
knows only the public header, and the tools (tools/) and the page's module
(web/) on top reach into neither each other nor the library's insides, the
device policy (link/posix/devicePolicy.h) the one exception for the tools."""

import os
import re
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), ".."))
LIBRARY = ("interface", "commands", "link")
PUBLIC_HEADER = "bindings/c/zarbolink.h"

# Each layer's folders, and the folders its files may not include from.
LAYERS = {
    "the library": (LIBRARY, ("tools", "rpc", "web")),
    "the RPC core": (("rpc",), ("tools", "web") + LIBRARY),
    "the tools": (("tools",), ("web",) + LIBRARY),
    "the page's module": (("web",), ("tools",) + LIBRARY),
}
# The library's own rules for device names and locks, which the tools'
# diagnosis must follow to the letter.
EXCEPTIONS = {("the tools", "link/posix/devicePolicy.h")}
SOURCES = (".c", ".cpp", ".h", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.MULTILINE)


def tree():
    """The C and C++ files of the layers and the public header, {path: text}."""
    files = {}
    for top in sum((folders for folders, _ in LAYERS.values()), ()) + ("bindings/c",):
        for folder, _, names in os.walk(os.path.join(ROOT, top)):
            for name in names:
                if name.endswith(SOURCES):
                    path = os.path.join(folder, name)
                    with open(path, encoding="utf-8") as file:
                        files[os.path.relpath(path, ROOT)] = file.read()
    return files


def top_folder(path):
    return path.split("/", 1)[0]


def resolve(files, including, name):
    """The file of `files` that `including`'s #include of `name` reaches:
    beside it first, then any whose path ends in `name`, the nearest to
    `including` when several do (as each target's include folders are its
    own); None for a header from outside the tree."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if beside in files:
        return beside
    candidates = [path for path in files if path.endswith("/" + name)]
    if not candidates:
        return None
    return max(candidates, key=lambda path: len(os.path.commonpath([path, including])))


def layer_of(path):
    for layer, (folders, _) in LAYERS.items():
        if top_folder(path) in folders:
            return layer
    return None


def violations(files):
    """Each include that runs against the layers, as "file: include (target)"."""
    found = []
    for path, text in sorted(files.items()):
        layer = layer_of(path)
        if layer is None:
            continue
        for name in INCLUDE.findall(text):
            target = resolve(files, path, name)
            if target is None or target == PUBLIC_HEADER or (layer, target) in EXCEPTIONS:
                continue
            if top_folder(target) in LAYERS[layer][1]:
                found.append("%s: %s (%s)" % (path, name, target))
    return found


def planted(files, path, include):
    """`files` with `include` added at the top of `path`."""
    changed = dict(files)
    changed[path] = '#include "%s"\n' % include + changed[path]
    return changed


class LayersTest(unittest.TestCase):
    def test_the_tree_keeps_to_its_layers(self):
        self.assertEqual(violations(tree()), [])

    def test_an_include_against_the_layers_is_found(self):
        files = tree()
        before = violations(files)
        for path, include in [
                ("link/web/CSerial.cpp", "requests.h"),              # the library into the RPC core
                ("interface/exports.cpp", "../tools/common/layout.h"),  # the library into the tools
                ("commands/motor.cpp", "pageRequests.cpp"),          # the library into the page's module
                ("rpc/session.cpp", "boardWorker.h"),                # the RPC core into the bridge
                ("rpc/requests.cpp", "diagnosis.h"),                 # the RPC core into the tools' common part
                ("rpc/boardStatus.cpp", "frames.h"),                 # the RPC core into the library's insides
                ("rpc/session.h", "linked.h"),                       # the RPC core into the page's module
                ("tools/serve/boardWorker.cpp", "../../link/serialPort.h"),  # a tool into the library
                ("tools/zarbolink/main.cpp", "errors.h"),            # a tool into the library
                ("web/pageRequests.cpp", "boardWorker.h"),           # the page's module into the bridge
                ("web/linked.c", "../interface/boardDriver.h")]:     # the page's module into the library
            with self.subTest(path=path, include=include):
                found = [each for each in violations(planted(files, path, include)) if each not in before]
                self.assertEqual(len(found), 1, found)
                self.assertTrue(found[0].startswith(path + ": " + include), found)

    def test_what_the_layers_allow_passes(self):
        files = tree()
        before = violations(files)
        for path, include in [
                ("tools/common/library.cpp", "devicePolicy.h"),  # the one exception
                ("tools/serve/main.cpp", "session.h"),           # a tool onto the RPC core
                ("web/pageRequests.cpp", "methods.h"),           # the page's module onto the RPC core
                ("rpc/requests.cpp", "zarbolink.h"),             # the public header, for anyone
                ("link/serialPort.cpp", "frames.h")]:            # the library within itself
            with self.subTest(path=path, include=include):
                self.assertEqual(violations(planted(files, path, include)), before)


if __name__ == "__main__":
    unittest.main()
