# SPDX-License-Identifier: MIT
"""The protocol's documentation, the JavaScript client and its TypeScript
declarations name the methods of the bridge's list (rpc/methods.h),
every one and nothing else."""

import os
import re
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
LIST = "rpc/methods.h"


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as file:
        return file.read()


def listed():
    """The names of the rows of SERVE_METHODS."""
    rows = re.search(r"#define SERVE_METHODS\(X\)(.*?)\n\n", read(LIST), re.S)
    return set(re.findall(r"^\s*X\((\w+),", rows.group(1), re.M))


def documented():
    """The methods of the Methods table of docs/protocol.md, several to a row."""
    section = re.search(r"^## Methods\n(.*?)^## ", read("docs/protocol.md"), re.S | re.M).group(1)
    rows = [line.split("|")[1] for line in section.splitlines() if line.startswith("| `")]
    return {name for cell in rows for name in re.findall(r"`(\w+)`", cell)}


def members(path, name, kind=""):
    """The methods of class `name` in `path`; its static ones for kind "static "."""
    body = re.search(r"^export class %s\b.*?\n(.*?)^}" % name, read(path), re.S | re.M).group(1)
    return set(re.findall(r"^  %s(?:async )?(\w+)\(" % kind, body, re.M))


def parameter_names(text):
    """The names in a parameter list: "n, mode = 'value'" or "n: number, mode?: M"."""
    return [re.match(r"\s*(\w+)", part).group(1) for part in text.split(",") if part.strip()]


def wrappers(path):
    """(method, the name it sends, its parameters' names) of each one-line wrapper."""
    return [(method, sent, parameter_names(parameters)) for method, parameters, sent in
            re.findall(r"^  (\w+)\(([^)]*)\) \{ return this\.call\(\"(\w+)\"", read(path), re.M)]


class MethodListTest(unittest.TestCase):
    def check(self, where, names, expected):
        faults = []
        if expected - names:
            faults.append("lacks %s" % ", ".join(sorted(expected - names)))
        if names - expected:
            faults.append("has %s, which %s lacks" % (", ".join(sorted(names - expected)), LIST))
        if faults:
            self.fail("%s %s" % (where, "; ".join(faults)))

    def test_the_protocol_documents_every_method(self):
        self.check("docs/protocol.md's Methods table", documented(), listed())

    def test_the_bridge_client_sends_every_method_under_its_own_name(self):
        path = "bindings/js/zarbolink.js"
        for method, sent, _ in wrappers(path):
            with self.subTest(method=method):
                self.assertEqual(method, sent, "%s: %s() sends %s" % (path, method, sent))
        self.check(path, {sent for _, sent, _ in wrappers(path)}, listed())
        # Its own machinery: the socket's messages, one request, the end of the socket.
        self.check(path + "'s ZarboLinkClient", members(path, "ZarboLinkClient"),
                   listed() | {"constructor", "receive", "call", "disconnect"})

    def test_the_web_serial_client_is_the_same_client_over_the_page_transport(self):
        # Its methods are ZarboLinkClient's, so it sends what that one sends.
        # ZarboLinkSerial.open(port) is static: it opens the Web Serial port
        # a page chose, where the bridge's open takes a COM number.
        path = "bindings/js/zarbolink-serial.js"
        self.assertRegex(read(path), r"(?m)^export class ZarboLinkSerial extends ZarboLinkClient \{",
                         path + ": ZarboLinkSerial is not a ZarboLinkClient")
        self.assertEqual(members(path, "ZarboLinkSerial", "static "), {"open"}, path + "'s static methods")
        # close() also ends the page's transport; it sends the client's close.
        self.assertEqual(members(path, "ZarboLinkSerial"), {"close"}, path + "'s own methods")

    def test_the_declarations_declare_every_method_with_the_client_s_parameters(self):
        path = "bindings/js/zarbolink.d.ts"
        body = re.search(r"^export declare class ZarboLinkClient\b.*?\n(.*?)^}", read(path), re.S | re.M).group(1)
        declared = {name: parameter_names(parameters)
                    for name, parameters in re.findall(r"^  (\w+)\(([^)]*)\)", body, re.M)}
        # The client's machinery, and the event listeners typed by event.
        machinery = {"constructor", "receive", "call", "disconnect", "addEventListener", "removeEventListener"}
        self.check(path + "'s ZarboLinkClient", set(declared), listed() | machinery)
        for method, _, parameters in wrappers("bindings/js/zarbolink.js"):
            with self.subTest(method=method):
                self.assertEqual(declared.get(method), parameters,
                                 "%s: %s's parameters are not zarbolink.js's" % (path, method))


if __name__ == "__main__":
    unittest.main()
