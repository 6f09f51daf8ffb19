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
segment, in front of the patch and then of SeaBIOS's own code, a capture
saves the handler's answers, slot routing included, and replays the live
report plain, with -B -P and with -B -P -D.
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
    routed = {}
    for behind in ("patch", "seabios"):
        name = "hooked-" + behind
        capture, snapshot = text[name + "-capture"], text[name + "-snapshot"]
        if not capture.strip().endswith("exit 0") or \
                "its answers are saved, its facts and its slot routing (-P)" not in capture:
            problems.append("veq-capture with the hooked handler before %s: %r" % (behind, capture))
        if not re.search(r"^veq-pcibios \d+\.[0-9A-F]{2} 01 \d+$", snapshot, re.M) or \
                not re.search(r"^veq-pcibios-routing [0-9A-F]{4} \d+", snapshot, re.M):
            problems.append("the capture did not save the hooked handler's answers (before %s): %r"
                            % (behind, snapshot[:300]))
        for switches in ("plain", "bp", "bpd"):
            live, replay = text["%s-%s-live" % (name, switches)], text["%s-%s-replay" % (name, switches)]
            if live != replay:
                problems.append("the capture's replay (%s, before %s) differs from the live report: %r"
                                % (switches, behind, [(a, b) for a, b in zip(live.splitlines(), replay.splitlines())
                                                      if a != b][:5]))
        live = text[name + "-bpd-live"]
        if " PCI slot mapping information read successfully" not in live or \
                "Hex-Dump of IRQ Routing table" not in live:
            problems.append("the live -B -P -D report before %s has no slot routing: %r"
                            % (behind, live[live.find("PCI slot IRQ"):][:300]))
        routed[behind] = len(re.findall(r"^  PCI Bus \d+, Device \d+, Slot", live, re.M))
    if " IRQ's dedicated to PCI : 8,9 " not in text["hooked-patch-bp-live"]:
        problems.append("the patch's dedicated IRQs are not in the live -P report")
    if routed.get("seabios", 0) == 0:
        problems.append("SeaBIOS behind the hook gave no slot entries")
    version = re.search(r"PCI BIOS Version (\S+) found!", text["hooked-seabios-plain-live"])
    return ("the patched BIOS's reads %s through the kernel, %s through the ports; 20 runs beside setpci writers "
            "equal the quiet one, configuration space unchanged; the hooked handler (version %s) captured and "
            "replayed, plain, -B -P and -B -P -D, before the patch (no entries, IRQs 8,9 dedicated) and before "
            "SeaBIOS (%d slot entries)" % (m.group(1) if m else "?", m.group(2) if m else "?",
                                           version.group(1) if version else "?", routed.get("seabios", 0)))


def main():
    name, log, kind = sys.argv[1], sys.argv[2], sys.argv[3]
    files = received(log)
    problems = []
    summary = check_two_veq(files, problems) if kind == "--two-veq" else check_bios_ports(files, problems)
    return finish(name, problems, summary)


if __name__ == "__main__":
    sys.exit(main())
