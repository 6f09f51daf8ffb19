#!/usr/bin/env python3
"""Checks what a guest machine sent over its serial console (see
guest-init.sh): the program's report through the kernel and through the
configuration ports, against lspci and biosdecode in the same guest; the
ACPI interrupt routing against the kernel (acpi_check.py).

    check.py NAME SERIAL_LOG
"""
import base64
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import compare_lspci  # noqa: E402
import installer_records  # noqa: E402


def received(log):
    text = open(log, "rb").read().decode("latin-1").replace("\r", "")
    files = {}
    for m in re.finditer(r"=====BEGIN (\S+)\n(.*?)=====END \1\n", text, re.S):
        files[m.group(1)] = base64.b64decode(m.group(2))
    if "=====DONE" not in text:
        raise SystemExit("the guest did not finish; serial log:\n" + text[-3000:])
    return files


def rom_sizes_lspci(text):
    sizes = {}
    for location, (_, details) in compare_lspci.parse_lspci(text).items():
        for line in details:
            m = re.search(r"Expansion ROM at (\w+) .*\[size=(\d+)([KM])\]", line)
            # The boot VGA's ROM at C0000h is the kernel's shadow window, whose
            # size is not the one the ROM register decodes.
            if m and m.group(1) != "000c0000":
                sizes[location] = int(m.group(2)) * (1024 if m.group(3) == "M" else 1)
    return sizes


def rom_sizes_veq(functions):
    sizes = {}
    for location, lines in functions.items():
        for line in lines:
            m = re.match(r" Expansion ROM of +(\d+)(Kb|Mb) decoded by this card", line)
            if m:
                sizes[location] = int(m.group(1)) * (1024 if m.group(2) == "Mb" else 1)
    return sizes


def compare_rom_table(report, bios, problems):
    """The ROM IRQ routing table test against biosdecode: found, version,
    exclusive IRQs."""
    pir = re.search(r"PCI Interrupt Routing (\d+)\.(\d+) present\.", bios)
    found = re.search(r" ROM IRQ routing table found at F000h:([0-9A-F]{4})h", report)
    if bool(pir) != bool(found):
        problems.append("ROM table found: biosdecode %s, ours %s" % (bool(pir), bool(found)))
    if pir and found:
        if " Table Version %s.%s - OK" % (pir.group(1), pir.group(2)) not in report:
            problems.append("ROM table version differs from biosdecode %s.%s" % pir.groups())
        exclusive = re.search(r"Exclusive IRQs: (.*)", bios).group(1).strip()
        ours_irqs = re.search(r" IRQ's dedicated to PCI : (.*)\r\n The ROM", report).group(1).strip()
        want = "None" if exclusive == "None" else ",".join(exclusive.replace("IRQ", "").split())
        if ours_irqs != want:
            problems.append("exclusive IRQs: biosdecode %r, ours %r" % (exclusive, ours_irqs))
        if " The ROM PCI IRQ routing table appears to be OK." not in report:
            problems.append("the routing table judged faulty")


def biosdecode_slots(text):
    """The slot entries of the $PIR table as `biosdecode --pir full` lists
    them: (bus, device, slot, {pin: (link, irqs or None)})."""
    entries = []
    for line in text.splitlines():
        m = re.match(r"\tDevice: ([0-9a-f]{2}):([0-9a-f]{2}), (?:slot (\d+)|on-board)", line)
        if m:
            entries.append((int(m.group(1), 16), int(m.group(2), 16), int(m.group(3) or 0), {}))
            continue
        m = re.match(r"\t\tINT([A-D])#: (?:Link 0x([0-9a-f]+), IRQ Bitmap(.*)|None)", line)
        if m and entries:
            irqs = None
            if m.group(2):
                irqs = [int(x) for x in m.group(3).split() if x.isdigit()]
            entries[-1][3][m.group(1)] = (int(m.group(2), 16) if m.group(2) else 0, irqs)
    return entries


