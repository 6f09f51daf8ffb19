#!/usr/bin/env python3
"""Compares the report of the program on snapshot files with what
`lspci -vvv -nn -F` shows for the same files: every fact both show must
agree (IDs, names, command and status bits, base addresses, IRQ line and
pin, bus numbers, I/O window, capability kinds and their decoded fields),
and the report must run to its end.

    compare_lspci.py VEQ DATABASE DUMP...
    compare_lspci.py VEQ DATABASE

Without a dump, this machine through the kernel: its full report (with the
hex dumps and the slot routing) against `lspci -vvv -nn`, and each hex
dump's header against `lspci -xxx`.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from installer_records import parse_dump
from needs import SKIPPED, require

CAPABILITY_IDS = [
    ("Power Management", 0x01), ("AGP3", 0x0E), ("AGP", 0x02), ("Vital Product Data", 0x03), ("Slot ID", 0x04),
    ("MSI-X", 0x11), ("MSI:", 0x05), ("CompactPCI hot-swap", 0x06), ("PCI-X", 0x07), ("HyperTransport", 0x08),
    ("Vendor Specific", 0x09), ("Debug port", 0x0A), ("CompactPCI central", 0x0B), ("Hot-plug capable", 0x0C),
    ("Subsystem:", 0x0D), ("Secure device", 0x0F), ("Express", 0x10), ("SATA HBA", 0x12),
    ("PCI Advanced Features", 0x13), ("Enhanced Allocation", 0x14), ("Null", 0x00),
]
OUR_CAPABILITIES = [
    ("  Power Management Capabilities", 0x01), ("  AGP Capabilities", 0x02), ("  Vital Product Data Capability", 0x03),
    ("  Slot Identification Capability", 0x04), ("  Message Signalled Interrupt Capability", 0x05),
    ("  CompactPCI Hot-Swap Capability", 0x06), ("  PCI-X Capability", 0x07), ("  Vendor-Dependant Capability", 0x09),
]
COMMAND_BITS = ["I/O", "Mem", "BusMaster", "SpecCycle", "MemWINV", "VGASnoop", "ParErr", "Stepping", "SERR", "FastB2B"]
STATUS_BITS = {"Cap": 4, "66MHz": 5, "UDF": 6, "FastB2B": 7, "ParErr": 8, ">TAbort": 11, "<TAbort": 12,
               "<MAbort": 13, ">SERR": 14, "<PERR": 15}


def lspci_functions(dump):
    text = subprocess.run(["lspci", "-vvv", "-nn"] + (["-F", dump] if dump else []), capture_output=True,
                          check=True, env=dict(os.environ, LC_ALL="C.UTF-8")).stdout.decode("utf-8", "replace")
    return parse_lspci(text)


def parse_lspci(text):
    """lspci -vvv -nn output: (bus, device, function) -> (heading, detail lines), domain 0 only."""
    functions = {}
    for block in text.strip().split("\n\n"):
        lines = block.split("\n")
        m = re.match(r"(?:([0-9a-f]{4}):)?([0-9a-f]{2}):([0-9a-f]{2})\.([0-7]) (.*)", lines[0])
        if not m or (m.group(1) and m.group(1) != "0000"):
            continue
        functions[(int(m.group(2), 16), int(m.group(3), 16), int(m.group(4)))] = (m.group(5), lines[1:])
    return functions


def veq_report(veq, database, dump, switches):
    """The report of a dump, or of this machine where dump is None."""
    work = tempfile.mkdtemp()
    try:
        shutil.copy(database, os.path.join(work, "veqdevs.txt"))
        out = subprocess.run([veq] + (["-F", os.path.abspath(dump)] if dump else []) + switches, cwd=work,
                             capture_output=True, env={"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"},
                             stdin=subprocess.DEVNULL)
    finally:
        shutil.rmtree(work)
    name = dump or "this machine"
    if out.returncode != 0:
        raise SystemExit("%s: exit code %d\n%s" % (name, out.returncode, out.stdout.decode()[-500:]))
    text = out.stdout.decode("utf-8")
    if not re.search(r"^Shared IRQs: ", text, re.M):
        raise SystemExit("%s: the report stops before its IRQ summary\n%s" % (name, text[-500:]))
    return text


def veq_functions(veq, database, dump):
    return parse_veq(veq_report(veq, database, dump, ["-B"]))


BUS_LINE = re.compile(r" Bus (\d+) \((PCI|AGP|CardBus)\), Device Number (\d+), Device Function (\d+)$")


def parse_veq(text):
    """A report written with -B: (bus, device, function) -> its lines."""
    functions = {}
    current = None
    for line in text.replace("\r\n", "\n").split("\n"):
        m = BUS_LINE.match(line)
        if m:
            current = []
            functions[(int(m.group(1)), int(m.group(3)), int(m.group(4)))] = current
        elif current is not None:
            if line == "":
                current = None
            else:
                current.append(line)
    return functions


def parse_hex_dumps(text):
    """The hex dumps of a report written with -B -D: (bus, device, function)
    -> {row offset: its 16 bytes}."""
    dumps, current = {}, None
    for line in text.replace("\r\n", "\n").split("\n"):
        m = BUS_LINE.match(line)
        if m:
            current = dumps.setdefault((int(m.group(1)), int(m.group(3)), int(m.group(4))), {})
            continue
        m = re.match(r"  ([0-9A-F]{4})  ((?:[0-9A-F]{2} ){16})", line)
        if m and current is not None:
            current[int(m.group(1), 16)] = bytes.fromhex(m.group(2))
    return dumps


def compare_headers(theirs, ours, problems):
    """The first 64 bytes of each hex dump against lspci -xxx, but for the
    status word, whose bits a working device may set between the two reads
    (as it may change registers past the header at any time)."""
    for location, data in sorted(theirs.items()):
        if location not in ours:
            continue  # not probed, or missing: compare_machines says which
        rows = ours[location]
        for offset in range(0, 0x40, 16):
            row = rows.get(offset)
            want = bytes(data[offset:offset + 16])
            if row is None:
                problems.append("this machine %02x:%02x.%d: no hex dump row %02Xh" % (location + (offset,)))
            elif offset == 0:
                row, want = row[:6] + row[8:], want[:6] + want[8:]
            if row is not None and row != want:
                problems.append("this machine %02x:%02x.%d: hex dump row %02Xh %s, lspci -xxx %s" %
                                (location + (offset, row.hex(" "), want.hex(" "))))


def compare_this_machine(veq, database, problems):
    """This machine's full report against lspci; returns the count of functions compared."""
    theirs = lspci_functions(None)
    if not theirs:
        print("skipped: this machine has no PCI bus")
        sys.exit(SKIPPED)
    report = veq_report(veq, database, None, ["-B", "-D", "-P"])
    compared = compare_machines("this machine", theirs, parse_veq(report), problems)
    dump = subprocess.run(["lspci", "-xxx"], capture_output=True, check=True).stdout.decode()
    compare_headers(parse_dump(dump), parse_hex_dumps(report), problems)
    return compared


