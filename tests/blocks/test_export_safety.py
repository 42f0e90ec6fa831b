# SPDX-License-Identifier: MIT
"""The block editor's Python and JavaScript exports of crafted files, made in headless Chromium:
no comment, name, text, number or choice from a file becomes code (the exports parsed with
Python's ast and with acorn, and run against zarbo-sim); the names the exports use themselves
renamed; waits, talk2Motor and repeat counts as the page has them; the end turning off every
motor selection the program used."""

import ast
import glob
import json
import math
import os
import re
import subprocess
import tempfile
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from bridge import Bridge
from browserPage import chromium
from simulator import LIBRARY, Simulator

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
RUN_EXPORT = os.path.join(HERE, "runExport.mjs")
PARSE_EXPORT = os.path.join(HERE, "parseExport.mjs")
ACORN = os.path.join(HERE, "npm", "node_modules", "acorn")
CLIENTS = os.path.join(SOURCE, "bindings", "js")
WS = os.path.join(SOURCE, "tests", "serve", "npm", "node_modules", "ws")
PYTHON_ENV = dict(os.environ, PYTHONPATH=os.path.join(SOURCE, "bindings", "python"), PYTHONIOENCODING="utf-8")
TALK_RANGE = "talk2Motor must be a whole number from 0 to 255; nothing was sent"

# Code that writes the file {file}, in each language, and what a crafted text
# puts before it to get out of a comment or a string.
PYTHON_WRITES = "__import__('os').system('touch {file}')"
JAVASCRIPT_WRITES = "await import('node:fs').then((fs) => fs.writeFileSync('{file}', ''))"
LINE_BREAKS = ["\n", "\r", "\r\n", "\u2028", "\u2029", "\x85", "\v", "\f", "\x1c", "\x1d", "\x1e", "\0"]
STRING_ENDS = ["'", '"', "\\", "\\'", '\\"', "'''", '"""', "*/", "`", "${", "#", "//"]
PAYLOADS = [
    # The issue's own files: a comment that Python, then one that JavaScript, ends early (short
    # lines, which Blockly does not wrap; wrapping takes CR and U+2028 for spaces).
    ("the issue's Python", "Beeps once.\rimport os as _o\nthen pings.\r_o.system('id > {file}')"),
    ("the issue's JavaScript", "Beeps.\u2028(await import('fs')).writeFileSync('{file}', '')"),
] + [("line break %r" % end, "a" + end + PYTHON_WRITES + end + JAVASCRIPT_WRITES + end + "z")
     for end in LINE_BREAKS] + [
    ("string end %r" % end, "a" + end + "); " + PYTHON_WRITES + "\n" + JAVASCRIPT_WRITES + "; (" + end + "z")
    for end in STRING_ENDS] + [
    ("a lone surrogate", "a\ud800z"), ("a leading digit and spaces", "1 st  x"),
    ("letters of other scripts", "Zähler\u05d0\U0001f600")]
PLAIN = "plain"
WRITTEN = "written"  # in the folder the exports run in

_next_id = [0]


def block(kind, fields=None, inputs=None, comment=None, block_id=None):
    """A block of a saved workspace; each input a block, or a number for a math_number shadow."""
    _next_id[0] += 1
    made = {"type": kind, "id": block_id or "b%d" % _next_id[0]}
    if fields:
        made["fields"] = fields
    if inputs:
        made["inputs"] = {name: value if isinstance(value, dict) and "shadow" in value else {"block": value}
                          if isinstance(value, dict) else {"shadow": {"type": "math_number", "fields": {"NUM": value}}}
                          for name, value in inputs.items()}
    if comment is not None:
        made["icons"] = {"comment": {"text": comment, "pinned": False, "height": 80, "width": 160}}
    return made


def arithmetic(a, op, b):
    return block("math_arithmetic", {"OP": op}, {"A": a, "B": b})


def text(value, comment=None):
    return block("text", {"TEXT": value}, comment=comment)


