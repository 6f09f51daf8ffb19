#!/usr/bin/env python3
"""Snapshots the benchmark makes from a dump.

    snapshots.py synthetic DUMP OUT [BUSES [ROWS]]
        BUSES (16) x 32 devices x 8 functions, copies of the dump's functions
        in turn (so in the dump's mix of kinds), each with the multi-function
        bit set in its header type so that the bus scan walks all eight
        functions of every device; with ROWS, only each function's first
        ROWS rows of 16 bytes (16: the 256 bytes the report reads). The
        bridges' secondary buses stay those of the dump.
    snapshots.py ends DUMP OUT
        The dump's first function and the first function of its last bus:
        a report whose bus scan probes the same buses as the whole dump's.
    snapshots.py first DUMP OUT
        The dump's first function alone.
"""
import re
import sys

ADDRESS = re.compile(r"^(?:[0-9a-fA-F]{4}:)?([0-9a-fA-F]{2}):[0-9a-fA-F]{2}\.[0-7]")


def blocks(path):
    """The dump's functions: each a list of lines, its address line first,
    ending with an empty line."""
    found = []
    with open(path) as f:
        for line in f:
            if ADDRESS.match(line):
                found.append([line])
            elif found:
                found[-1].append(line)
    for block in found:
        if block[-1].strip():
            block.append("\n")
    return found


def bus(block):
    return int(ADDRESS.match(block[0]).group(1), 16)


ROW = re.compile(r"^([0-9a-fA-F]{2,3}):")


def copy_at(block, bus_number, device, function, rows=None):
    out = [ADDRESS.sub("%02x:%02x.%x" % (bus_number, device, function), block[0], count=1)]
    for line in block[1:]:
        row = ROW.match(line)
        if rows is not None and row and int(row.group(1), 16) >= rows * 16:
            continue
        if line.startswith("00: "):
            values = line.split()
            values[15] = "%02x" % (int(values[15], 16) | 0x80)
            line = " ".join(values) + "\n"
        out.append(line)
    return out


def synthetic(dump, buses, rows=None):
    sources = blocks(dump)
    if not sources:
        sys.exit("%s: no function" % dump)
    out = []
    for n in range(buses * 32 * 8):
        out += copy_at(sources[n % len(sources)], n // 256, n // 8 % 32, n % 8, rows)
    return out


def ends(dump):
    found = blocks(dump)
    last = max(bus(b) for b in found)
    return found[0] + next(b for b in found if bus(b) == last)


def main():
    command, dump, target = sys.argv[1:4]
    if command == "synthetic":
        lines = synthetic(dump, int(sys.argv[4]) if len(sys.argv) > 4 else 16,
                          int(sys.argv[5]) if len(sys.argv) > 5 else None)
    elif command == "ends":
        lines = ends(dump)
    elif command == "first":
        lines = blocks(dump)[0]
    else:
        sys.exit("unknown command " + command)
    with open(target, "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