def field(lines, pattern):
    for line in lines:
        m = re.search(pattern, line)
        if m:
            return m
    return None


def name_matches(lspci_name, ours):
    """Our names are pci.ids names in code page 437, "?" where it has no character."""
    expected = lspci_name.encode("cp437", "replace").decode("cp437")
    return expected[:248] == ours


def compare(location, heading, details, ours, problems):
    def problem(what):
        problems.append("%02x:%02x.%d: %s" % (location + (what,)))

    ids = re.search(r"\[([0-9a-f]{4}):([0-9a-f]{4})\](?: \(rev [0-9a-f]{2}\))?(?: \(prog-if.*)?$", heading)
    vendor = field(ours, r"^ Vendor ([0-9A-F]{4})h (.*)$")
    device = field(ours, r"^ Device ([0-9A-F]{4})h (.*)$")
    if not ids or not vendor or not device:
        return problem("no IDs to compare")
    if vendor.group(1).lower() != ids.group(1) or device.group(1).lower() != ids.group(2):
        problem("IDs %s:%s, lspci %s:%s" % (vendor.group(1), device.group(1), ids.group(1), ids.group(2)))
    names = re.match(r".*?\[[0-9a-f]{4}\]: (.*) \[[0-9a-f]{4}:[0-9a-f]{4}\]", heading)
    if names:
        both = names.group(1)
        # lspci shows "Vendor Device"; where it knows no name it writes "Device xxxx".
        vendor_name, device_name = vendor.group(2), device.group(2)
        if vendor_name != "Unknown" and device_name != "Unknown" and not both.endswith("Device " + ids.group(2)):
            if not name_matches(both, vendor_name + " " + device_name) and not name_matches(both, device_name):
                problem("names %r / %r, lspci %r" % (vendor_name, device_name, both))

    control = field(details, r"^\tControl: (.*)")
    command = field(ours, r"^ Command ([0-9A-F]{4})h")
    if control and command:
        value = int(command.group(1), 16)
        for bit, name in enumerate(COMMAND_BITS):
            flag = re.search(r"(?:^| )%s([+-])" % re.escape(name), control.group(1))
            if flag and (flag.group(1) == "+") != bool(value & (1 << bit)):
                problem("command bit %s" % name)
    status_line = field(details, r"^\tStatus: (.*)")
    status = field(ours, r"^ Status ([0-9A-F]{4})h")
    if status_line and status:
        value = int(status.group(1), 16)
        for name, bit in STATUS_BITS.items():
            flag = re.search(r"(?:^| )%s([+-])" % re.escape(name), status_line.group(1))
            if flag and (flag.group(1) == "+") != bool(value & (1 << bit)):
                problem("status bit %s" % name)
        timing = re.search(r"DEVSEL=(\w+)", status_line.group(1))
        if timing and value != 0:
            ours_timing = field(ours, r"^ Status .*(Fast|Medium|Slow|Unknown) Timing\)")
            if not ours_timing or ours_timing.group(1).lower() != timing.group(1):
                problem("DEVSEL timing")

    header = field(ours, r"Header Type ([0-9A-F]{2})h")
    cardbus = header is not None and int(header.group(1), 16) & 0x7F == 2  # no base address lines
    for line in details:
        if cardbus:
            break
        m = re.match(r"^\tRegion (\d): (Memory at|I/O ports at) ([0-9a-f]+)(?: \((\d+)-bit, (non-)?prefetchable\))?", line)
        if not m:
            continue
        address = int(m.group(3), 16) & 0xFFFFFFFF
        ours_line = field(ours, r"^ Address %s is an? (.*) : ([0-9A-F]{8})h$" % m.group(1))
        if address == 0:
            continue
        if not ours_line or int(ours_line.group(2), 16) != address:
            problem("region %s: lspci %x, ours %s" % (m.group(1), address, ours_line and ours_line.group(0)))
            continue
        if m.group(2) == "I/O ports at" and "I/O Port" not in ours_line.group(1):
            problem("region %s kind" % m.group(1))
        if m.group(4):
            if (m.group(4) == "64") != ("64-bit space" in ours_line.group(1)):
                problem("region %s width" % m.group(1))
            if (m.group(5) is None) != ("Prefetchable" in ours_line.group(1)):
                problem("region %s prefetchable" % m.group(1))

    interrupt = field(details, r"^\tInterrupt: pin ([A-D?]) routed to IRQ (\d+)")
    irq = field(ours, r"^ System IRQ (\d+), INT# (.)$")
    if interrupt and 1 <= int(interrupt.group(2)) <= 15:
        pin = "-" if interrupt.group(1) == "?" else interrupt.group(1)  # lspci's "?" for pin 0
        if not irq or irq.group(1) != interrupt.group(2) or irq.group(2) != pin:
            problem("IRQ: lspci pin %s IRQ %s, ours %s" % (interrupt.group(1), interrupt.group(2), irq and irq.group(0)))
    elif irq and interrupt:
        problem("IRQ line shown for IRQ %s" % interrupt.group(2))

    bus = field(details, r"^\tBus: primary=([0-9a-f]+), secondary=([0-9a-f]+), subordinate=([0-9a-f]+), sec-latency=(\d+)")
    if bus:
        ours_bus = field(ours, r"^ (?:Primary|PCI) bus number (\d+), (?:Secondary|CardBus) bus number (\d+), Subordinate bus number (\d+)")
        latency = field(ours, r"^ (?:Secondary bus|CardBus) latency ([0-9A-F]{2})h")
        if not ours_bus or [int(x) for x in ours_bus.groups()] != [int(x, 16) for x in bus.groups()[:3]]:
            problem("bus numbers")
        if not latency or int(latency.group(1), 16) != int(bus.group(4)):
            problem("secondary latency")
    window = field(details, r"^\tI/O behind bridge: ([0-9a-f]+)-([0-9a-f]+)")
    ours_window = field(ours, r"^ I/O Port range accessable beyond bridge : ([0-9A-F]+)h to ([0-9A-F]+)h$")
    if window and ours_window:
        if [int(x, 16) for x in window.groups()] != [int(x, 16) for x in ours_window.groups()]:
            problem("I/O window %s, ours %s" % (window.groups(), ours_window.groups()))

    # Capability kinds, in list order, and the fields both decode.
    lspci_caps = []
    for i, line in enumerate(details):
        if "<chain looped>" in line or "<chain broken>" in line:
            break  # the walk ends there, as ours does
        m = re.match(r"^\tCapabilities: \[([0-9a-f]{2})\] (.*)", line)
        if not m:
            continue
        kind = next((cid for prefix, cid in CAPABILITY_IDS if m.group(2).startswith(prefix)), None)
        if kind is None:
            hashed = re.match(r"#([0-9a-f]{2})", m.group(2))
            kind = int(hashed.group(1), 16) if hashed else None
        following = []
        for more in details[i + 1:]:
            if not more.startswith("\t\t"):
                break
            following.append(more)
        lspci_caps.append((kind, m.group(2), following))
    ours_caps = capability_blocks(ours)
    if lspci_caps and "Capabilities: <access denied>" not in "\n".join(details):
        kinds = [k for k, _, _ in lspci_caps]
        if None in kinds:
            problem("lspci capability not understood: %r" % [t for k, t, _ in lspci_caps if k is None])
        elif kinds != [k for k, _ in ours_caps]:
            problem("capabilities %s, ours %s" % (kinds, [k for k, _ in ours_caps]))
        else:
            for (kind, text, after), (_, block) in zip(lspci_caps, ours_caps):
                compare_capability(kind, text, after, block, problem)


