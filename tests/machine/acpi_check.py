#!/usr/bin/env python3
"""Checks the section "PCI interrupt routing from the ACPI tables" that a
guest sent (guest-acpi.sh) against the kernel of the same guest: for every
function with an interrupt pin, the route the section shows for the mode
the kernel runs in (APIC, or PIC with noapic on its command line) gives the
IRQ the kernel chose. Then: veq -P -D gives the same section; the guest's
capture replays it exactly, in the guest and on the host; an ordinary
user's section is the one line that says why the tables cannot be read.
With --pir (a SeaBIOS pc guest), the PIC mode links of bus 0 correspond one
to one with the link values of biosdecode's $PIR, the pins QEMU's tables
send to LNKS (the SCI's link) aside. Prints one count line.

    acpi_check.py NAME SERIAL_LOG [--pir]

The host's replay runs the veq of the build folder in VEQ_BUILD.
"""
import io
import os
import re
import subprocess
import sys
import tarfile
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check import biosdecode_slots, received  # noqa: E402

TITLE = "PCI interrupt routing from the ACPI tables"
ROUTE_ROW = re.compile(r"^  +(\d+) +(\d+) +(\d+) INT([A-D])  (.{18})(.*)$")


def section(report):
    """The section's lines, from its title to the line before the next
    section's first (the only lines that begin with neither a space nor
    the line's end); None when the report has no such section."""
    lines = report.replace("\r\n", "\n").split("\n")
    if TITLE not in lines:
        return None
    start = lines.index(TITLE)
    end = start + 1
    while end < len(lines) and (lines[end] == "" or lines[end].startswith(" ")):
        end += 1
    return lines[start:end]


def routes(lines):
    """The rows of the pin routes: {(bus, device, function): (pin, PIC
    cell, APIC cell)}."""
    found, inside = {}, False
    for line in lines:
        if line == " PCI interrupt pin routes":
            inside = True
            continue
        m = ROUTE_ROW.match(line) if inside else None
        if m:
            found[tuple(int(m.group(i)) for i in (1, 2, 3))] = (m.group(4), m.group(5).strip(), m.group(6).strip())
    return found


def cell_interrupt(cell):
    """The IRQ or GSI a route's cell gives, or None ("no entry", a link
    without one)."""
    m = re.search(r"(?:IRQ|GSI) (\d+)$", cell)
    return int(m.group(1)) if m else None


def pic_bus0_table(lines):
    """The PIC mode mapping table of the root bridge's bus 0: {device:
    [link or number of INTA..INTD]}."""
    table, inside, bus0 = {}, False, False
    for line in lines:
        if line.startswith(" PIC mode (\\_PIC(0))"):
            inside = True
        elif line.startswith(" ") and not line.startswith("  ") and inside and "PIC mode (" not in line:
            break  # the PIC mode links, or the APIC mode's tables
        elif inside and line.startswith("  \\") and "._PRT: " in line:
            bus0 = line.endswith("._PRT: PCI Bus 0")
        elif inside and bus0:
            m = re.match(r"^ +(\d+)  (.{4}) (.{4}) (.{4}) (.{4})$", line)
            if m:
                table[int(m.group(1))] = [m.group(i).strip() for i in range(2, 6)]
    return table


def kernel_functions(irqs):
    """guest-acpi.sh's acpi-irqs: {(bus, device, function): (IRQ, pin
    register)}."""
    functions = {}
    for line in irqs.splitlines():
        name, irq, pin = line.split()
        bus, rest = name.split(":")[1:]
        device, function = rest.split(".")
        functions[(int(bus, 16), int(device, 16), int(function))] = (int(irq), int(pin))
    return functions


def kernel_mode(text, problems):
    """APIC, or PIC where the command line says noapic; the interrupt
    controllers /proc/interrupts names must say the same."""
    pic = "noapic" in text["acpi-cmdline"].split()
    controllers = text["acpi-interrupts"]
    if pic and ("IO-APIC" in controllers or "XT-PIC" not in controllers):
        problems.append("booted with noapic, but /proc/interrupts lists %s"
                        % sorted(set(re.findall(r"IO-APIC|XT-PIC", controllers))))
    if not pic and "IO-APIC" not in controllers:
        problems.append("booted without noapic, but /proc/interrupts lists no IO-APIC")
    return "PIC" if pic else "APIC"


def check_routes(live, text, mode, problems):
    """Every function with an interrupt pin against its route; returns
    (functions checked, agreeing)."""
    kernel = kernel_functions(text["acpi-irqs"])
    shown = routes(live)
    with_pin = {f: v for f, v in kernel.items() if 1 <= v[1] <= 4}
    agreeing = 0
    for f, (irq, pin) in sorted(with_pin.items()):
        place = "%02x:%02x.%d" % f
        if f not in shown:
            problems.append("%s (INT%s, kernel IRQ %d) has no route in the section" % (place, "ABCD"[pin - 1], irq))
            continue
        shown_pin, pic_cell, apic_cell = shown[f]
        cell = pic_cell if mode == "PIC" else apic_cell
        if shown_pin != "ABCD"[pin - 1]:
            problems.append("%s: pin INT%s in the section, INT%s in its register" % (place, shown_pin, "ABCD"[pin - 1]))
        elif cell_interrupt(cell) != irq:
            problems.append("%s INT%s: %s mode route %r, the kernel chose IRQ %d" % (place, shown_pin, mode, cell, irq))
        else:
            agreeing += 1
    for f in sorted(set(shown) - set(with_pin)):
        problems.append("%02x:%02x.%d has a route in the section but no interrupt pin the kernel sees" % f)
    return len(with_pin), agreeing


