#!/usr/bin/env python3
"""Checks what a guest with several processors sent (see guest-load.sh):
under three lspci loops, every report equals the one made while the guest
was quiet, and configuration space after the runs equals the dump taken at
boot; prints the stress tool's counts of port reads made again. With
--no-pci, checks the guest without PCI (guest-no-pci.sh): the program halts
with its no-BIOS message and exit code 2.

    load_check.py NAME SERIAL_LOG [--no-pci]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check import received  # noqa: E402


def main():
    name, log = sys.argv[1], sys.argv[2]
    files = received(log)
    problems = []
    if "--no-pci" in sys.argv:
        exit_code = files["report.exit"].decode().strip()
        report = files["report"].decode("latin-1")
        if exit_code != "2":
            problems.append("exit code %s, expected 2" % exit_code)
        if "No PCI BIOS was detected!" not in report:
            problems.append("no halt message:\n" + report[-400:])
        summary = "no PCI: the program halts with exit code %s" % exit_code
    else:
        wrong = files["wrong"].decode().split()
        if wrong:
            problems.append("reports under load differ from the quiet ones: " + " ".join(wrong))
            for kind in ("direct", "kernel"):
                if files["wrong-" + kind]:
                    quiet = files["quiet-" + kind].decode("latin-1").splitlines()
                    got = files["wrong-" + kind].decode("latin-1").splitlines()
                    diff = [("- " + a, "+ " + b) for a, b in zip(quiet, got) if a != b][:5]
                    problems.append("%s, first differences: %s" % (kind, diff))
        if files["boot"] != files["after"]:
            problems.append("configuration space changed: lspci -xxx after the runs differs from the boot dump")
        stress = files["stress"].decode().strip()
        if not stress.startswith("port reads"):
            problems.append("the stress tool did not run: " + stress)
        summary = "40 reports under load equal the quiet ones; configuration space unchanged; " + stress
    for p in problems:
        print("%s machine: %s" % (name, p))
    if problems:
        return 1
    print("%s machine: %s" % (name, summary))
    return 0


if __name__ == "__main__":
    sys.exit(main())
