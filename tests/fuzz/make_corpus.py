#!/usr/bin/env python3
"""Writes the seed corpus of one fuzz target from the repository's own
fixtures and peer dumps (nothing is copied into the repository):

  make_corpus.py TARGET OUT_DIR [--db GENERATED_DB]

snapshot    the end-to-end snapshots and case snapshots, the peer dumps with
            the lspci -vvv detail lines dropped (those the parser reads are
            kept), and small snapshots with every extension line form
database    the end-to-end cases' database, pieces of the generated one (when
            given), and small databases with the line-level corners
stored_index the texts of those, each alone and with a change of every kind
            to the index the harness stores after it (see
            stored_index_fuzzer.cpp)
bios_image  the repository's BIOS images and an empty (all-zero) image
report      the snapshots and peer dumps above, in the report target's
            binary machine description (see report_fuzzer.cpp), with a few
            switch settings each
pcibios_call the repository's BIOS images entered at F000:FE6E, and small
            handlers that answer, loop, fault or touch ports (the input: the
            entry offset in the F segment, then the segment, then low memory)
pci_ids     pieces of the system's pci.ids (its header, vendors spread over
            the file, the class list), and small files with the corners of
            its syntax
acpi_tables the DSDTs of the QEMU guests and the crafted sandbox tests
            (tests/acpi), and a table of no AML
command_line argument lists (each argument ended by a NUL byte): the
            switches in every prefix and case, the combinations whose
            overrides matter, -F with and without its file, bad arguments
"""
import argparse
import glob
import hashlib
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
SNAPSHOTS = os.path.join(TOP, "tests", "e2e", "snapshots")
PEERS = os.path.join(TOP, "tests", "peers")
IMAGES = ["seabios-pc.bin", "bios-award.bin", "bios-systemsoft.bin"]
REPORT_MAX = 16384  # the report target's -max_len


