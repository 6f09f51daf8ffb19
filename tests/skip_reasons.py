#!/usr/bin/env python3
"""Prints, after a CTest run, each test that was skipped and why: the line
a script printed ("skipped: ..."), or the message of a GoogleTest skip.

    skip_reasons.py JUNIT_XML      (ctest --output-junit)
"""
import sys
import xml.etree.ElementTree as ElementTree


def reason(output):
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("skipped: "):
            return line[len("skipped: "):]
        if line.endswith(": Skipped") and i + 1 < len(lines):
            return lines[i + 1]
    return "no reason given"


def main():
    try:
        suite = ElementTree.parse(sys.argv[1]).getroot()
    except (OSError, ElementTree.ParseError) as e:
        print("skip_reasons: %s" % e)
        return 0
    skipped = [(case.get("name"), reason(case.findtext("system-out") or ""))
               for case in suite.iter("testcase") if case.find("skipped") is not None]
    if skipped:
        print("Skipped, with their reasons:")
        for name, why in skipped:
            print("  %s: %s" % (name, why))
    return 0


if __name__ == "__main__":
    sys.exit(main())
