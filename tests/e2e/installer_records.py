#!/usr/bin/env python3
"""Checks the installer records of the program against the configuration
bytes that lspci dumps for the same machine: `lspci -xxx` of this machine
(the kernel's view), or `lspci -xxx -F DUMP` of a snapshot. The records
are the whole of the output, each line ended by CR LF, and the program
exits with 0.

    installer_records.py VEQ [DUMP]
"""
import os
import re
import subprocess
import sys
import tempfile

from needs import require


def lspci_bytes(dump):
    command = ["lspci", "-xxx"] + (["-F", dump] if dump else [])
    return parse_dump(subprocess.run(command, capture_output=True, check=True).stdout.decode())


def parse_dump(text):
    """lspci -xxx output: (bus, device, function) -> 256 bytes, domain 0 only."""
    functions, current = {}, None
    for line in text.split("\n"):
        m = re.match(r"(?:([0-9a-f]{4}):)?([0-9a-f]{2}):([0-9a-f]{2})\.([0-7]) ", line)
        if m:
            current = None
            if m.group(1) in (None, "0000"):
                current = bytearray(b"\xff" * 256)
                functions[(int(m.group(2), 16), int(m.group(3), 16), int(m.group(4)))] = current
            continue
        m = re.match(r"([0-9a-f]{2,3}): ((?:[0-9a-f]{2} ?){16})$", line)
        if m and current is not None and int(m.group(1), 16) < 256:
            offset = int(m.group(1), 16)
            current[offset:offset + 16] = bytes.fromhex(m.group(2))
    return functions


def pin_letter(pin):
    """The pin as a letter; "?" where 40h + pin would be a control character."""
    if pin == 0:
        return "-"
    letter = (0x40 + pin) & 0xFF
    return "?" if letter < 0x20 or letter == 0x7F else chr(letter)


def record(location, b):
    bus, device, function = location
    word = lambda o: b[o] | b[o + 1] << 8
    line, pin = b[0x3C], b[0x3D]
    connected = 1 <= line <= 15
    subsystem = "%04X%04X" % (word(0x2E), word(0x2C)) if b[0x0E] & 0x7F == 0 else "00000000"
    return "V:%04X D:%04X S:%s B:%d E:%02d F:%d I:%02d N:%s C:%02X U:%02X P:%02X " % (
        word(0), word(2), subsystem, bus, device, function, line if connected else 0,
        pin_letter(pin) if connected else "-", b[0x0B], b[0x0A], b[0x09])


def expected_records(functions):
    """The records of the functions the bus scan reaches, in scan order."""
    expected = []
    for location in sorted(functions):
        bus, device, function = location
        zero = functions.get((bus, device, 0))
        if function > 0 and zero is not None and not zero[0x0E] & 0x80:
            continue  # functions 1..7 of a single-function device are not probed
        expected.append(record(location, functions[location]))
    return expected


def onto_domain_zero(dump, work):
    """A dump whose functions all lie outside domain 0 (the report leaves
    those out) is compared as the same machine moved to domain 0, so that
    its records are compared instead of nothing."""
    text = open(dump, encoding="latin-1").read()
    if re.search(r"^(0000:)?[0-9a-f]{2}:[0-9a-f]{2}\.[0-7] ", text, re.M):
        return dump
    domains = re.findall(r"^([0-9a-f]{4}):[0-9a-f]{2}:[0-9a-f]{2}\.[0-7] ", text, re.M)
    if not domains:
        return dump
    moved = os.path.join(work, os.path.basename(dump))
    with open(moved, "w", encoding="latin-1") as f:
        f.write(re.sub(r"^%s:" % domains[0], "", text, flags=re.M))
    return moved


def main():
    veq = sys.argv[1]
    require("lspci")
    if len(sys.argv) <= 2:
        return compare(veq, None)
    with tempfile.TemporaryDirectory() as work:
        dump = onto_domain_zero(sys.argv[2], work)
        # Moved: as it is, the dump has no function the report shows.
        if dump != sys.argv[2] and installer_output(veq, sys.argv[2]) != "":
            print("veq -I wrote records for a dump without functions in domain 0")
            return 1
        return compare(veq, dump)


def installer_output(veq, dump):
    """The output of veq -I, which must exit with 0."""
    run = subprocess.run([veq, "-I"] + (["-F", dump] if dump else []), capture_output=True,
                         stdin=subprocess.DEVNULL)
    if run.returncode != 0:
        raise SystemExit("veq -I: exit code %d\n%s" % (run.returncode, run.stderr.decode("latin-1")))
    return run.stdout.decode("latin-1")


def compare(veq, dump):
    expected = expected_records(lspci_bytes(dump))
    out = installer_output(veq, dump)
    got = out.split("\r\n")
    if got[-1] != "":
        print("veq -I: the output does not end with a whole line: %r" % got[-1])
        return 1
    got = got[:-1]
    if got != expected:
        print("veq -I:\n" + "\n".join(got) + "\nexpected from lspci -xxx:\n" + "\n".join(expected))
        return 1
    if not got:
        print("no installer records to compare: a comparison of nothing proves nothing")
        return 1
    print("%d installer records agree with lspci -xxx" % len(got))
    return 0


if __name__ == "__main__":
    sys.exit(main())