def read(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot_files():
    files = sorted(glob.glob(os.path.join(SNAPSHOTS, "*.snap")))
    files += sorted(glob.glob(os.path.join(TOP, "tests", "e2e", "cases", "*", "*.snap")))
    return files


def peer_files():
    return sorted(p for p in glob.glob(os.path.join(PEERS, "*")) if not p.endswith("README.md"))


def reduced_peer(data):
    """The lines the snapshot parser reads: addresses, rows, the expansion ROM detail."""
    keep = []
    for line in data.split(b"\n"):
        if line[:1] in (b" ", b"\t") and b"Expansion ROM at " not in line:
            continue
        keep.append(line)
    return b"\n".join(keep)


EXTENSION_SEEDS = [
    b"veq-pcibios none\n",
    b"veq-pcibios 2.10 01 1\n00:00.0 Host bridge\n" + b"".join(
        b"%02x: 86 80 37 12 00 00 00 00 02 00 00 06 00 00 80 00\n" % (16 * r) for r in range(4)),
    b"veq-pcibios 3.00 33 255\n",
    b"veq-pcibios 2.1 01 1\n",
    b"veq-rom 00:03.0 256K\n00:03.0 x\n" + b"".join(b"%02x:%s\n" % (16 * r, b" 00" * 16) for r in range(16)),
    b"veq-rom 0000:00:03.0 1M\nveq-rom 00:04.0 2048\nveq-rom 00:05.0 3K\n",
    b"00:03.0 x\n" + b"".join(b"%02x:%s\n" % (16 * r, b" 00" * 16) for r in range(4)) +
    b"\tExpansion ROM at fe000000 [disabled] [size=64K]\n",
    b"veq-bios seabios-pc.bin\n",
    b"veq-bios bios-award.bin\r\nveq-pcibios 2.10 01 0\r\n",
    b"veq-bios bios-systemsoft.bin\n",
    b"veq-bios short.bin\n",
    b"veq-bios missing.bin\n",
    b"veq-bios\n",
    b"veq-pcibios 18.37 01 0\nveq-pcibios-routing 0C20 18 000060f8de61f8de62f8de63f8de0000 0018\n",
    b"veq-pcibios-routing 0000 0\nveq-pcibios bios\n",
    b"veq-frob 1\n",
    b"# comment\n\n  \n0000:01:1f.7 y\n00: ff ff ff ff 00 00 00 00 00 00 00 00 00 00 80 00\n",
    b"00:00.0 a\n00: 86 80 37 12\n",
    b"10: 00\n",
    b"00:00.0 a\nff0:" + b" 00" * 16 + b"\n",
]

DATABASE_SEEDS = [
    b"D 0001 Orphan\nV 1000 First\nD 0001 A\nD 0001 A again\n# comment\nD 0002 B\nR 01 B1\n"
    b"O 1000 First\nS 0002 Sub\nV 2000 Second\nD 0001 C\nV 1000 Duplicate vendor\nD 0003 Hidden\n"
    b"V 3000 Last\nD 0001 Z\nR 01 Z1",
    b"V 8086 Intel\r\nD 1237 PMC\r\nR 02 stepping 2\r\nR 02 again\r\nO 8086 Intel\r\nS 0001 Board\r\n"
    b"X 00011234 Known bad\r\n\x1aV 1234 after the end\n",
    b"V 1234 " + b"N" * 300 + b"\nD 0001 " + b"\r" * 10 + b"name\n",
    b"V 1234 a\nV 1234 b\nD 0001\nD 0001 x\nO 1234\nS 0001\nX 0001123\n",
    b"v 1234 lower\nV 12g4 bad\nD 00 short\n",
    b"",
    b"\n\n\n",
]


def change(op, place, value):
    """One change of the stored_index target's input: the operation, its
    place and its value (see stored_index_fuzzer.cpp)."""
    return bytes([op, place & 0xFF, place >> 8]) + (value & (1 << 40) - 1).to_bytes(5, "little")


# Changes of every kind to the index of a small text: a key's line moved to
# offset 3 and 3 bytes on, an ID bit turned over, a vendor key and the last
# device key left out, a key given twice, two keys exchanged, a 1Ah put in
# the text, the end of the text moved on.
STORED_INDEX_CHANGES = [
    change(0, 0, 3), change(1, 1, 3), change(2, 2, 1 << 24), change(3, 0, 0), change(3, 0xFFFF, 0),
    change(4, 3, 0), change(5, 0, 1), change(6, 0x1A, 40), change(7, 0, 1),
]


def index_numbers(text):
    """How many numbers the index of the text stores: a key per vendor and
    device line with a well-formed ID, two per block (one block per vendor
    line, and the last)."""
    well_formed = re.compile(rb"^[VD].[0-9A-F]{4}")
    lines = re.split(rb"\r\n|\r|\n", text)
    vendors = sum(1 for line in lines if line[:1] == b"V")
    keys = sum(1 for line in lines if well_formed.match(line))
    return keys + 2 * (vendors + 1)


def stored_index_seeds(db):
    texts = [read(os.path.join(TOP, "tests", "e2e", "veqdevs.txt"))] + DATABASE_SEEDS
    if db and os.path.exists(db):
        texts += [piece.split(b"\x1a")[0] for piece in database_pieces(db, count=8)]
    for text in texts:
        text = text.split(b"\x1a")[0]
        yield text
        for c in STORED_INDEX_CHANGES:
            yield text + b"\x1a" + c
        # The last number left out: the last device key, where the text
        # has one, which only a count of the text's lines shows missing.
        yield text + b"\x1a" + change(3, index_numbers(text) - 1, 0)
    yield DATABASE_SEEDS[0] + b"\x1a" + b"".join(STORED_INDEX_CHANGES)


def database_pieces(path, count=24, size=4096):
    data = read(path)
    starts = [m.start() for m in re.finditer(rb"(?m)^V ", data)]
    if not starts:
        return []
    pieces = []
    step = max(1, len(starts) // count)
    for i in range(0, len(starts), step):
        begin = starts[i]
        end = data.rfind(b"\n", begin, begin + size)
        pieces.append(data[begin:end + 1 if end > begin else begin + size])
    return pieces[:count]


PCI_IDS = "/usr/share/misc/pci.ids"

PCI_IDS_SEEDS = [
    b"# header\n#\tVersion: 2024.01.01\n#\tDate:    2024-01-01 00:00:00\n\n1000  First\n"
    b"\t0001  A device\n\t\t1000 0001  Its own subsystem\n\t\t2000 0002  Another vendor's\n"
    b"\t\t1000 0003  Back to the first\n\t0002  B\n2000  Second\n\t0001  C\n",
    b"1000  First\r\n\t0001  A\r\n\t\t2000 0001  S\r\n2000  Second\r\n",
    b"1000  First\r\t0001  A\r\t\t2000 0001  S\r2000  Second\r",
    b"1000  First\n\t0001  A",
    b"",
    b"# only a comment\n\n   \n\t\n",
    b"\t0001  device before any vendor\n",
    b"1000  V\n\t\t1000 0001  subsystem before any device\n",
    b"100  short vendor\n",
    b"1000 one space\n",
    b"10g0  not hex\n",
    b"abcd  lower case\n\tef01  lower device\n\t\tabcd ef01  lower subsystem\n",
    b"1000  V\n\t0001 one space\n",
    b"1000  V\n\t0001  D\n\t\t1000 0001 one space\n\t\t1000  0001  two\n",
    b"1000  \n\t0001  \n\t\t1000 0001  \n",
    b"1000  " + b"N" * 300 + b"\n\t0001  " + b"D" * 300 + b"\n\t\t1000 0001  " + b"S" * 300 + b"\n",
    "1000  Gr\u00fc\u00dfe \u20ac \U0001F600 \u00e9\n\t0001  \u03b1\u03b2\u03b3\n".encode("utf-8")
    + b"2000  bad \xff\xc3 \xe2\x82 end\n\t0001  ctrl \x01\x1a\x7f\n",
    b"1000  First\n\t0001  A\n1000  Duplicate\n\t0001  B\n\t\t1000 0001  S\n",
    b"1000  V\n\t0001  D\n\t\t3000 0001  vendor defined later\n3000  Later\n",
    b"1000  V\nC 00  Unclassified device\n\t00  Non-VGA\n\t\t00  interface\nC 01  Mass storage\n"
    b"2000  After the classes\n\t0001  D\n",
    b"1000  V\n\t 0001  space after the tab\n",
    b"1000  V\n\t0001  D\n\t\t\t1000 0001  three tabs\n",
]


def pci_ids_pieces(path, count=24, size=8192):
    """The header, vendors spread over the file with their devices and
    subsystems, the end of the vendor list with the class list, and a
    piece cut in the middle of a line."""
    if not os.path.exists(path):
        return []
    data = read(path)
    pieces = [data[:data.rfind(b"\n", 0, 16384) + 1]]
    starts = [m.start() for m in re.finditer(rb"(?m)^[0-9a-f]{4}  ", data)]
    step = max(1, len(starts) // count)
    for i in range(0, len(starts), step):
        begin = starts[i]
        end = data.rfind(b"\n", begin, begin + size)
        pieces.append(data[begin:end + 1 if end > begin else begin + size])
    classes = data.find(b"\nC ")
    if classes >= 0 and starts:
        last = max(s for s in starts if s < classes) if any(s < classes for s in starts) else 0
        end = data.rfind(b"\n", classes, classes + 4096)
        pieces.append(data[last:end + 1])
    if len(starts) > 1:
        pieces.append(data[starts[1]:starts[1] + 3000])
    return pieces


def arguments(*args):
    """The command line target's input: each argument ends with a NUL."""
    return b"".join(a.encode("latin-1") + b"\0" for a in args)


COMMAND_LINE_SEEDS = [
    arguments(),
    arguments(""),
    arguments("-H", "-D", "-S", "-T", "-B", "-P", "-I", "-5"),
    arguments("-h", "/H", "+H"),
    arguments("/d", "+s", "-t", "/b", "+p", "-i", "/5"),
    arguments("-HD"),
    arguments("-"),
    arguments("H"),
    arguments("-?"),
    arguments("-X", "-5"),
    arguments("-5", "-X"),
    arguments("-I", "-S", "-P", "-D"),
    arguments("-I", "-H", "-B", "-T", "-F", "machine.snap"),
    arguments("-S", "-P", "-T", "-D"),
    arguments("-S", "-B", "-H"),
    arguments("-D", "-P", "-B"),
    arguments("-F", "machine.snap", "-D"),
    arguments("-F", "-D", "-P"),
    arguments("-F"),
    arguments("-F", ""),
    arguments("-f", "a", "-F", "b"),
    arguments("-D", "-D", "-D"),
    arguments("-D", "bad", "-I"),
    arguments("\xe9\xc4", "-\xff"),
]


def pattern(text):
    """A code pattern of the slot routing retrieval, 3Fh matching any byte."""
    return re.compile(b"".join(b"." if c == 0x3F else re.escape(bytes([c])) for c in text), re.S)


AWARD_HANDLER = pattern(bytes.fromhex(
    "be3f3f8b0c263b0d26890d7606c6460189f9c30626c47d02be3f3fc1e902fcf366a507c6460100f8c3"))


def put_word(image, at, value):
    image[at:at + 2] = bytes([value & 0xFF, value >> 8])


def image_variants():
    """The repository's images with the fields the readers check pushed to
    the end of the segment: routing data, its size word and the ROM table
    passing offset FFFFh."""
    award = bytearray(read(os.path.join(SNAPSHOTS, "bios-award.bin")))
    for m in AWARD_HANDLER.finditer(bytes(award)):
        h = m.start()
        for field, value in ((h + 25, 0xFF00), (h + 25, 0xFFFF), (h + 1, 0xFFFF), (h + 1, 0xFFFE)):
            variant = bytearray(award)
            put_word(variant, field, value)
            yield bytes(variant)
    systemsoft = bytearray(read(os.path.join(SNAPSHOTS, "bios-systemsoft.bin")))
    m = re.search(rb"\x66\x57\xf6\xc4\x40\x75\x07", bytes(systemsoft))
    if m:
        j = m.start()
        for field, value in ((j + 51, 0xFFF8), (j + 18, 0xFFFF)):
            variant = bytearray(systemsoft)
            put_word(variant, field, value)
            yield bytes(variant)
    seabios = bytearray(read(os.path.join(SNAPSHOTS, "seabios-pc.bin")))
    t = bytes(seabios).find(b"$PIR")
    if t >= 0:
        for value in (0xFFF0, 32, 33):
            variant = bytearray(seabios)
            put_word(variant, t + 6, value)
            yield bytes(variant)
        moved = bytearray(65536)
        size = seabios[t + 6] | seabios[t + 7] << 8
        table = seabios[t:t + size]
        moved[0xFFE0:] = table[:32]
        yield bytes(moved)


ADDRESS = re.compile(rb"^(?:([0-9a-fA-F]{4}):)?([0-9a-fA-F]{2}):([0-9a-fA-F]{2})\.([0-7])(?:[ \t]|$)")
ROW = re.compile(rb"^([0-9a-fA-F]{2,3}):((?: [0-9a-fA-F]{2}){16})[ \t]*$")
ROM_DETAIL = re.compile(rb"Expansion ROM at .*\[size=(\d+)([KM]?)\]")


def rom_code(size, unit):
    kib = int(size) * {b"": 1.0 / 1024, b"K": 1, b"M": 1024}[unit]
    for n in range(1, 16):
        if kib == 1 << n:
            return n
    return 0


def machine_description(data, switches, rows_byte):
    """The report target's input for a snapshot text."""
    functions, facts, image, roms = [], None, 0, {}
    current = None
    for raw in data.split(b"\n"):
        line = raw.rstrip(b"\r")
        m = ADDRESS.match(line)
        if m:
            domain = int(m.group(1) or b"0", 16)
            current = {"domain": domain, "bus": int(m.group(2), 16),
                       "devfn": int(m.group(3), 16) * 8 + int(m.group(4)), "rows": {}, "rom": 0}
            functions.append(current)
            continue
        m = ROW.match(line)
        if m and current is not None:
            offset = int(m.group(1), 16)
            if offset % 16 == 0 and offset < 256:
                current["rows"][offset // 16] = bytes(int(b, 16) for b in m.group(2).split())
            continue
        m = ROM_DETAIL.search(line)
        if m and current is not None and line[:1] in (b" ", b"\t"):
            current["rom"] = rom_code(m.group(1), m.group(2))
            continue
        words = line.split()
        if not words:
            continue
        if words[0] == b"veq-pcibios":
            if len(words) == 2 and words[1] == b"none":
                facts = "none"
            elif len(words) == 4:
                major, minor = words[1].split(b".")
                facts = (int(major), int(minor, 16), int(words[2], 16), int(words[3]))
        elif words[0] == b"veq-bios" and len(words) == 2:
            name = os.path.basename(words[1].decode())
            image = IMAGES.index(name) + 1 if name in IMAGES else 0
        elif words[0] == b"veq-rom" and len(words) == 3:
            size = re.match(rb"(\d+)([KkMm]?)$", words[2])
            if size:
                roms[words[1].lower()[-7:]] = rom_code(size.group(1), size.group(2).upper())
    # Bus numbers made compact (0, 1, 2, ... in their order), the bridges'
    # bus registers with them, so that the report's scan stays short.
    numbers = sorted({f["bus"] for f in functions if f["domain"] == 0})
    compact = {bus: i for i, bus in enumerate(numbers)}

    def renumber(bus):
        below = [compact[b] for b in numbers if b <= bus]
        return below[-1] if below else 0

    for f in functions:
        if f["domain"] != 0:
            continue
        f["bus"] = compact[f["bus"]]
        header = f["rows"].get(0, bytes(16))
        if (header[0x0E] & 0x7F) in (1, 2) and 1 in f["rows"]:
            row = bytearray(f["rows"][1])
            for i in (8, 9, 10):  # registers 18h-1Ah
                row[i] = renumber(row[i])
            f["rows"][1] = bytes(row)
    if isinstance(facts, tuple):
        facts = facts[:3] + (renumber(facts[3]),)
    out = bytearray([switches | image << 6, rows_byte])
    if facts is None:
        out += bytes([0, 0, 0, 0, 0])
    elif facts == "none":
        out += bytes([1, 0, 0, 0, 0])
    else:
        out += bytes([2 | (4 if facts[3] > 1 else 0)]) + bytes(facts)
    for f in functions:
        rows = 0
        while rows < 16 and rows in f["rows"]:
            rows += 1
        rows = max(rows, 4)
        address = b"%02x:%02x.%d" % (f["bus"], f["devfn"] >> 3, f["devfn"] & 7)
        rom = roms.get(address, f["rom"]) if f["domain"] == 0 else f["rom"]
        domain = 0 if f["domain"] == 0 else 0x80 | ((f["domain"] - 1) & 0x3F)
        if f["bus"] > 1:
            domain |= 0x40
        record = bytes([(rows - 1) | rom << 4, domain, f["bus"], f["devfn"]])
        record += b"".join(f["rows"].get(r, bytes(16)) for r in range(rows))
        if len(out) + len(record) > REPORT_MAX:
            break
        out += record
    return bytes(out)


# Handlers at F000:0000, entered there: one that answers PCI BIOS Present
# ('PCI ' in EDX, AH 0, carry clear, IRET), one that loops, one that divides
# by zero, one that writes port CFCh and one that reads port 80h.
PCIBIOS_HANDLERS = [
    b"\x00\x00" + bytes([0x66, 0xBA, 0x50, 0x43, 0x49, 0x20, 0xB4, 0x00, 0xBB, 0x10, 0x02, 0xB0, 0x01, 0xF8, 0xCF]),
    b"\x00\x00" + bytes([0xEB, 0xFE]),
    b"\x00\x00" + bytes([0x31, 0xC9, 0xF7, 0xF1, 0xCF]),
    b"\x00\x00" + bytes([0xBA, 0xFC, 0x0C, 0x66, 0xEF, 0xCF]),
    b"\x00\x00" + bytes([0xE4, 0x80, 0xCF]),
]


def seeds(target, db):
    if target == "snapshot":
        for path in snapshot_files():
            yield read(path)
        for path in peer_files():
            yield reduced_peer(read(path))[:65536]
        yield from EXTENSION_SEEDS
    elif target == "database":
        yield read(os.path.join(TOP, "tests", "e2e", "veqdevs.txt"))
        if db and os.path.exists(db):
            yield from database_pieces(db)
        yield from DATABASE_SEEDS
    elif target == "stored_index":
        yield from stored_index_seeds(db)
    elif target == "bios_image":
        for name in IMAGES:
            yield read(os.path.join(SNAPSHOTS, name))
        yield from image_variants()
        yield b""
    elif target == "report":
        for path in snapshot_files() + peer_files():
            data = read(path)
            yield machine_description(data, 0x00, 24)
            yield machine_description(data, 0x21, 24)   # -B, on a paged console of 25 rows
            yield machine_description(data, 0x04, 1)    # -H, redirected and converted to UTF-8
        yield machine_description(read(os.path.join(SNAPSHOTS, "roms.snap")), 0x08, 0)   # -S
        yield machine_description(read(os.path.join(SNAPSHOTS, "bars.snap")), 0x12, 0)   # -T -I
    elif target == "pcibios_call":
        for name in IMAGES:
            yield b"\x6e\xfe" + read(os.path.join(SNAPSHOTS, name))
        yield from PCIBIOS_HANDLERS
    elif target == "pci_ids":
        yield from pci_ids_pieces(PCI_IDS)
        yield from PCI_IDS_SEEDS
    elif target == "command_line":
        yield from COMMAND_LINE_SEEDS
    elif target == "acpi_tables":
        for path in sorted(glob.glob(os.path.join(TOP, "tests", "acpi", "*", "*", "DSDT"))):
            yield read(path)
        yield b"DSDT" + bytes(32)
    else:
        sys.exit("make_corpus.py: no fuzz target " + target)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("target")
    parser.add_argument("out")
    parser.add_argument("--db")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    count = 0
    for data in seeds(args.target, args.db):
        name = hashlib.sha1(data).hexdigest()
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(data)
        count += 1
    if count == 0:
        sys.exit("make_corpus.py: no seeds for " + args.target)


if __name__ == "__main__":
    main()
