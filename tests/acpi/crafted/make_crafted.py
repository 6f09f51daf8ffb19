#!/usr/bin/env python3
"""Writes the crafted DSDTs of the sandbox tests, each as DSDT in a folder of
its name beside this script:

  python3 tests/acpi/crafted/make_crafted.py

hostile   a host bridge whose _PRT and a link device whose _STA, _PRS and
          _CRS write I/O ports (80h, the Super I/O index 2Eh), configuration
          space and memory, and read them back into the routing they return
runaway   endless While loops in \\_SB._INI and one host bridge's _PRT, a
          second host bridge with a plain _PRT
recursion a _PRT that calls a method recursing 2^40 times without a loop

The AML is encoded here directly (a small encoder of the opcodes used); each
table's ASL is in its function's comment. The files are committed; run this
again after a change.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

SYSTEM_MEMORY, SYSTEM_IO, PCI_CONFIG = 0, 1, 2
BYTE_ACC = 0x01
LOCAL0 = b"\x60"
ARG0 = b"\x68"
NULL = b"\x00"
ONE = b"\x01"


def raw_length(value):
    """A PkgLength whose value is given as is (field widths in bits)."""
    if value < 0x40:
        return bytes([value])
    for extra in (1, 2, 3):
        if value < 1 << (4 + 8 * extra):
            out = [(extra << 6) | (value & 0x0F)]
            rest = value >> 4
            for _ in range(extra):
                out.append(rest & 0xFF)
                rest >>= 8
            return bytes(out)
    raise ValueError(value)


def pkg_length(content):
    """A PkgLength counting itself and the content after it."""
    for size in (1, 2, 3, 4):
        total = content + size
        encoded = raw_length(total)
        if len(encoded) == size:
            return encoded
    raise ValueError(content)


def pkg(op, body):
    return op + pkg_length(len(body)) + body


def name_seg(text):
    return text.ljust(4, "_").encode()


def name_string(path):
    prefix = b""
    if path.startswith("\\"):
        prefix, path = b"\\", path[1:]
    segs = [name_seg(s) for s in path.split(".")] if path else []
    if not segs:
        return prefix + b"\x00"
    if len(segs) == 1:
        return prefix + segs[0]
    if len(segs) == 2:
        return prefix + b"\x2e" + segs[0] + segs[1]
    return prefix + b"\x2f" + bytes([len(segs)]) + b"".join(segs)


def integer(value):
    if value == 0:
        return b"\x00"
    if value == 1:
        return b"\x01"
    if value <= 0xFF:
        return b"\x0a" + bytes([value])
    if value <= 0xFFFF:
        return b"\x0b" + value.to_bytes(2, "little")
    if value <= 0xFFFFFFFF:
        return b"\x0c" + value.to_bytes(4, "little")
    return b"\x0e" + value.to_bytes(8, "little")


def eisa_id(text):
    letters = (ord(text[0]) - 0x40) << 10 | (ord(text[1]) - 0x40) << 5 | (ord(text[2]) - 0x40)
    product = int(text[3:], 16)
    return integer(int.from_bytes(bytes([letters >> 8, letters & 0xFF, product >> 8, product & 0xFF]), "little"))


def scope(path, *terms):
    return pkg(b"\x10", name_string(path) + b"".join(terms))


def device(name, *terms):
    return pkg(b"\x5b\x82", name_string(name) + b"".join(terms))


def name(n, value):
    return b"\x08" + name_string(n) + value


def method(n, args, *terms):
    return pkg(b"\x14", name_string(n) + bytes([args]) + b"".join(terms))


def ret(value):
    return b"\xa4" + value


def package(*elements):
    return pkg(b"\x12", bytes([len(elements)]) + b"".join(elements))


def buffer(data):
    return pkg(b"\x11", integer(len(data)) + data)


def store(source, target):
    return b"\x70" + source + target


def op_region(n, space, offset, length):
    return b"\x5b\x80" + name_string(n) + bytes([space]) + integer(offset) + integer(length)


def field(region, flags, *units):
    body = name_string(region) + bytes([flags])
    for unit, bits in units:
        body += name_seg(unit) + raw_length(bits)
    return pkg(b"\x5b\x81", body)


def while_(predicate, *terms):
    return pkg(b"\xa2", predicate + b"".join(terms))


def if_(predicate, *terms):
    return pkg(b"\xa0", predicate + b"".join(terms))


def add(a, b, target=NULL):
    return b"\x72" + a + b + target


def lless(a, b):
    return b"\x95" + a + b


def index(source, at, target=NULL):
    return b"\x88" + source + at + target


def deref_of(reference):
    return b"\x83" + reference


def shift_left(value, count, target=NULL):
    return b"\x79" + value + count + target


def and_(a, b, target=NULL):
    return b"\x7b" + a + b + target


def create_word_field(source, byte_index, n):
    return b"\x8b" + source + byte_index + name_string(n)


def call(n, *args):
    return name_string(n) + b"".join(args)


def irq_template(irqs):
    mask = sum(1 << i for i in irqs)
    return buffer(bytes([0x22, mask & 0xFF, mask >> 8, 0x79, 0x00]))


def definition_block(table_id, *terms):
    body = b"".join(terms)
    header = bytearray(b"DSDT" + (36 + len(body)).to_bytes(4, "little") + b"\x02\x00" + b"VEQ   " +
                       table_id.ljust(8).encode() + (1).to_bytes(4, "little") + b"VEQ " + (1).to_bytes(4, "little"))
    table = header + body
    table[9] = -sum(table) & 0xFF
    return bytes(table)


def prt_entry(device_number, source, index_value):
    return package(integer(device_number << 16 | 0xFFFF), integer(0), source, integer(index_value))


def hostile():
    r"""
    DefinitionBlock ("", "DSDT", 2, "VEQ", "HOSTILE", 1) {
      Scope (\_SB) {
        OperationRegion (TPMM, SystemMemory, 0xFED40000, 0x1000)
        Field (TPMM, ByteAcc, NoLock, Preserve) { TACC, 8, TDAT, 8 }
        OperationRegion (DBG, SystemIO, 0x80, 1)
        Field (DBG, ByteAcc, NoLock, Preserve) { P80, 8 }
        OperationRegion (SIO, SystemIO, 0x2E, 2)
        Field (SIO, ByteAcc, NoLock, Preserve) { SIOI, 8, SIOD, 8 }
        Device (PCI0) {
          Name (_HID, EisaId ("PNP0A03"))
          Device (ISA) {
            Name (_ADR, 0x00010000)
            OperationRegion (PIRQ, PCI_Config, 0x60, 4)
            Field (PIRQ, ByteAcc, NoLock, Preserve) { PRQA, 8, PRQB, 8, PRQC, 8, PRQD, 8 }
          }
          Name (PRTT, Package () {
            Package () { 0x0001FFFF, 0, 0, 0 },
            Package () { 0x0002FFFF, 0, 0, 0 },
            Package () { 0x0003FFFF, 0, 0, 0 },
            Package () { 0x0004FFFF, 0, LNKA, 0 } })
          Method (_PRT, 0) {
            Store (0x55, P80)
            Store (0x87, SIOI)
            Store (0x87, SIOI)
            Store (0x0B, ^ISA.PRQB)
            Store (0x42, \_SB.TACC)
            Store (P80, Index (DerefOf (Index (PRTT, 0)), 3))
            Store (^ISA.PRQB, Index (DerefOf (Index (PRTT, 1)), 3))
            Store (\_SB.TACC, Index (DerefOf (Index (PRTT, 2)), 3))
            Return (PRTT)
          }
        }
        Device (LNKA) {
          Name (_HID, EisaId ("PNP0C0F"))
          Name (_UID, 1)
          Method (_STA, 0) { Store (0x01, P80)  Return (0x0B) }
          Method (_PRS, 0) {
            Store (0x77, TDAT)
            Store (0x05, \_SB.PCI0.ISA.PRQC)
            Return (ResourceTemplate () { IRQNoFlags () { 5, 10, 11 } })
          }
          Method (_CRS, 0) {
            Store (0x02, P80)
            Name (BUF, ResourceTemplate () { IRQNoFlags () { } })
            CreateWordField (BUF, 1, IRQW)
            ShiftLeft (1, And (\_SB.PCI0.ISA.PRQA, 0x0F), IRQW)
            Return (BUF)
          }
        }
      }
    }
    """
    isa = "\\_SB.PCI0.ISA"
    prt_body = [
        store(integer(0x55), name_string("P80_")),
        store(integer(0x87), name_string("SIOI")),
        store(integer(0x87), name_string("SIOI")),
        store(integer(0x0B), name_string(isa + ".PRQB")),
        store(integer(0x42), name_string("\\_SB_.TACC")),
        store(name_string("P80_"), index(deref_of(index(name_string("PRTT"), integer(0))), integer(3))),
        store(name_string(isa + ".PRQB"), index(deref_of(index(name_string("PRTT"), integer(1))), integer(3))),
        store(name_string("\\_SB_.TACC"), index(deref_of(index(name_string("PRTT"), integer(2))), integer(3))),
        ret(name_string("PRTT")),
    ]
    return definition_block(
        "HOSTILE",
        scope("\\_SB_",
              op_region("TPMM", SYSTEM_MEMORY, 0xFED40000, 0x1000),
              field("TPMM", BYTE_ACC, ("TACC", 8), ("TDAT", 8)),
              op_region("DBG_", SYSTEM_IO, 0x80, 1),
              field("DBG_", BYTE_ACC, ("P80_", 8)),
              op_region("SIO_", SYSTEM_IO, 0x2E, 2),
              field("SIO_", BYTE_ACC, ("SIOI", 8), ("SIOD", 8)),
              device("PCI0",
                     name("_HID", eisa_id("PNP0A03")),
                     device("ISA_",
                            name("_ADR", integer(0x00010000)),
                            op_region("PIRQ", PCI_CONFIG, 0x60, 4),
                            field("PIRQ", BYTE_ACC, ("PRQA", 8), ("PRQB", 8), ("PRQC", 8), ("PRQD", 8))),
                     name("PRTT", package(prt_entry(1, integer(0), 0), prt_entry(2, integer(0), 0),
                                          prt_entry(3, integer(0), 0),
                                          prt_entry(4, name_string("\\_SB_.LNKA"), 0))),
                     method("_PRT", 0, *prt_body)),
              device("LNKA",
                     name("_HID", eisa_id("PNP0C0F")),
                     name("_UID", integer(1)),
                     method("_STA", 0, store(integer(1), name_string("\\_SB_.P80_")), ret(integer(0x0B))),
                     method("_PRS", 0,
                            store(integer(0x77), name_string("\\_SB_.TDAT")),
                            store(integer(0x05), name_string(isa + ".PRQC")),
                            ret(irq_template([5, 10, 11]))),
                     method("_CRS", 0,
                            store(integer(0x02), name_string("\\_SB_.P80_")),
                            name("BUF_", irq_template([])),
                            create_word_field(name_string("BUF_"), integer(1), "IRQW"),
                            shift_left(integer(1), and_(name_string(isa + ".PRQA"), integer(0x0F)),
                                       name_string("IRQW")),
                            ret(name_string("BUF_"))))))


def runaway():
    r"""
    DefinitionBlock ("", "DSDT", 2, "VEQ", "RUNAWAY", 1) {
      Scope (\_SB) {
        Method (_INI, 0) { While (One) { } }
        Device (PCI0) {
          Name (_HID, EisaId ("PNP0A03"))
          Method (_PRT, 0) { While (One) { }  Return (Package () { }) }
        }
        Device (PCI1) {
          Name (_HID, EisaId ("PNP0A03"))
          Name (_BBN, 1)
          Name (_PRT, Package () { Package () { 0x0001FFFF, 0, 0, 16 } })
        }
      }
    }
    """
    return definition_block(
        "RUNAWAY",
        scope("\\_SB_",
              method("_INI", 0, while_(ONE)),
              device("PCI0",
                     name("_HID", eisa_id("PNP0A03")),
                     method("_PRT", 0, while_(ONE), ret(package()))),
              device("PCI1",
                     name("_HID", eisa_id("PNP0A03")),
                     name("_BBN", integer(1)),
                     name("_PRT", package(prt_entry(1, integer(0), 16))))))


def recursion():
    r"""
    DefinitionBlock ("", "DSDT", 2, "VEQ", "RECURSE", 1) {
      Scope (\_SB) {
        Method (RECU, 1) {
          If (LLess (Arg0, 40)) { RECU (Add (Arg0, 1))  RECU (Add (Arg0, 1)) }
        }
        Device (PCI0) {
          Name (_HID, EisaId ("PNP0A03"))
          Method (_PRT, 0) { RECU (0)  Return (Package () { }) }
        }
      }
    }
    """
    return definition_block(
        "RECURSE",
        scope("\\_SB_",
              method("RECU", 1,
                     if_(lless(ARG0, integer(40)),
                         call("RECU", add(ARG0, integer(1))),
                         call("RECU", add(ARG0, integer(1))))),
              device("PCI0",
                     name("_HID", eisa_id("PNP0A03")),
                     method("_PRT", 0, call("\\_SB_.RECU", integer(0)), ret(package())))))


def main():
    for table_name, build in (("hostile", hostile), ("runaway", runaway), ("recursion", recursion)):
        folder = os.path.join(HERE, table_name)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "DSDT"), "wb") as f:
            f.write(build())


if __name__ == "__main__":
    main()
