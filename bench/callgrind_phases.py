#!/usr/bin/env python3
"""The instructions of a run's phases, from one callgrind output file
(valgrind --tool=callgrind --callgrind-out-file=FILE, its defaults kept).

    callgrind_phases.py FILE PHASE ...

A phase is LABEL=fn:PATTERN (the functions whose name matches the regular
expression) or LABEL=fl:PATTERN (the functions defined in a source file whose
path matches it). Its cost is the inclusive cost of the calls into its
functions from functions outside it: what the run spent in the phase, every
function it called included, counted once even where its functions call one
another. Prints "LABEL COST" a line, after "total COST" (the whole run) and
"main COST" (main's inclusive cost: the run less the process's start and
exit), and "calls:LABEL N" (the calls into the phase).
"""
import re
import sys
from collections import defaultdict

NAMED = re.compile(r"^\((\d+)\)(?: (.*))?$")


class Names:
    """Callgrind's name compression: "(id) name" the first time, "(id)" after."""

    def __init__(self):
        self.by_id = {}

    def take(self, text):
        m = NAMED.match(text.strip())
        if not m:
            return text.strip()
        if m.group(2) is not None:
            self.by_id[m.group(1)] = m.group(2)
        return self.by_id.get(m.group(1), text)


def read_calls(path):
    """The call edges {(caller, callee): [calls, inclusive cost]} by function
    name, the file that defines each function, and the total cost."""
    files, functions = Names(), Names()
    edges = defaultdict(lambda: [0, 0])
    defined_in = {}
    total = None
    fl = fn = callee = None
    pending = None  # (callee, calls) until the call's cost line
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if pending is not None:
                if line and (line[0].isdigit() or line[0] in "+-*"):
                    parts = line.split()
                    edge = edges[(fn, pending[0])]
                    edge[0] += pending[1]
                    edge[1] += int(parts[1]) if len(parts) > 1 else 0
                    pending = None
                continue
            if line.startswith("fl="):
                fl = files.take(line[3:])
            elif line.startswith(("fi=", "fe=", "cfl=", "cfi=")):
                files.take(line.partition("=")[2])
            elif line.startswith("fn="):
                fn = functions.take(line[3:])
                defined_in.setdefault(fn, fl)
            elif line.startswith("cfn="):
                callee = functions.take(line[4:])
            elif line.startswith("calls="):
                pending = (callee, int(line[6:].split()[0]))
            elif line.startswith(("summary:", "totals:")):
                total = int(line.split()[1])
    return edges, defined_in, total


def main():
    edges, defined_in, total = read_calls(sys.argv[1])
    phases = []
    for phase in sys.argv[2:]:
        label, _, rule = phase.partition("=")
        kind, _, pattern = rule.partition(":")
        if kind not in ("fn", "fl"):
            sys.exit("callgrind_phases.py: a phase is LABEL=fn:PATTERN or LABEL=fl:PATTERN, not " + phase)
        phases.append((label, kind, re.compile(pattern)))
    print("total", total)
    main_cost = sum(c for (_, callee), (_, c) in edges.items() if callee == "main")
    print("main", main_cost)
    for label, kind, pattern in phases:
        def inside(function):
            text = function if kind == "fn" else defined_in.get(function) or ""
            return pattern.search(text) is not None

        cost = calls = 0
        for (caller, callee), (n, c) in edges.items():
            if inside(callee) and not inside(caller):
                cost += c
                calls += n
        print(label, cost)
        print("calls:" + label, calls)


if __name__ == "__main__":
    main()
