#!/usr/bin/env python3
"""Checks what a guest with several processors sent (see guest-load.sh):
-H without VEQ_SHARED_PORTS=1 halts with exit code 4 and says why; with it,
under three lspci loops every report equals the one made while the guest was
quiet; configuration space after those runs, and after each writer phase
(setpci loops, veq -D loops, each alone and beside veq -H -D runs, which
must all halt with exit code 4), equals the dump taken at boot; prints the
counts. With --no-pci, checks the guest without PCI (guest-no-pci.sh): the
program halts with its no-BIOS message and exit code 2; veq-capture saves
the BIOS segment and names it, and its replay halts alike.

    load_check.py NAME SERIAL_LOG [--no-pci]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check import received  # noqa: E402

PHASES = ("setpci-alone", "setpci-beside-direct", "veq-alone", "veq-beside-direct")


def changed_registers(before, after):
    """The lines of lspci -xxx that differ, function by function."""
    diffs, function = [], None
    for old, new in zip(before.decode().splitlines(), after.decode().splitlines()):
        if not old.startswith(" ") and ":" in old[:3] and "." in old[:8]:
            function = old.split()[0]
        if old != new:
            diffs.append("%s: %s -> %s" % (function, old, new))
    return diffs


def check_load(files, problems):
    refused = files["refused"].decode("latin-1")
    if files["refused.exit"].decode().strip() != "4" or "VEQ_SHARED_PORTS=1" not in refused:
        problems.append("-H without consent: exit %s, %r" % (files["refused.exit"].decode().strip(), refused[-300:]))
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
        problems.append("configuration space changed under the lspci loops: %s"
                        % changed_registers(files["boot"], files["after"])[:8])
    stress = files["stress"].decode().strip()
    if not stress.startswith("port reads"):
        problems.append("the stress tool did not run: " + stress)
    halts = []
    for phase in PHASES:
        if files["dump-" + phase] != files["boot"]:
            problems.append("configuration space changed in the phase %s: %s"
                            % (phase, changed_registers(files["boot"], files["dump-" + phase])[:8]))
        if phase.endswith("beside-direct"):
            codes = files["direct-" + phase].decode().split()
            if not codes or set(codes) != {"4"}:
                problems.append("veq -H -D beside the writers of %s: exit codes %s" % (phase, sorted(set(codes))))
            halts.append(len(codes))
    writer_runs = len(files["writer-runs"].decode().split())
    if writer_runs == 0:
        problems.append("the veq -D writers never finished a run")
    return ("-H halts without consent; 40 reports under load with it equal the quiet ones; %s; "
            "%d and %d runs of veq -H -D beside setpci and veq -D writers (%d runs), all halted; "
            "configuration space unchanged after every phase; %s"
            % (stress, halts[0], halts[1], writer_runs, written_note(files, problems)))


def written_note(files, problems):
    """The functions a run through the kernel still sizes by the write: the
    boot VGA's ROM alone, which the kernel knows only as its shadow."""
    written = [w[5:] for w in files["written"].decode().split()]
    if len(written) != 1:
        problems.append("functions written through the kernel: %s, expected the boot VGA's alone" % written)
    return "written through the kernel: %s" % (" ".join(written) or "none")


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
        capture, snapshot = files["capture.out"].decode("latin-1"), files["snapshot"].decode("latin-1")
        if not capture.strip().endswith("exit 0") or "the BIOS segment in bios.bin" not in capture:
            problems.append("veq-capture: %r" % capture)
        if "veq-pcibios none\nveq-bios bios.bin\n" not in snapshot:
            problems.append("the snapshot does not name its BIOS segment: %r" % snapshot)
        if files["replay.exit"].decode().strip() != "2" or files["replay"] != files["report"]:
            problems.append("the replay: exit %s, %r" % (files["replay.exit"].decode().strip(),
                                                        files["replay"].decode("latin-1")[-400:]))
        summary = ("no PCI: the program halts with exit code %s; the capture names its BIOS segment and its replay "
                   "halts alike" % exit_code)
    else:
        summary = check_load(files, problems)
    return finish(name, problems, summary)


def finish(name, problems, summary):
    """Prints the problems, or else the summary; the exit code."""
    for p in problems:
        print("%s machine: %s" % (name, p))
    if problems:
        return 1
    print("%s machine: %s" % (name, summary))
    return 0


if __name__ == "__main__":
    sys.exit(main())