def capability_blocks(ours):
    """The report's capability blocks: (ID, lines), in list order."""
    blocks = []
    for line in ours:
        kind = next((cid for prefix, cid in OUR_CAPABILITIES if line.startswith(prefix)), None)
        m = re.match(r"^  (?:Unknown Capability|Capability) \(Code ([0-9A-F]{2})h\)", line)
        if m:
            kind = int(m.group(1), 16)
        if kind is not None:
            blocks.append((kind, [line]))
        elif blocks and (line.startswith("    ") or line.startswith("Chassis Number")):
            blocks[-1][1].append(line)
    return blocks


def compare_capability(kind, text, after, block, problem):
    def yes(pattern):
        m = field(block, pattern)
        return m and m.group(1) == "Yes"

    if kind == 0x05:
        enable = re.search(r"Enable([+-])", text)
        wide = re.search(r"64bit([+-])", text)
        if enable and field(block, "    MSI is (enabled|disabled)").group(1) != ("enabled" if enable.group(1) == "+" else "disabled"):
            problem("MSI enable")
        if wide and field(block, "    MSI function can generate (\\d+)-bit").group(1) != ("64" if wide.group(1) == "+" else "32"):
            problem("MSI 64-bit")
    elif kind == 0x01:
        flags = field(after, r"Flags: .*D1([+-]) D2([+-])")
        state = field(after, r"Status: D([0-3])")
        if flags:
            if (flags.group(1) == "+") != any("Supports power state D1" in l for l in block):
                problem("PM D1")
            if (flags.group(2) == "+") != any("Supports power state D2" in l for l in block):
                problem("PM D2")
        current = field(block, r"    Current Power State : D([0-3])")
        if state and (not current or current.group(1) != state.group(1)):
            problem("PM state")
    elif kind == 0x07:
        st = field(after, r"Status: .*64bit([+-]) 133MHz([+-])")
        if st:
            width = field(block, r"    Device AD bus size is (\d+)-bit")
            speed = field(block, r"    Device maximum speed in PCI-X mode is (\d+)MHz")
            if not width or width.group(1) != ("64" if st.group(1) == "+" else "32"):
                problem("PCI-X width")
            if not speed or speed.group(1) != ("133" if st.group(2) == "+" else "66"):
                problem("PCI-X speed")
    elif kind == 0x02 and len(block) > 1:
        version = re.search(r"AGP version (\d+)\.(\d+)", text)
        ours_version = field(block, r"AGP Capabilities, Version (\d+)\.(\d+)")
        if version and (not ours_version or ours_version.groups() != version.groups()):
            problem("AGP version")
        status = field(after, r"Status: RQ=(\d+) .*SBA([+-]).* 64bit([+-]) FW([+-]) AGP3([+-]) Rate=(\S+)")
        command = field(after, r"Command: RQ=(\d+) .*SBA([+-]) AGP([+-]) GART64[+-] 64bit([+-]) FW([+-]) Rate=(\S+)")
        if status and status.group(5) == "-":
            queue = field(block, r"Maximum Command Queue Length : (\d+) byte")
            if not queue or queue.group(1) != status.group(1):
                problem("AGP request queue")
            if yes(r"Sideband Addressing Supported : (\w+)") != (status.group(2) == "+"):
                problem("AGP sideband supported")
            if yes(r">4Gb Address Space Supported : (\w+)") != (status.group(3) == "+"):
                problem("AGP 64-bit supported")
            if yes(r"FW Transfers Supported : (\w+)") != (status.group(4) == "+"):
                problem("AGP FW supported")
            rates = [r[1:] + "x" for r in status.group(6).split(",") if r.startswith("x")]
            speeds = field(block, r"AGP Speed\(s\) Supported : (.*)")
            if rates and speeds.group(1).split() != rates:
                problem("AGP rates %s, ours %s" % (rates, speeds.group(1)))
        if command and status and status.group(5) == "-":
            if field(block, r"Current Command Queue Length : (\d+) byte").group(1) != command.group(1):
                problem("AGP command queue")
            if yes(r"Sideband Addressing Enabled : (\w+)") != (command.group(2) == "+"):
                problem("AGP sideband enabled")
            if yes(r"AGP Enabled : (\w+)") != (command.group(3) == "+"):
                problem("AGP enabled")
            if yes(r">4Gb Address Space Enabled : (\w+)") != (command.group(4) == "+"):
                problem("AGP 64-bit enabled")
            if yes(r"FW Transfers Enabled : (\w+)") != (command.group(5) == "+"):
                problem("AGP FW enabled")
            rate = [r[1:] + "x" for r in command.group(6).split(",") if r.startswith("x")]
            selected = field(block, r"AGP Speed Selected : (.*)").group(1).split()
            if rate != (selected if selected != ["None", "Selected"] else []):
                problem("AGP rate selected")
    elif kind == 0x04:
        slots = re.search(r"Slot ID: (\d+) slots, .*chassis ([0-9a-f]+)", text)
        ours_slots = field(block, r"Number of slots on secondary side of this bridge : (\d+)")
        chassis = field(block, r"^Chassis Number : (\d+)")
        if slots and (not ours_slots or int(ours_slots.group(1)) != int(slots.group(1)) or
                      int(chassis.group(1)) != int(slots.group(2), 16)):
            problem("slot identification")


