#!/usr/bin/env python3
"""Writes docs/parameters.md, the reference of Vorlen's host parameters, from the built bundle.

Every name, default, range and choice text comes from the bundle as a host sees it, through `vorlen-host info`
and one `vorlen-host text` call. The identifiers and the kinds come from the definition table's source, because a
host sees neither: VST3 gives each parameter a number, and a switch looks like a choice of two. The script stops
with an error when the source's table and the bundle disagree on the count or a name.

    python3 scripts/parameter-reference.py --out docs/parameters.md     # regenerate the file
    python3 scripts/parameter-reference.py --check docs/parameters.md   # what the ParameterReference test runs

--host and --bundle default to the build in build/ of this checkout.
"""

import argparse
import difflib
import json
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_HOST = os.path.join(ROOT, "build", "bin", "vorlen-host")
DEFAULT_BUNDLE = os.path.join(ROOT, "build", "Vorlen_artefacts", "Release", "VST3", "Vorlen.vst3")
DEFINITIONS = os.path.join(ROOT, "Source", "V5", "Parameters", "ParameterDefinitions.cpp")
REGENERATE = "python3 scripts/parameter-reference.py --out docs/parameters.md"

# The table's rows are calls of its three makers: continuous("v5.mix", "MIX", ...), toggle(...) and choice(...).
ROW = re.compile(r'\b(continuous|toggle|choice)\(\s*"([^"]*)"\s*,\s*"([^"]*)"')
KIND_WORDS = {"continuous": "continuous", "toggle": "switch", "choice": "choice"}
# A continuous parameter's text: a number, a blank and its unit.
NUMBER_AND_UNIT = re.compile(r"^(-?[0-9]+(?:\.[0-9]+)?) (\S.*)$")
# ALGORITHM and MOTION SHAPE store a code k as k / 255.
CODE_STEPS = 255


class Mismatch(Exception):
    pass


def read_definitions(path):
    with open(path, encoding="utf-8") as source:
        return [(KIND_WORDS[maker], identifier, name) for maker, identifier, name in ROW.findall(source.read())]


def run_host(host, *args):
    result = subprocess.run([host, *args], capture_output=True, text=True)
    if result.returncode != 0:
        raise Mismatch("vorlen-host %s failed: %s" % (args[0], result.stderr.strip()))
    return result.stdout


def texts(host, bundle, queries):
    """The texts of (parameter index, normalised value) pairs, from one load of the bundle."""
    pairs = []
    for index, value in queries:
        pairs += [str(index), repr(value)]
    lines = run_host(host, "text", bundle, *pairs).split("\n")
    if len(lines) != len(queries) + 1 or lines[-1] != "":
        raise Mismatch("vorlen-host text answered %d lines for %d values" % (len(lines) - 1, len(queries)))
    return dict(zip(queries, lines))


def cell(text):
    return text.replace("\\", "\\\\").replace("|", "\\|")


def number(value):
    return "%.6g" % value


def split_unit(text, name):
    match = NUMBER_AND_UNIT.match(text)
    if match is None:
        raise Mismatch("%s: '%s' is not a number and a unit" % (name, text))
    return match.group(1), match.group(2)


def code_table(title, name, codes, text_of):
    """The codes a code-valued choice names, up to the first that reads like the missing code 255."""
    missing = text_of(CODE_STEPS)
    pattern = missing.replace(str(CODE_STEPS), "%d")
    if pattern == missing:
        raise Mismatch("%s: the text of code 255, '%s', does not name its code" % (name, missing))
    count = next(k for k in range(CODE_STEPS + 1) if text_of(k) == pattern % k)
    if any(text_of(k) != pattern % k for k in range(count, CODE_STEPS + 1)):
        raise Mismatch("%s: a code above %d has a name" % (name, count))
    codes[name] = count

    lines = ["## %s" % title, "", "| Code | Value | Text |", "| ---: | ---: | --- |"]
    for k in range(count):
        lines.append("| %d | %s | %s |" % (k, number(k / CODE_STEPS), cell(text_of(k))))
    lines += ["", "Codes %d to 255 (values %s to 1) read `%s`, with the code." % (
        count, number(count / CODE_STEPS), pattern.replace("%d", "code"))]

    shared = {}
    for k in range(count):
        shared.setdefault(text_of(k), []).append(k)
    groups = [group for group in shared.values() if len(group) > 1]
    if groups:
        lines += ["Codes that read the same name: %s; so the %d codes show %d different names." % (
            "; ".join(" and ".join(str(k) for k in group) for group in groups), count, len(shared))]
    return lines + [""]


