#!/usr/bin/env python3
"""The configuration bytes a run read through the kernel's config files,
from the output of strace -f -y -e trace=pread64,pwrite64 (or of every call).

    config_reads.py STRACE_OUTPUT

Prints one line: the reads, the bytes they gave, the distinct bytes among
them, the bytes read again outside the expansion ROM registers (the dwords
at 30h and 38h, which the ROM sizing must read afresh with the function held
and again after its write), the dwords those bytes lie in, the writes tried
and the writes the kernel made.
"""
import re
import sys

CALL = re.compile(r'(pread64|pwrite64)\(\d+<([^>]*/config)>, .*, (\d+), (\d+)\) = (-?\d+)')
ROM_DWORDS = set(range(0x30, 0x34)) | set(range(0x38, 0x3C))


def main():
    reads = total = again = writes = written = 0
    seen = {}
    again_dwords = set()
    with open(sys.argv[1]) as f:
        for line in f:
            m = CALL.search(line)
            if not m:
                continue
            call, path, offset, got = m.group(1), m.group(2), int(m.group(4)), int(m.group(5))
            if call == "pwrite64":
                writes += 1
                written += got > 0
                continue
            if got <= 0:
                continue
            reads += 1
            total += got
            held = seen.setdefault(path, set())
            for b in range(offset, offset + got):
                if b in held and b not in ROM_DWORDS:
                    again += 1
                    again_dwords.add((path, b // 4))
                held.add(b)
    distinct = sum(len(s) for s in seen.values())
    print(reads, total, distinct, again, len(again_dwords), writes, written)


if __name__ == "__main__":
    main()