def compare_machines(name, theirs, ours, problems):
    """Compares every function lspci shows with the report; returns the count compared."""
    compared = 0
    label = os.path.basename(name)
    for location, (heading, details) in sorted(theirs.items()):
        if location not in ours:
            # A device whose function 0 is single-function is not probed further.
            bus, device, _ = location
            zero = theirs.get((bus, device, 0))
            if zero and (bus, device, 0) in ours and "Header Type 8" not in "\n".join(ours[(bus, device, 0)]):
                continue
            problems.append("%s %02x:%02x.%d: missing from the report" % ((label,) + location))
            continue
        before = len(problems)
        compare(location, heading, details, ours[location], problems)
        for i in range(before, len(problems)):
            problems[i] = label + " " + problems[i]
        compared += 1
    return compared


def main():
    veq, database, dumps = sys.argv[1], sys.argv[2], sys.argv[3:]
    require("lspci")
    problems, compared = [], 0
    if not dumps:
        compared = compare_this_machine(veq, database, problems)
    for dump in dumps:
        compared += compare_machines(dump, lspci_functions(dump), veq_functions(veq, database, dump), problems)
    for p in problems:
        print(p)
    print("%d functions compared, %d disagreements" % (compared, len(problems)))
    if compared == 0:
        print("nothing was compared: a comparison of nothing proves nothing")
        return 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
