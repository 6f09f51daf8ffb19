#!/usr/bin/env python3
"""The configuration bytes a run read through the kernel's config files,
from the output of strace -f -y -e trace=pread64.

    config_reads.py STRACE_OUTPUT

Prints one line: the reads, the bytes they gave, the distinct bytes among
them, and the bytes read again outside the expansion ROM registers (the
dwords at 30h and 38h, which the ROM sizing must read afresh with the
function held and again after its write): those the report reads after the
sizing, which empties the configuration cache.
"""
import re
import sys

READ = re.compile(r'pread64\(\d+<([^>]*/config)>, .*, (\d+), (\d+)\) = (\d+)')
ROM_DWORDS = set(range(0x30, 0x34)) | set(range(0x38, 0x3C))


def main():
    reads = total = again = 0
    seen = {}
    with open(sys.argv[1]) as f:
        for line in f:
            m = READ.search(line)
            if not m:
                continue
            path, offset, got = m.group(1), int(m.group(3)), int(m.group(4))
            reads += 1
            total += got
            held = seen.setdefault(path, set())
            for b in range(offset, offset + got):
                if b in held and b not in ROM_DWORDS:
                    again += 1
                held.add(b)
    distinct = sum(len(s) for s in seen.values())
    print(reads, total, distinct, again)


if __name__ == "__main__":
    main()
