#!/usr/bin/env python3
"""Checks the guests where other programs use configuration space beside
the program:

    sharing_check.py NAME SERIAL_LOG --two-veq     (guest-two-veq.sh)
    sharing_check.py NAME SERIAL_LOG --bios-ports  (guest-bios-ports.sh)

--two-veq: veq beside veq -D, then veq beside veq-capture --replace, each in
a loop: configuration space, every ROM base register among it, ends as it
was at boot.
--bios-ports: a PCI BIOS whose code reads configuration space through the
ports: called on the default path, its reads all go through the kernel;
beside setpci writers, twenty plain veq runs give the quiet report and
change no register; with an INT 1Ah handler hooked in outside the BIOS
segment, a capture replays the live report.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check import received  # noqa: E402
from load_check import changed_registers, finish  # noqa: E402


def runs(files, name):
    return len(files["runs-" + name].decode().split())


def check_two_veq(files, problems):
    for after in ("after-veq", "after-capture"):
        if files[after] != files["boot"]:
            problems.append("configuration space changed (%s): %s"
                            % (after, changed_registers(files["boot"], files[after])[:8]))
    counts = {n: runs(files, n) for n in ("veq", "veq-D", "veq-beside-capture", "capture")}
    if min(counts.values()) == 0:
        problems.append("a loop never finished a run: %s" % counts)
    return ("%(veq)d runs of veq beside %(veq-D)d of veq -D in 60 s, %(veq-beside-capture)d of veq beside "
            "%(capture)d of veq-capture --replace in 30 s; configuration space unchanged" % counts)


def check_bios_ports(files, problems):
    text = {k: v.decode("cp437") for k, v in files.items()}
    if "patched" not in text["patch"]:
        problems.append("F000:FE6E was not patched: %r" % text["patch"])
    m = re.match(r"PCI BIOS answered 3\.00 last bus 5; configuration bytes read by the BIOS: (\d+) through the kernel,"
                 r" (\d+) through the ports", text["bios-reads"])
    if not m or int(m.group(1)) != 4000 or int(m.group(2)) != 0:
        problems.append("the BIOS's reads: %r (expected 4000 through the kernel, 0 through the ports)"
                        % text["bios-reads"].strip())
    if "PCI BIOS Version 3.00 found!\r\nNumber of PCI Busses : 6\r\n" not in text["base"]:
        problems.append("the report's header is not the patched BIOS's: %r" % text["base"][:300])
    for dump in ("dump-alone", "dump-beside-veq"):
        if files[dump] != files["boot"]:
            problems.append("configuration space changed (%s): %s"
                            % (dump, changed_registers(files["boot"], files[dump])[:8]))
    if text["differing"].split():
        problems.append("veq runs beside the writers that differ from the quiet one: %s" % text["differing"].split())
    if not text["hooked-capture"].strip().endswith("exit 0") or "slot routing (-P) is not saved" not in \
            text["hooked-capture"]:
        problems.append("veq-capture with the hooked handler: %r" % text["hooked-capture"])
    if not re.search(r"^veq-pcibios \d+\.[0-9A-F]{2} 01 \d+$", text["hooked-snapshot"], re.M):
        problems.append("the capture did not save the hooked handler's facts: %r" % text["hooked-snapshot"][:300])
    if text["hooked-live"] != text["hooked-replay"]:
        live, replay = text["hooked-live"].splitlines(), text["hooked-replay"].splitlines()
        problems.append("the capture's replay differs from the live report: %r"
                        % [(a, b) for a, b in zip(live, replay) if a != b][:5])
    version = re.search(r"PCI BIOS Version (\S+) found!", text["hooked-live"])
    return ("the patched BIOS's reads %s through the kernel, %s through the ports; 20 runs beside setpci writers "
            "equal the quiet one, configuration space unchanged; the hooked handler (version %s) captured and "
            "replayed" % (m.group(1) if m else "?", m.group(2) if m else "?", version.group(1) if version else "?"))


def main():
    name, log, kind = sys.argv[1], sys.argv[2], sys.argv[3]
    files = received(log)
    problems = []
    summary = check_two_veq(files, problems) if kind == "--two-veq" else check_bios_ports(files, problems)
    return finish(name, problems, summary)


if __name__ == "__main__":
    sys.exit(main())