def statements(*blocks):
    """The blocks joined one under the other."""
    for upper, lower in zip(blocks, blocks[1:]):
        upper["next"] = {"block": lower}
    return blocks[0] if blocks else None


def saved(*body, variables=()):
    """A saved program: "when started", then `body`; `variables` the names of variables v0, v1, ..."""
    start = {"type": "zarbo_start", "id": "start", "x": 40, "y": 40}
    if body:
        start["next"] = {"block": statements(*body)}
    return {"format": "zarbolink-blocks", "version": 1,
            "workspace": {"blocks": {"languageVersion": 0, "blocks": [start]},
                          "variables": [{"name": name, "id": "v%d" % n} for n, name in enumerate(variables)]}}


def repeat(times, *body):
    made = block("controls_repeat_ext", inputs={"TIMES": times})
    made["inputs"]["DO"] = {"block": statements(*body)}
    return made


def canonical(name, names):
    """`name` as the n-th name met: a renamed variable reads the same."""
    return names.setdefault(name, "name%d" % len(names))


def python_shape(source):
    """The Python source's statements, calls and imports (its ast with every string one and the
    same, every variable named by the order it comes in), and the strings."""
    tree = ast.parse(source)
    strings, names = [], {}
    for node in ast.walk(tree):
        if isinstance(node, ast.Constant) and isinstance(node.value, str):
            strings.append(node.value)
            node.value = "S"
        elif isinstance(node, ast.Name):
            node.id = canonical(node.id, names)
        elif isinstance(node, ast.arg):
            node.arg = canonical(node.arg, names)
    return ast.dump(tree), strings


def javascript_parsed(path):
    """The program at `path` as acorn parses it: {ast, comments}."""
    parsed = subprocess.run(["node", PARSE_EXPORT, ACORN, path], capture_output=True, text=True, timeout=30)
    if parsed.returncode:
        raise AssertionError("acorn cannot parse the export: " + parsed.stderr)
    return json.loads(parsed.stdout)


def javascript_shape(path):
    """As python_shape, of acorn's tree of the JavaScript at `path`; a property keeps its name."""
    strings, names = [], {}

    def shape(node):
        if isinstance(node, list):
            return [shape(item) for item in node]
        if not isinstance(node, dict):
            return node
        kind = node.get("type")
        shaped = {key: shape(value) for key, value in node.items()
                  if key not in ("start", "end", "raw") and not (kind == "MemberExpression" and key == "property")}
        if kind == "MemberExpression":
            shaped["property"] = node["property"]["name"] if not node["computed"] else shape(node["property"])
        if kind == "Identifier":
            shaped["name"] = canonical(node["name"], names)
        if kind == "Literal" and isinstance(node.get("value"), str):
            strings.append(node["value"])
            shaped["value"] = "S"
        return shaped

    parsed = javascript_parsed(path)
    return json.dumps(shape(parsed["ast"])), strings


def shape_of(language, path):
    """python_shape or javascript_shape of the export at `path`."""
    if language == "javascript":
        return javascript_shape(path)
    with open(path, newline="") as file:
        return python_shape(file.read())


def payload_program(payload):
    """Every place a file's text reaches an export: a statement's comment, a comment on a value, a
    variable's name, a text, a number field; then the variable and the text printed."""
    return saved(
        block("zarbo_beep", comment=payload),
        block("variables_set", {"VAR": {"id": "v0"}}, {"VALUE": text(payload, comment=payload)}),
        block("zarbo_print", inputs={"VALUE": block("variables_get", {"VAR": {"id": "v0"}})}),
        block("zarbo_print", inputs={"VALUE": text(payload)}),
        block("zarbo_wait", inputs={"MS": payload}),
        variables=[payload])


