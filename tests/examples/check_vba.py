# SPDX-License-Identifier: MIT
"""Checks the VBA module's Declare statements against the DLL's export tables,
since VBA cannot run here: in each branch of #If VBA7 every export is declared
once, by its exact name as Alias, from ZarboLink.dll, with as many ByVal Long
arguments as the 32-bit export table's __stdcall byte count says, returning
Long; the VBA7 branch with PtrSafe, the other without.

    check_vba.py MODULE.bas exports.def exports-i686.def
"""

import re
import sys

_DECLARE = re.compile(r'^\s*(Public|Private)\s+Declare\s+(PtrSafe\s+)?Function\s+(\w+)\s+Lib\s+"([^"]+)"'
                      r'(?:\s+Alias\s+"([^"]+)")?\s*\(([^)]*)\)\s*As\s+(\w+)\s*$', re.IGNORECASE)
_ARGUMENT = re.compile(r"^ByVal\s+\w+\s+As\s+Long$", re.IGNORECASE)


def export_names(definition):
    """The names of a .def file's EXPORTS section."""
    names = []
    exporting = False
    for line in definition.splitlines():
        line = line.split(";")[0].strip()
        if line.upper() == "EXPORTS":
            exporting = True
        elif exporting and line:
            names.append(line.split()[0])
    return names


def argument_counts(definition_i686):
    """Each export's argument count, from its __stdcall symbol's byte count (beep@0)."""
    counts = {}
    for line in definition_i686.splitlines():
        found = re.match(r"^\s*(\w+)\s*=\s*\w+@(\d+)", line.split(";")[0])
        if found:
            counts[found.group(1)] = int(found.group(2)) // 4
    return counts


def branches(module):
    """The Declare lines of the VBA7 branch and of the #Else branch."""
    found = {"VBA7": [], "else": []}
    branch = None
    for line in module.splitlines():
        words = line.strip().lower()
        if words.startswith("'"):
            continue
        if words.startswith("#if vba7"):
            branch = "VBA7"
        elif words.startswith("#else") and branch == "VBA7":
            branch = "else"
        elif words.startswith("#end if"):
            branch = None
        elif re.search(r"\bDeclare\b", line, re.IGNORECASE):
            if branch is None:
                raise ValueError("Declare outside #If VBA7 ... #Else ... #End If: " + line.strip())
            found[branch].append(line)
    return found


def problems(module, definition, definition_i686):
    """Every mismatch between the module and the export tables, in words."""
    names = export_names(definition)
    counts = argument_counts(definition_i686)
    found = []
    if sorted(names) != sorted(counts):
        found.append("the two export tables list different names")
    for branch, lines in branches(module).items():
        declared = {}
        for line in lines:
            match = _DECLARE.match(line)
            if not match:
                found.append("%s: not a declaration this check understands: %s" % (branch, line.strip()))
                continue
            _, ptrsafe, vba_name, library, alias, arguments, result = match.groups()
            if library.lower() != "zarbolink.dll":
                continue  # the system's own functions, such as kernel32's LoadLibraryA
            export = alias or vba_name
            where = "%s: %s" % (branch, vba_name)
            if export in declared:
                found.append("%s: %s declared twice" % (where, export))
            declared[export] = vba_name
            if export not in counts:
                found.append("%s: the DLL exports no %s" % (where, export))
            if bool(ptrsafe) != (branch == "VBA7"):
                found.append("%s: PtrSafe belongs in the VBA7 branch only" % where)
            if alias is None and vba_name.lower() in ("close", "connect"):
                found.append("%s: needs an Alias" % where)
            listed = [a.strip() for a in arguments.split(",") if a.strip()]
            if any(not _ARGUMENT.match(a) for a in listed):
                found.append("%s: every argument must be ByVal ... As Long" % where)
            if export in counts and len(listed) != counts[export]:
                found.append("%s: %d arguments, the DLL's %s takes %d" % (where, len(listed), export, counts[export]))
            if result.lower() != "long":
                found.append("%s: returns %s, the DLL returns Long" % (where, result))
        for export in names:
            if export not in declared:
                found.append("%s: %s is not declared" % (branch, export))
    return found


def main(arguments):
    texts = []
    for path in arguments:
        with open(path, encoding="utf-8") as file:
            texts.append(file.read())
    found = problems(*texts)
    for problem in found:
        print("%s: %s" % (arguments[0], problem))
    if not found:
        print("%s: %d exports declared in both branches" % (arguments[0], len(export_names(texts[1]))))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