def veq_slots(report):
    """The slot entries of the report's availability listing and mapping
    table, in biosdecode_slots' form."""
    listing = re.findall(r"^  PCI Bus (\d+), Device (\d+), Slot ([0-9A-F]{2})\r\n"
                         r"   INTA# can be connected to IRQs (.*)\r\n   INTB# can be connected to IRQs (.*)\r\n"
                         r"   INTC# can be connected to IRQs (.*)\r\n   INTD# can be connected to IRQs (.*)\r\n",
                         report, re.M)
    rows = re.findall(r"^   ([0-9A-F]{2})  +(\d+)  +(\d+)    ([0-9A-F]{2})   ([0-9A-F]{2})   ([0-9A-F]{2})   ([0-9A-F]{2})  ",
                      report, re.M)
    entries = []
    for (bus, device, slot, *pins), row in zip(listing, rows):
        irqs = [[] if p.strip() == "None" else [int(x) for x in p.split(",")] for p in pins]
        links = [int(x, 16) for x in row[3:]]
        if (int(row[0], 16), int(row[1]), int(row[2])) != (int(slot, 16), int(bus), int(device)):
            links = None  # the two sections disagree: no entry matches
        entries.append((int(bus), int(device), int(slot, 16),
                        {pin: (links[i] if links else -1, irqs[i]) for i, pin in enumerate("ABCD")}))
    if len(listing) != len(rows):
        entries.append("the listing has %d entries, the mapping table %d" % (len(listing), len(rows)))
    return entries


def compare_slot_routing(report, pir, problems):
    """The slot IRQ routing report against biosdecode's $PIR slot entries:
    device numbers, links and IRQ bitmaps per pin, slots."""
    theirs, ours = biosdecode_slots(pir), veq_slots(report)
    if not theirs:
        problems.append("biosdecode lists no slot entries")
    if len(theirs) != len(ours):
        problems.append("slot entries: biosdecode %d, ours %d" % (len(theirs), len(ours)))
    for want, got in zip(theirs, ours):
        if isinstance(got, str) or want[:3] != got[:3]:
            problems.append("slot entry: biosdecode %r, ours %r" % (want[:3], got if isinstance(got, str) else got[:3]))
            continue
        for pin, (link, irqs) in want[3].items():
            got_link, got_irqs = got[3][pin]
            # A pin without a link is listed with no bitmap by biosdecode.
            if got_link != link or (irqs is not None and got_irqs != irqs):
                problems.append("%02x:%02x INT%s#: biosdecode link %02x IRQs %s, ours link %02x IRQs %s"
                                % (want[0], want[1], pin, link, irqs, got_link, got_irqs))
    return len(theirs)


def save_fixtures(name, files):
    """With VEQ_SAVE_FIXTURES=1, the guest's capture and kernel tree become
    the fixtures the ordinary tests replay: tests/e2e/cases/guest-NAME-capture
    (the snapshot, its BIOS image, a link to the one the tests hold where
    they hold it, and the case's arguments; its expected file is written by
    run_case.sh with UPDATE=1) and tests/access/linux/trees/NAME
    (the sysfs files, /proc/ioports and the live report)."""
    if os.environ.get("VEQ_SAVE_FIXTURES") != "1":
        return
    import io
    import shutil
    import tarfile
    tests = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    for archive, target in (("capture.tgz", os.path.join(tests, "e2e", "cases", "guest-%s-capture" % name)),
                            ("tree.tgz", os.path.join(tests, "access", "linux", "trees", name))):
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        with tarfile.open(fileobj=io.BytesIO(files[archive])) as tar:
            tar.extractall(target, filter="data")
    case = os.path.join(tests, "e2e", "cases", "guest-%s-capture" % name)
    with open(os.path.join(case, "args"), "w") as f:
        f.write('-F "$CASE/snapshot.txt" -D -P -B\n')
    # A BIOS image the tests hold already is kept once: the case names it.
    bios = os.path.join(case, "bios.bin")
    snapshots = os.path.join(tests, "e2e", "snapshots")
    if os.path.isfile(bios):
        with open(bios, "rb") as f:
            image = f.read()
        for held in sorted(os.listdir(snapshots)):
            with open(os.path.join(snapshots, held), "rb") as f:
                if f.read() == image:
                    os.remove(bios)
                    os.symlink(os.path.join("..", "..", "snapshots", held), bios)
                    break
    print("%s machine: fixtures saved" % name)


