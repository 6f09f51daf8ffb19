#!/usr/bin/env python3
"""Checks the guests where other programs use configuration space beside
the program:

    sharing_check.py NAME SERIAL_LOG --two-veq     (guest-two-veq.sh)
    sharing_check.py NAME SERIAL_LOG --bios-ports  (guest-bios-ports.sh)
    sharing_check.py NAME SERIAL_LOG --soak        (guest-soak.sh)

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
--soak: a veq -D stopped inside its ROM sizing holds the function; a run
beside it ends within the wait, the ROM line replaced by its note; then
loops of veq, veq -D, veq -P -D, veq-capture, lspci and setpci beside
random signals to veq's runs: configuration space ends as it was at boot.
"""
import difflib
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check import received  # noqa: E402
from load_check import changed_registers, finish, written_note  # noqa: E402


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
            "%(capture)d of veq-capture --replace in 30 s; configuration space unchanged; " % counts) + \
        written_note(files, problems)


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
            "SeaBIOS (%d slot entries); %s" % (m.group(1) if m else "?", m.group(2) if m else "?",
                                               version.group(1) if version else "?", routed.get("seabios", 0),
                                               written_note(files, problems)))


def check_soak(files, problems):
    text = {k: v.decode("cp437") for k, v in files.items()}
    written = [w[5:] for w in text["written"].split()]
    if len(written) != 1:
        problems.append("functions written through the kernel: %s, expected the boot VGA's alone" % written)
    # The holder and the run beside it.
    # Stopped inside the window: the register holds the sizing answer.
    held = changed_registers(files["boot"], files["held-dump"])
    if "stopped by SIGSTOP" not in text["holder.trace"] or len(held) != 1 or " 30: " not in held[0]:
        problems.append("the holder was not stopped inside its sizing: %r; %s" % (text["holder.trace"][-300:], held))
    code, took, quiet = (text["beside.exit"].split() + ["?", "?", "?"])[:3]
    note = (" Note: 1 function's expansion ROM could not be sized: another process was sizing it and held it for"
            " longer than 2 seconds (%s)." % (written[0] if written else "?"))
    quiet_lines, beside_lines = text["quiet"].split("\r\n"), text["beside"].split("\r\n")
    changes = [l for l in difflib.ndiff(quiet_lines, beside_lines) if l[:1] in "+-"]
    removed = [l[2:] for l in changes if l[0] == "-"]
    added = [l[2:] for l in changes if l[0] == "+"]
    # What may differ: the VGA's ROM line, gone, and its hex dump row 0030h,
    # which shows the stopped holder's sizing answer; the note, added.
    unexpected = [l for l in removed if not l.startswith((" Expansion ROM of ", "  0030  "))] + \
                 [l for l in added if l not in (note, "") and not l.startswith("  0030  ")]
    if code != "0" or note not in beside_lines or unexpected or \
            len([l for l in removed if l.startswith(" Expansion ROM of ")]) != 1:
        problems.append("the run beside the stopped holder: exit %s, differences from the quiet run %s"
                        % (code, changes[:8]))
    try:
        # The wait is 2 s; the rest is the run's own time, and a guest's.
        if float(took) > float(quiet) + 2 + 10:
            problems.append("the run beside the stopped holder took %s s, the quiet one %s s" % (took, quiet))
    except ValueError:
        problems.append("the run beside the stopped holder: no times (%r)" % text["beside.exit"])
    if text["holder.exit"].strip() != "0":
        problems.append("the holder, continued, ended with exit code %s" % text["holder.exit"].strip())
    if files["after-holder"] != files["boot"]:
        problems.append("configuration space changed after the holder: %s"
                        % changed_registers(files["boot"], files["after-holder"])[:8])
    # The soak.
    counts = {n: len(text["runs-" + n].split()) for n in ("veq", "veq-D", "veq-P-D", "capture", "lspci", "setpci")}
    codes = [int(c) for n in ("veq", "veq-D", "veq-P-D", "capture") for c in text["runs-" + n].split()]
    by_signal = sum(1 for c in codes if c >= 128)
    failed = sorted(set(c for c in codes if 0 < c < 128))
    if failed:
        problems.append("runs of the program ended with exit codes %s" % failed)
    if min(counts.values()) == 0:
        problems.append("a loop never finished a run: %s" % counts)
    signals = text["signals"].split()
    sent = {s: signals.count(s) for s in ("TERM", "INT", "KILL", "STOP")}
    if min(sent.values()) == 0:
        problems.append("a signal was never sent: %s" % sent)
    notes = text["notes"].splitlines()
    put_back = sum(1 for n in notes if n == "was put back")
    not_sized = sum(1 for n in notes if n.startswith("could not be sized"))
    if text["final.exit"].strip() != "0" or "could not be" in text["final"]:
        problems.append("the plain run after the soak: exit %s, notes %s"
                        % (text["final.exit"].strip(), re.findall(r" Note: .*", text["final"])))
    if text["records-left"].strip():
        problems.append("records left in /run/veq: %s" % text["records-left"].split())
    changed = changed_registers(files["boot"], files["after"])
    if changed:
        problems.append("configuration space changed by the soak: %s" % changed[:8])
    return ("written through the kernel: %s; a run beside a holder stopped inside its sizing ended in %s s (quiet"
            " %s s) with the note; a soak of %s s: %d runs of veq, %d of veq -D, %d of veq -P -D, %d of veq-capture"
            " --replace (%d of them ended by a signal), %d of lspci -xxx, %d rounds of setpci writes; %d signals sent"
            " (SIGTERM %d, SIGINT %d,"
            " SIGKILL %d, SIGSTOP %d); values put back %d times, ROMs left unsized %d times; %d registers changed"
            % (" ".join(written), took, quiet, text["soak-seconds"].strip(), counts["veq"], counts["veq-D"],
               counts["veq-P-D"], counts["capture"], by_signal, counts["lspci"], counts["setpci"], len(signals),
               sent["TERM"],
               sent["INT"], sent["KILL"], sent["STOP"], put_back, not_sized, len(changed)))


def main():
    name, log, kind = sys.argv[1], sys.argv[2], sys.argv[3]
    files = received(log)
    problems = []
    checks = {"--two-veq": check_two_veq, "--bios-ports": check_bios_ports, "--soak": check_soak}
    summary = checks[kind](files, problems)
    return finish(name, problems, summary)


if __name__ == "__main__":
    sys.exit(main())