def render(host, bundle, definitions_path):
    info = json.loads(run_host(host, "info", bundle))
    parameters = info["parameters"]
    definitions = read_definitions(definitions_path)
    if len(definitions) != len(parameters):
        raise Mismatch("the definition table has %d rows, the bundle %d parameters" % (len(definitions), len(parameters)))
    for (kind, identifier, name), parameter in zip(definitions, parameters):
        if name != parameter["name"]:
            raise Mismatch("row %d of the table is %s '%s', the bundle's parameter %d '%s'" % (
                parameter["index"], identifier, name, parameter["index"], parameter["name"]))

    queries = []
    for (kind, _, _), parameter in zip(definitions, parameters):
        steps = parameter["steps"]
        queries += [(parameter["index"], 0.0), (parameter["index"], 1.0)] if steps == 0 else [
            (parameter["index"], k / steps) for k in range(steps + 1)]
    text = texts(host, bundle, queries)

    rows = []
    code_sections = []
    codes = {}
    for (kind, identifier, name), parameter in zip(definitions, parameters):
        index, steps, default = parameter["index"], parameter["steps"], parameter["text"]
        unit = ""
        if kind == "continuous":
            low, low_unit = split_unit(text[(index, 0.0)], name)
            high, high_unit = split_unit(text[(index, 1.0)], name)
            default, unit = split_unit(default, name)
            if not low_unit == high_unit == unit:
                raise Mismatch("%s: units '%s', '%s' and '%s' differ" % (name, low_unit, high_unit, unit))
            choices = "%s to %s" % (low, high)
        elif steps == CODE_STEPS:
            title = "%s codes" % name
            code_sections += code_table(title, name, codes, lambda k, i=index: text[(i, k / CODE_STEPS)])
            anchor = title.lower().replace(" ", "-")
            choices = "code / 255: codes 0 to %d ([list](#%s))" % (codes[name] - 1, anchor)
            kind = "code"
        else:
            choices = ", ".join(text[(index, k / steps)] for k in range(steps + 1))
            if kind == "choice":
                kind = "choice of %d" % (steps + 1)
        rows.append("| %d | `%s` | %s | %s | %s | %s | %s | %s |" % (
            index, identifier, cell(name), kind, cell(choices), cell(default), number(parameter["default"]), unit))

    head = [
        "# Host parameters",
        "",
        "<!-- Written by scripts/parameter-reference.py from the built bundle; do not edit. -->",
        "",
        "Vorlen's %d host parameters in host order, as `vorlen-host info` and `vorlen-host text` read them from the"
        % len(parameters),
        "built bundle. A host addresses a parameter by its position (#) and sets it with a normalised value from 0 to 1.",
        "",
        "- Range: the texts at 0 and at 1, in the unit of the last column. A host that lets you type a value reads",
        "  the number in that unit.",
        "- Choices: of n choices, choice k (counted from 0) is the value k / (n - 1); a value between two choices",
        "  takes the nearer one. A switch is Off below 0.5 and On from 0.5.",
        "- ALGORITHM and MOTION SHAPE store a code k as k / 255; their codes are listed below the table.",
        "- VAR A to VAR D read as percentages here; the editor shows each under the selected algorithm's own name",
        "  and in its own unit.",
        "- Default: the text of a new instance's value, then that value.",
        "",
        "After these, the VST3 wrapper lists %d parameters that carry MIDI controllers, channel pressure and pitch"
        % info["midiControllerParameterCount"],
        "bend; they are not Vorlen's and are not listed here.",
        "",
        "This file is generated: after a change to a parameter, run `%s`." % REGENERATE,
        "The `ParameterReference` test fails while it differs from what the script writes.",
        "",
        "| # | Identifier | Name | Kind | Range or choices | Default | Normalised default | Unit |",
        "| ---: | --- | --- | --- | --- | --- | ---: | --- |",
    ]
    return "\n".join(head + rows + [""] + code_sections)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default=DEFAULT_HOST)
    parser.add_argument("--bundle", default=DEFAULT_BUNDLE)
    parser.add_argument("--definitions", default=DEFINITIONS)
    target = parser.add_mutually_exclusive_group()
    target.add_argument("--out", help="write the reference to this file (default: standard output)")
    target.add_argument("--check", help="fail with a diff when this file differs from the reference")
    args = parser.parse_args()

    try:
        reference = render(args.host, args.bundle, args.definitions)
    except Mismatch as error:
        print("parameter-reference: %s" % error, file=sys.stderr)
        return 2

    if args.check is None:
        if args.out is None:
            sys.stdout.write(reference)
        else:
            with open(args.out, "w", encoding="utf-8", newline="\n") as out:
                out.write(reference)
        return 0

    # The check writes the reference to a temporary file first, as --out would, and compares that file.
    with tempfile.TemporaryDirectory() as folder:
        written = os.path.join(folder, "parameters.md")
        with open(written, "w", encoding="utf-8", newline="\n") as out:
            out.write(reference)
        with open(written, encoding="utf-8") as now:
            expected = now.read()
    try:
        with open(args.check, encoding="utf-8") as kept:
            current = kept.read()
    except OSError as error:
        current = ""
        print("parameter-reference: %s" % error, file=sys.stderr)
    if current == expected:
        return 0
    sys.stdout.writelines(difflib.unified_diff(
        current.splitlines(True), expected.splitlines(True), args.check, "what the script writes now"))
    print("\n%s is out of date; regenerate it from the repository root with:\n    %s\n"
          "(with --host and --bundle for a build outside build/)" % (args.check, REGENERATE))
    return 1


if __name__ == "__main__":
    sys.exit(main())
