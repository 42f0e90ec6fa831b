# SPDX-License-Identifier: MIT
"""Saved block-editor programs written short, as blockCases.json writes them: a program is a list
of statements, each a list whose first item names the block, e.g. ["if", [[cond, [...]]], [...]];
an expression is a number, a string, true/false, or such a list ("get", "not", "and", "or",
"sensor", a comparison "EQ".."GTE", an arithmetic "ADD".."POWER")."""

import itertools

COMPARE = {"EQ", "NEQ", "LT", "LTE", "GT", "GTE"}
ARITHMETIC = {"ADD", "MINUS", "MULTIPLY", "DIVIDE", "POWER"}


class Builder:
    """Turns the short form into Blockly's JSON, giving every block an id and every variable one."""

    def __init__(self):
        self.ids = itertools.count(1)
        self.variables = {}

    def block(self, kind, fields=None, inputs=None, **extra):
        made = {"type": kind, "id": "b%d" % next(self.ids), **extra}
        if fields:
            made["fields"] = fields
        inputs = {name: link for name, link in (inputs or {}).items() if link}
        if inputs:
            made["inputs"] = inputs
        return made

    def variable(self, name):
        return {"id": self.variables.setdefault(name, "v_" + name)}

    def value(self, expression):
        """An input holding the expression: a shadow number where the toolbox has one."""
        if isinstance(expression, bool):
            return {"block": self.block("logic_boolean", {"BOOL": "TRUE" if expression else "FALSE"})}
        if isinstance(expression, (int, float)):
            return {"shadow": self.block("math_number", {"NUM": expression})}
        if isinstance(expression, str):
            return {"block": self.block("text", {"TEXT": expression})}
        head, *rest = expression
        if head == "get":
            return {"block": self.block("variables_get", {"VAR": self.variable(rest[0])})}
        if head == "not":
            return {"block": self.block("logic_negate", inputs={"BOOL": self.value(rest[0])})}
        if head in ("and", "or"):
            return {"block": self.block("logic_operation", {"OP": head.upper()},
                                        {"A": self.value(rest[0]), "B": self.value(rest[1])})}
        if head in COMPARE:
            return {"block": self.block("logic_compare", {"OP": head}, {"A": self.value(rest[0]), "B": self.value(rest[1])})}
        if head in ARITHMETIC:
            return {"block": self.block("math_arithmetic", {"OP": head},
                                        {"A": self.value(rest[0]), "B": self.value(rest[1])})}
        if head == "sensor":
            return {"block": self.block("zarbo_sensor", {"MODE": rest[1] if len(rest) > 1 else "value"},
                                        {"N": self.value(rest[0])})}
        raise ValueError("no expression %r" % head)

    def statement(self, item):
        head, *rest = item
        if head == "disabled":
            made = self.statement(rest[0])
            made["enabled"] = False
            return made
        if head == "truth":  # beeps when the expression is true, pings when false
            return self.statement(["if", [[rest[0], [["beep"]]]], [["ping"]]])
        simple = {"beep": "zarbo_beep", "ping": "zarbo_ping"}
        if head in simple:
            return self.block(simple[head])
        if head == "led":
            return self.block("zarbo_led", {"STATE": rest[0]})
        if head == "motor":
            return self.block("zarbo_motor", {"ACTION": rest[0]})
        inputs = {"power": ("zarbo_power", "LEVEL"), "talk": ("zarbo_talk", "VALUE"), "wait": ("zarbo_wait", "MS"),
                  "print": ("zarbo_print", "VALUE")}
        if head in inputs:
            kind, name = inputs[head]
            return self.block(kind, inputs={name: self.value(rest[0])})
        if head == "repeat":
            return self.block("controls_repeat_ext", inputs={"TIMES": self.value(rest[0]), "DO": self.body(rest[1])})
        if head in ("while", "until"):
            return self.block("controls_whileUntil", {"MODE": head.upper()},
                              {"BOOL": self.value(rest[0]), "DO": self.body(rest[1])})
        if head == "forever":
            return self.block("zarbo_forever", inputs={"DO": self.body(rest[0])})
        if head == "for":
            name, start, end, by, body = rest
            return self.block("controls_for", {"VAR": self.variable(name)},
                              {"FROM": self.value(start), "TO": self.value(end), "BY": self.value(by),
                               "DO": self.body(body)})
        if head == "if":
            branches, otherwise = rest
            inputs = {}
            for n, (condition, body) in enumerate(branches):
                inputs["IF%d" % n] = self.value(condition)
                inputs["DO%d" % n] = self.body(body)
            state = {}
            if len(branches) > 1:
                state["elseIfCount"] = len(branches) - 1
            if otherwise is not None:
                state["hasElse"] = True
                inputs["ELSE"] = self.body(otherwise)
            return self.block("controls_if", inputs=inputs, **({"extraState": state} if state else {}))
        if head == "set":
            return self.block("variables_set", {"VAR": self.variable(rest[0])}, {"VALUE": self.value(rest[1])})
        if head == "change":
            return self.block("math_change", {"VAR": self.variable(rest[0])}, {"DELTA": self.value(rest[1])})
        raise ValueError("no statement %r" % head)

    def body(self, statements):
        """The statements chained by "next", as an input's or a "next" link."""
        first = None
        for item in reversed(statements):
            made = self.statement(item)
            if first:
                made["next"] = {"block": first}
            first = made
        return {"block": first} if first else None


def saved_program(statements):
    """The file the editor saves for a program of `statements` under "when started"."""
    builder = Builder()
    start = {"type": "zarbo_start", "id": "start", "x": 40, "y": 40}
    chained = builder.body(statements)
    if chained:
        start["next"] = chained
    variables = [{"name": name, "id": ident} for name, ident in builder.variables.items()]
    return {"format": "zarbolink-blocks", "version": 1,
            "workspace": {"blocks": {"languageVersion": 0, "blocks": [start]}, "variables": variables}}