def check_kills(text, problems):
    """Runs killed at each system call of a ROM sizing (guest-common.sh's
    kill_each_call): every one killed, configuration space as at boot after
    the plain run that followed. Returns the counts in words."""
    counts = []
    for path in ("kernel", "direct"):
        points = text["points-" + path].split()[::2]
        kills = [line.split() for line in text["kills-" + path].splitlines()]
        if not kills or len(kills) != len(points):
            problems.append("%s: %d kills for %d system calls of the sizing" % (path, len(kills), len(points)))
        not_killed = [" ".join(k[:2]) for k in kills if k[2] != "137"]
        if not_killed:
            problems.append("%s: runs not killed at %s" % (path, not_killed))
        changed = [" ".join(k[:2]) for k in kills if k[3] != "same"]
        if changed:
            problems.append("%s: configuration space changed after the kills at %s: %s"
                            % (path, changed, compare_dumps(text["boot-dump"] if "boot-dump" in text else text["before"],
                                                             text["changed-" + path])))
        put_back = sum(int(k[4]) for k in kills if len(k) > 4)
        counts.append("%d kills %s (%d values put back), %d registers changed"
                      % (len(kills), "through the kernel" if path == "kernel" else "with -H", put_back, len(changed)))
    return "; ".join(counts)


def compare_dumps(before, after):
    """The first lines of lspci -xxx that differ."""
    return [(a, b) for a, b in zip(before.splitlines(), after.splitlines()) if a != b][:4]