def host_replay(files, problems):
    """The capture replayed by the host's veq: its section."""
    build = os.environ.get("VEQ_BUILD")
    if not build:
        problems.append("VEQ_BUILD is not set: the capture was not replayed on the host")
        return None
    with tempfile.TemporaryDirectory() as folder:
        with tarfile.open(fileobj=io.BytesIO(files["acpi-capture.tgz"])) as tar:
            tar.extractall(folder, filter="data")
        snapshot = os.path.join(folder, "snapshot.txt")
        if not any(line.startswith("veq-acpi ") for line in open(snapshot, encoding="latin-1")):
            problems.append("the capture names no ACPI table on a veq-acpi line")
        # A session of its own: no controlling terminal for the banner.
        run = subprocess.run([os.path.join(build, "veq"), "-F", snapshot, "-P"], cwd=build, capture_output=True,
                             start_new_session=True, timeout=120)
    return section(run.stdout.decode("cp437"))


def check_pir(live, pir, problems):
    """$PIR links against the PIC mode links of bus 0; returns the result
    in words."""
    table = pic_bus0_table(live)
    pairs, aside = [], []
    for bus, device, _, pins in biosdecode_slots(pir):
        for pin, (link, _) in sorted(pins.items()):
            if bus != 0 or link == 0:
                continue
            name = table.get(device, [None] * 4)["ABCD".index(pin)]
            if name == "LNKS":
                aside.append("%02x:%02x INT%s" % (bus, device, pin))
            else:
                pairs.append((link, name))
    links, names = {}, {}
    for link, name in pairs:
        links.setdefault(link, set()).add(name)
        names.setdefault(name, set()).add(link)
    several = {k: v for k, v in list(links.items()) + list(names.items()) if len(v) > 1}
    if not pairs or several or None in names:
        problems.append("$PIR links and PIC mode links are not one to one: %s"
                        % ", ".join("%02Xh %s" % (link, "/".join(sorted(map(str, n)))) for link, n in sorted(links.items())))
    return "$PIR: %d of %d pins one to one onto links (%s), %s on LNKS aside" % (
        len(pairs), len(pairs) + len(aside),
        ", ".join("%02Xh %s" % (link, "/".join(sorted(map(str, n)))) for link, n in sorted(links.items())),
        ", ".join(aside) or "none")


def check_acpi(name, files, problems, pir=False):
    """The checks of the module's doc string; returns the count line."""
    text = {k: v.decode("cp437") for k, v in files.items() if k.startswith("acpi-") and not k.endswith(".tgz")}
    mode = kernel_mode(text, problems)
    live = section(text["acpi-report"])
    if not text["acpi-report"].rstrip().endswith("exit 0"):
        problems.append("veq -P: %r" % text["acpi-report"][-300:])
    if live is None or len(live) < 2 or not live[1].startswith(" ACPI tables evaluated: "):
        problems.append("veq -P did not evaluate the tables: %r" % (live[:3] if live else text["acpi-report"][-300:]))
        return "%s machine: no ACPI routing section" % name
    checked, agreeing = check_routes(live, text, mode, problems)
    if section(text["acpi-report-D"]) != live:
        problems.append("veq -P -D gives another section than veq -P")
    if not text["acpi-capture.out"].strip().endswith("exit 0"):
        problems.append("veq-capture failed: %r" % text["acpi-capture.out"][-300:])
    replays = []
    for where, replayed in (("in the guest", section(text["acpi-replay"])), ("on the host", host_replay(files, problems))):
        if replayed != live:
            diff = [(a, b) for a, b in zip(live, replayed or []) if a != b][:4]
            problems.append("the capture replayed %s gives another section: %r" % (where, diff or (replayed or [])[:3]))
        else:
            replays.append(where)
    user = section(text["acpi-user"])
    if user is None or len(user) != 3 or not user[1].startswith(" Unable to read the ACPI tables: only root may"):
        problems.append("an ordinary user's section: %r" % user)
    words = "%s machine: ACPI routing in %s mode: %d functions with an interrupt pin checked against the kernel's" \
            " IRQs, %d agree; the capture replays the section %s; -P -D the same section; an ordinary user's one line" \
            % (name, mode, checked, agreeing, " and ".join(replays) or "nowhere")
    if pir:
        words += "; " + check_pir(live, text["acpi-pir"], problems)
    return words


def main():
    name, log = sys.argv[1], sys.argv[2]
    problems = []
    words = check_acpi(name, received(log), problems, pir="--pir" in sys.argv[3:])
    for p in problems:
        print(p)
    print("%s; %d disagreements" % (words, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