class ExportsTest(unittest.TestCase):
    port = 5  # COM5 of this suite's own scratch library

    @classmethod
    def setUpClass(cls):
        cls.bridge = Bridge()
        cls.addClassCleanup(cls.bridge.stop)
        cls.scratch = tempfile.mkdtemp(prefix="zarbolink-exports-")
        cls.addClassCleanup(subprocess.run, ["rm", "-rf", cls.scratch])
        profile = tempfile.TemporaryDirectory(prefix="zarbolink-chromium-")
        cls.addClassCleanup(profile.cleanup)
        cls.browser = chromium(profile.name)
        cls.addClassCleanup(cls.browser.quit)
        cls.browser.set_window_size(1280, 800)
        cls.browser.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": cls.scratch})
        cls.browser.get(cls.bridge.url + "blocks")
        WebDriverWait(cls.browser, 10).until(
            lambda _: cls.browser.execute_script("return document.body.dataset.ready") == "yes")

    def simulator(self):
        simulator = Simulator(port=self.port)
        self.addCleanup(simulator.stop)
        return simulator

    def result(self):
        return self.browser.find_element(By.ID, "result").text

    def load(self, program):
        """Loads `program` through the page's file input; the words the page says."""
        path = os.path.join(self.scratch, "program.json")
        with open(path, "w") as file:
            json.dump(program, file)
        self.browser.execute_script("document.getElementById('result').textContent = ''")
        self.browser.find_element(By.ID, "load").send_keys(path)
        WebDriverWait(self.browser, 5).until(lambda _: self.result() != "")
        return self.result()

    def export(self, language):
        """The page's export of the loaded program to "python" or "javascript": its path, or None
        and the page's words when it was refused."""
        button, name = {"python": ("exportPython", "program.py"),
                        "javascript": ("exportJavaScript", "program.js")}[language]
        stem, extension = os.path.splitext(name)
        for old in glob.glob(os.path.join(self.scratch, stem + "*" + extension)):
            os.unlink(old)
        self.browser.execute_script("document.getElementById('result').textContent = ''")
        self.browser.find_element(By.ID, button).click()
        path = os.path.join(self.scratch, name)
        WebDriverWait(self.browser, 5).until(lambda _: os.path.exists(path) or self.result())
        if os.path.exists(path):
            time.sleep(0.1)  # a download is renamed to its name once written
            return path, None
        return None, self.result()

    def exports(self, program):
        """Both exports of `program`, loaded into the page: {language: path}."""
        self.assertEqual(self.load(program), "loaded program.json")
        paths = {}
        for language in ["python", "javascript"]:
            path, refused = self.export(language)
            self.assertIsNone(refused, language)
            paths[language] = path
        return paths

    def run_export(self, language, path):
        """Runs the export against a fresh simulator: (exit status, output, errors, commands logged)."""
        simulator = self.simulator()
        command = {"python": ["/usr/bin/python3", path, "--port", str(self.port), "--lib", LIBRARY],
                   "javascript": ["node", RUN_EXPORT, path, CLIENTS, WS, self.bridge.rpc_url, str(self.port)]}[language]
        ran = subprocess.run(command, env=PYTHON_ENV, cwd=self.scratch, capture_output=True, timeout=60)
        logged = simulator.commands_logged()
        simulator.stop()
        return ran.returncode, ran.stdout.decode("utf-8", "replace"), ran.stderr.decode(), logged

    def run_in_page(self, program):
        """Runs `program` in the page, connected to a fresh simulator: (the page's words, what it
        printed, commands logged, seconds it ran)."""
        simulator = self.simulator()
        browser = self.browser
        browser.find_element(By.ID, "port").clear()
        browser.find_element(By.ID, "port").send_keys(str(self.port))
        browser.find_element(By.ID, "connectBridge").click()
        WebDriverWait(browser, 10).until(lambda _: browser.find_element(By.ID, "disconnect").is_enabled())
        # The ping with which the editor checked the board at connect, logged a moment after its reply.
        WebDriverWait(browser, 2).until(lambda _: simulator.commands_logged())
        self.assertEqual(simulator.commands_logged(), ["ping"])
        try:
            self.assertEqual(self.load(program), "loaded program.json")
            began = time.monotonic()
            browser.find_element(By.ID, "start").click()
            WebDriverWait(browser, 30).until(
                lambda _: browser.execute_script("return document.body.dataset.running") is None)
            took = time.monotonic() - began
            return self.result(), browser.find_element(By.ID, "output").text, simulator.commands_logged()[1:], took
        finally:
            browser.find_element(By.ID, "disconnect").click()
            WebDriverWait(browser, 5).until(lambda _: browser.find_element(By.ID, "connectBridge").is_enabled())
            simulator.stop()

    def unwritten(self):
        """The path of the file a payload writes, which no earlier case may have left."""
        written = os.path.join(self.scratch, WRITTEN)
        if os.path.exists(written):
            os.unlink(written)
        return written

    def test_the_issues_files_write_no_file(self):
        # A beep whose comment ends early in one language, then writes a file there.
        plain = self.exports(saved(block("zarbo_beep")))
        for language, comment in [("python", PAYLOADS[0][1]), ("javascript", PAYLOADS[1][1])]:
            with self.subTest(language=language):
                written = self.unwritten()
                path = self.exports(saved(block("zarbo_beep", comment=comment.replace("{file}", WRITTEN))))[language]
                status, _, errors, logged = self.run_export(language, path)
                self.assertFalse(os.path.exists(written))
                self.assertEqual(status, 0, errors)
                self.assertEqual([self.short(line) for line in logged], ["beep", "motor off"])
                self.assertEqual(shape_of(language, path)[0], shape_of(language, plain[language])[0])

    def test_no_text_of_a_file_becomes_code(self):
        plain = self.exports(payload_program(PLAIN))
        shapes = {language: shape_of(language, path)[0] for language, path in plain.items()}
        for case, payload in PAYLOADS:
            with self.subTest(payload=case):
                written = self.unwritten()
                payload = payload.replace("{file}", WRITTEN)
                paths = self.exports(payload_program(payload))
                for language, path in paths.items():
                    status, output, errors, _ = self.run_export(language, path)
                    self.assertFalse(os.path.exists(written), language)
                    if "\ud800" not in payload:  # Python cannot print a lone surrogate
                        self.assertEqual((status, output), (0, payload + "\n" + payload + "\n"), errors)
                    shape, strings = shape_of(language, path)
                    self.assertEqual(shape, shapes[language], language)
                    # The text is the program's two strings, whole.
                    self.assertEqual(strings.count(payload), 2, language)

    def test_comments_hold_their_text_on_lines_of_their_own(self):
        # What a crafted comment says reaches the export as comment lines, one per line it had.
        comment = "one\rtwo\u2028three\r\nfour\x85five\0six"
        paths = self.exports(saved(block("zarbo_beep", comment=comment)))
        comments = [entry["value"] for entry in javascript_parsed(paths["javascript"])["comments"]]
        self.assertEqual([line for line in comments if line.strip() in ("one", "two", "three", "four", "five six")],
                         [" one", " two", " three", " four", " five six"])
        with open(paths["python"], newline="") as file:
            lines = file.read().split("\n")
        self.assertEqual([line.strip() for line in lines if line.strip().startswith("# ")],
                         ["# one", "# two", "# three", "# four", "# five six"])

    def refused(self, program, plant=None):
        """Loads `program`, changes the page's blocks with the script `plant` if given, and returns
        the words of each export's refusal; neither export may be written."""
        self.assertEqual(self.load(program), "loaded program.json")
        if plant:
            self.browser.execute_script(plant)
        words = {}
        for language in ["python", "javascript"]:
            path, words[language] = self.export(language)
            self.assertIsNone(path, language)
            self.assertIn("error", self.browser.find_element(By.ID, "result").get_attribute("class"))
        return words

    def test_blocks_choices_and_numbers_the_editor_does_not_have_are_refused_by_name(self):
        sensor = block("zarbo_sensor", {"MODE": "value"}, {"N": 1}, block_id="sensor")
        compare = block("logic_compare", {"OP": "LT"}, {"A": 1, "B": 2}, block_id="compare")
        for case, program, words in [
                ("a block of Blockly's the editor does not offer",
                 saved(block("zarbo_beep"), block("text_print", inputs={"TEXT": text("x")}, block_id="crafted")),
                 "nothing was exported: block crafted is a text_print, not one of the editor's blocks"),
                ("a value the editor does not offer", saved(
                    block("zarbo_print", inputs={"VALUE": block("lists_create_empty", block_id="crafted")})),
                 "nothing was exported: block crafted is a lists_create_empty, not one of the editor's blocks")] + [
                ("a number of %s" % number, saved(block("zarbo_wait", inputs={
                    "MS": {"shadow": {"type": "math_number", "id": "crafted", "fields": {"NUM": number}}}})),
                 "nothing was exported: block crafted holds %s, not a finite number" % shown)
                for number, shown in [("Infinity", "Infinity"), ("-Infinity", "-Infinity"), ("1e999", "Infinity")]]:
            with self.subTest(case=case):
                self.assertEqual(self.refused(program), {"python": words, "javascript": words})
        # Blockly puts a choice a file names that its dropdown lacks back to the first one; a
        # choice held all the same (planted here behind the dropdown's check) is refused.
        for field, program in [
                ("ACTION", saved(block("zarbo_motor", {"ACTION": "motorOn"}, block_id="crafted"))),
                ("MODE", saved(block("zarbo_print", inputs={"VALUE": sensor | {"id": "crafted"}}))),
                ("OP", saved(block("zarbo_print", inputs={"VALUE": compare | {"id": "crafted"}}))),
                ("OP", saved(block("zarbo_print", inputs={"VALUE": arithmetic(1, "ADD", 2) | {"id": "crafted"}})))]:
            with self.subTest(choice=field):
                plant = ("Blockly.getMainWorkspace().getBlockById('crafted').getField(%r).value_ = "
                         "\"motorOn(); await import('node:fs')\"" % field)
                words = "nothing was exported: block crafted holds the choice \"motorOn(); await import('node:fs')\"," \
                        " which the editor does not offer"
                self.assertEqual(self.refused(program, plant), {"python": words, "javascript": words})

    def test_names_the_exports_use_are_renamed(self):
        # Every name an export of an empty program uses, and those its parts use for
        # themselves, as variables of a program that also sends talk2Motor and motor on.
        plain = self.exports(saved())
        used = {"board", "time", "sys", "argparse", "zarbolink", "main", "run", "resolve"}
        for node in ast.walk(ast.parse(open(plain["python"]).read())):
            used.update([node.id] if isinstance(node, ast.Name) else [node.arg] if isinstance(node, ast.arg) else
                        [node.name] if isinstance(node, ast.FunctionDef) else [])

        def identifiers(node):
            if isinstance(node, dict):
                if node.get("type") == "Identifier":
                    used.add(node["name"])
                for key, value in node.items():
                    if not (node.get("type") == "MemberExpression" and key == "property" and not node["computed"]):
                        identifiers(value)
            elif isinstance(node, list):
                for value in node:
                    identifiers(value)
        identifiers(javascript_parsed(plain["javascript"])["ast"])
        # Blockly takes names that differ only in case for one variable; one of each is kept.
        names = sorted({name.lower(): name for name in sorted(used)}.values())
        program = saved(*[block("variables_set", {"VAR": {"id": "v%d" % n}}, {"VALUE": n}) for n in range(len(names))],
                        block("zarbo_talk", inputs={"VALUE": 7}), block("zarbo_motor", {"ACTION": "motorOn"}),
                        *[block("zarbo_print", inputs={"VALUE": block("variables_get", {"VAR": {"id": "v%d" % n}})})
                          for n in range(len(names))],
                        variables=names)
        paths = self.exports(program)
        for language, path in paths.items():
            with self.subTest(language=language, names=" ".join(names)):
                status, output, errors, logged = self.run_export(language, path)
                self.assertEqual((status, output), (0, "".join("%d\n" % n for n in range(len(names)))), errors)
                self.assertEqual(logged[0], "talk2Motor: motor selection 0x07")
                self.assertRegex(logged[1], r"^motor on: ")
                self.assertEqual(logged[2], "talk2Motor: motor selection 0x07")
                self.assertRegex(logged[3], r"^motor off: motor off, .*selection 0x07$")
                self.assertEqual(len(logged), 4, logged)

    def test_the_end_turns_off_every_selection_used(self):
        def talk(value):
            return block("zarbo_talk", inputs={"VALUE": value})
        on = block("zarbo_motor", {"ACTION": "motorOn"})
        off = block("zarbo_motor", {"ACTION": "motorOff"})
        for case, body, status, sent, end in [
                ("no talk2Motor", [on], 0, ["motor on"], [None]),
                ("selections 1, 2, 1, 3", [talk(1), on, talk(2), off, talk(1), talk(3)], 0,
                 ["talk2Motor 1", "motor on", "talk2Motor 2", "motor off", "talk2Motor 1", "talk2Motor 3"], [1, 2, 3]),
                ("a refused one after 5", [talk(5), on, talk(300)], 1, ["talk2Motor 5", "motor on"], [5])]:
            with self.subTest(program=case):
                paths = self.exports(saved(*[dict(part, id="b%d" % n) for n, part in enumerate(body)]))
                for language, path in paths.items():
                    ran, _, errors, logged = self.run_export(language, path)
                    self.assertEqual(ran != 0, status != 0, (language, errors))
                    safe_stop = [line for selection in end for line in
                                 ([] if selection is None else ["talk2Motor %d" % selection]) + ["motor off"]]
                    self.assertEqual([self.short(line) for line in logged], sent + safe_stop, language)

    @staticmethod
    def short(line):
        """A simulator log line as "talk2Motor N" or the command's name."""
        selection = re.match(r"^talk2Motor: motor selection 0x([0-9A-F]{2})$", line)
        return "talk2Motor %d" % int(selection.group(1), 16) if selection else line.split(":")[0]

    def test_waits_last_as_long_as_the_page_waits(self):
        expressions = [
            (arithmetic(3000, "MINUS", 2990), 10), (arithmetic(2, "ADD", 8), 10), (arithmetic(2, "MULTIPLY", 5), 10),
            (arithmetic(100, "DIVIDE", 10), 10), (arithmetic(10, "POWER", 1), 10),
            (arithmetic(arithmetic(40, "MINUS", 20), "MINUS", 10), 10),
            (arithmetic(40, "MINUS", arithmetic(20, "ADD", 10)), 10),
            (arithmetic(arithmetic(60, "DIVIDE", 2), "DIVIDE", 3), 10), (arithmetic(-2, "MULTIPLY", -5), 10), (15, 15)]
        program = saved(*[block("zarbo_wait", inputs={"MS": ms}) for ms, _ in expressions])
        expected = [ms for _, ms in expressions]
        paths = self.exports(program)
        # The values each export hands its sleep, seconds in Python and milliseconds in JavaScript.
        python = subprocess.run(["/usr/bin/python3", "-c", """if True:
            import json, runpy, sys, types
            waits = []
            main = runpy.run_path(sys.argv[1])["main"]
            main.__globals__["time"] = types.SimpleNamespace(sleep=waits.append)
            main(None, [])
            print(json.dumps(waits))""", paths["python"]], env=PYTHON_ENV, capture_output=True, text=True, timeout=30)
        self.assertEqual(python.returncode, 0, python.stderr)
        seconds = json.loads(python.stdout)
        self.assertEqual(len(seconds), len(expected))
        for got, ms in zip(seconds, expected):
            self.assertTrue(math.isclose(got, ms / 1000), (seconds, expected))
        module = os.path.join(self.scratch, "program.mjs")
        os.replace(paths["javascript"], module)
        javascript = subprocess.run(["node", "--input-type=module", "-e", """
            const waits = [];
            const later = globalThis.setTimeout;
            globalThis.setTimeout = (then, ms) => { waits.push(ms); return later(then, 0); };
            const { run } = await import(%s);
            await run({ motorOff: async () => {} });
            console.log(JSON.stringify(waits));""" % json.dumps("file://" + module)],
            capture_output=True, text=True, timeout=30)
        self.assertEqual(javascript.returncode, 0, javascript.stderr)
        self.assertEqual(json.loads(javascript.stdout), expected)
        # The page waits their sum: far from the thousands of seconds a lost pair of parentheses gives.
        result, _, _, took = self.run_in_page(program)
        self.assertEqual(result, "finished; motor off")
        self.assertGreaterEqual(took, sum(expected) / 1000)
        self.assertLess(took, sum(expected) / 1000 + 10)

    def test_talk2motor_and_repeat_mean_the_same_in_the_page_and_both_exports(self):
        def beeps_between_pings(logged):
            counts, count = [], 0
            for line in logged:
                if line == "ping":
                    counts.append(count)
                    count = 0
                elif line.startswith("beep:"):
                    count += 1
            return counts

        # Each repeat count, then a ping: 2.5 times goes round 3 times, as the page counts.
        counts = [(2.5, 3), (3, 3), (0.2, 1), (0, 0), (-1, 0), (arithmetic(5, "DIVIDE", 2), 3)]
        program = saved(*[part for times, _ in counts
                          for part in [repeat(times, block("zarbo_beep")), block("zarbo_ping")]])
        expected = [n for _, n in counts]
        paths = self.exports(program)
        result, _, logged, _ = self.run_in_page(program)
        self.assertEqual((result, beeps_between_pings(logged)), ("finished; motor off", expected))
        for language, path in paths.items():
            with self.subTest(repeat=language):
                status, _, errors, logged = self.run_export(language, path)
                self.assertEqual((status, beeps_between_pings(logged)), (0, expected), errors)

        # A talk2Motor value out of 0..255 or not whole is refused in the page's words, nothing sent.
        for value in [300, 256, -1, 2.5]:
            program = saved(block("zarbo_talk", inputs={"VALUE": value}))
            paths = self.exports(program)
            result, _, logged, _ = self.run_in_page(program)
            ends = {"page": (result != "finished; motor off", result, logged)}
            for language, path in paths.items():
                status, _, errors, logged = self.run_export(language, path)
                ends[language] = (status != 0, errors, logged)
            for where, (failed, words, logged) in ends.items():
                with self.subTest(talk2Motor=value, where=where):
                    self.assertTrue(failed)
                    self.assertIn(TALK_RANGE, words)
                    self.assertEqual([self.short(line) for line in logged], ["motor off"])
        # A whole value, however it is made, is sent as it is.
        program = saved(block("zarbo_talk", inputs={"VALUE": 255}),
                        block("zarbo_talk", inputs={"VALUE": arithmetic(6, "DIVIDE", 2)}))
        paths = self.exports(program)
        _, _, logged, _ = self.run_in_page(program)
        self.assertEqual([self.short(line) for line in logged[:2]], ["talk2Motor 255", "talk2Motor 3"])
        for language, path in paths.items():
            with self.subTest(talk2Motor="255 and 6 / 2", where=language):
                status, _, errors, logged = self.run_export(language, path)
                self.assertEqual(status, 0, errors)
                self.assertEqual([self.short(line) for line in logged[:2]], ["talk2Motor 255", "talk2Motor 3"])


if __name__ == "__main__":
    unittest.main()