def main():
    name, log = sys.argv[1], sys.argv[2]
    files = received(log)
    text = {k: v.decode("cp437") for k, v in files.items() if not k.endswith((".bin", ".tgz"))}
    problems = []

    for run in ("report", "report-direct"):
        if text[run + ".exit"].strip() != "0":
            problems.append("%s ended with exit code %s" % (run, text[run + ".exit"].strip()))

    # Two access paths, one hardware: the same report but for the line that
    # names the access method.
    def without_method(t):
        return [l for l in t.split("\r\n") if not l.startswith("Searching for PCI Devices using ")]
    bios_lines, direct_lines = without_method(text["report"]), without_method(text["report-direct"])
    if bios_lines != direct_lines:
        diff = [(a, b) for a, b in zip(bios_lines, direct_lines) if a != b][:5]
        problems.append("the kernel and -H reports differ: %r" % diff)
    if "Searching for PCI Devices using Configuration Mechanism 1" not in text["report-direct"]:
        problems.append("-H did not use Configuration Mechanism 1")

    ours = compare_lspci.parse_veq(text["report"])
    theirs = compare_lspci.parse_lspci(text["lspci-vvv"])
    compared = compare_lspci.compare_machines(name, theirs, ours, problems)

    sized = compare_lspci.parse_lspci(text["lspci-sizes"])
    lspci_roms, veq_roms = rom_sizes_lspci(text["lspci-sizes"]), rom_sizes_veq(ours)
    shadowed = [loc for loc, (_, d) in sized.items() if any("Expansion ROM at 000c0000" in l for l in d)]
    veq_roms = {loc: size for loc, size in veq_roms.items() if loc not in shadowed}
    if lspci_roms != veq_roms:
        problems.append("expansion ROM sizes: lspci %s, ours %s" % (lspci_roms, veq_roms))

    compare_rom_table(text["report"], text["biosdecode"], problems)

    # The machine's own PCI BIOS, called in the emulator: its version, and
    # mechanisms and buses that agree with what the kernel sees; its slot
    # routing, which is the $PIR table's slot entries.
    kernel_buses = [int(b.split(":")[1], 16) for b in text["pci-buses"].split() if b.startswith("0000:")]
    mechanisms = ("Config Mechanism 1 " if "PCI conf1" in text["ioports"] else "") + \
                 ("Config Mechanism 2 " if "PCI conf2" in text["ioports"] else "")
    header = "PCI BIOS Version 2.10 found!\r\nNumber of PCI Busses : %d\r\nPCI Characteristics  : %s\r\n" % (
        max(kernel_buses) + 1, mechanisms)
    for run in ("report", "report-direct"):
        if header not in text[run]:
            problems.append("%s: the header is not the BIOS's, or disagrees with the kernel: %r"
                            % (run, text[run][:300]))
    if " Source: the PCI BIOS function Get PCI Interrupt Routing Options (B10Eh)\r\n" not in text["report"]:
        problems.append("the slot routing did not come from the PCI BIOS's routing function")
    slots = compare_slot_routing(text["report"], text["biosdecode-pir"], problems)

    if files["before"] != files["after"]:
        problems.append("a configuration register differs after the runs (lspci -xxx before and after)")

    expected = installer_records.expected_records(installer_records.parse_dump(text["before"]))
    got = text["installer"].split("\r\n")[:-1]
    if got != expected:
        problems.append("installer records %r, from lspci -xxx %r" % (got, expected))

    # An ordinary user: one notice, nothing decoded from bytes it cannot read.
    user = text["user-report"]
    if text["user-report.exit"].strip() != "0":
        problems.append("user report exit code %s" % text["user-report.exit"].strip())
    if "could be read (run as root for the rest)" not in user:
        problems.append("no notice in the user's report")
    if re.search(r"^  00[4-9A-F]0  ", user, re.M):
        problems.append("the user's hex dump shows rows past 3Fh")
    if re.search(r"^  (Power Management|Message Signalled|Unknown Capability|Vendor-Dependant)", user, re.M):
        problems.append("the user's report decodes capabilities it could not read")
    # Where the kernel knows a ROM's size it stands in for the sizing write;
    # it must never differ from what the write finds.
    user_roms = rom_sizes_veq(compare_lspci.parse_veq(user))
    root_roms = rom_sizes_veq(ours)
    if any(root_roms.get(loc) != size for loc, size in user_roms.items()):
        problems.append("ROM sizes as a user %s differ from root's %s" % (user_roms, root_roms))
    if text["user-direct.exit"].strip() != "4" or "Direct hardware access (-H) is not possible" not in text["user-direct"]:
        problems.append("-H as a user: exit %s, %r" % (text["user-direct.exit"].strip(), text["user-direct"][-200:]))
    # No /dev/mem and no ports for an ordinary user: the kernel's facts, and
    # no slot routing, as before there was a PCI BIOS to call.
    if "PCI BIOS Version unknown: the Linux kernel does not report it\r\nNumber of PCI Busses : %d\r\n" % (
            max(kernel_buses) + 1) not in user:
        problems.append("the user's header is not the kernel's: %r" % user[:300])
    if text["user-slots.exit"].strip() != "0" or \
            " Unable to read slot mapping information from PCI BIOS!\r\n" not in text["user-slots"]:
        problems.append("-P as a user: exit %s, %r" % (text["user-slots.exit"].strip(), text["user-slots"][-300:]))

    # The boot VGA's ROM, which the kernel knows only as its shadow: left
    # out of the user's report with a note, and so in the replay of the
    # user's capture.
    if shadowed and "expansion ROM could not be sized: the kernel gives no size for it" not in user:
        problems.append("no note on the shadowed ROM in the user's report")
    if not text["user-capture.out"].strip().endswith("exit 0") or text["user-capture-differs"].strip():
        problems.append("the user's capture does not replay the user's report: %r %r"
                        % (text["user-capture.out"][-300:], text["user-capture-differs"][:300]))
    # veq-capture: its snapshot replays the live report.
    if not text["capture.out"].strip().endswith("exit 0"):
        problems.append("veq-capture failed: %r" % text["capture.out"])
    if text["capture-differs"].strip():
        problems.append("the captured snapshot's report differs from the live one with %s" % text["capture-differs"].split())
    # What is still written: the boot VGA's ROM through the kernel, which
    # knows only its shadow; every function with -H.
    written = text["written"].split()
    shadowed_sysfs = sorted("0000:%02x:%02x.%d" % loc for loc in shadowed)
    if written != shadowed_sysfs:
        problems.append("functions written through the kernel: %s, expected the shadowed ROMs' %s"
                        % (written, shadowed_sysfs))
    kills = check_kills(text, problems)
    # The ACPI interrupt routing against the kernel's IRQs; on pc, against
    # the $PIR too.
    from acpi_check import check_acpi
    acpi = check_acpi(name, files, problems, pir=name == "pc")
    save_fixtures(name, files)

    for p in problems:
        print(p)
    print(acpi)
    print("%s machine: %d functions compared with lspci, %d ROMs, %d slot entries; written through the kernel: %s,"
          " with -H: %d functions; %s; %d disagreements"
          % (name, compared, len(veq_roms), slots, " ".join(w[5:] for w in written) or "none",
             len(text["written-direct"].split()), kills, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
