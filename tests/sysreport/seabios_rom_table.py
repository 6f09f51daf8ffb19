#!/usr/bin/env python3
"""The ROM IRQ routing table test on a real BIOS segment (SeaBIOS, taken
from a QEMU guest) against biosdecode reading the same image.

    seabios_rom_table.py VEQ SNAPSHOT IMAGE
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "machine"))
from check import compare_rom_table  # noqa: E402
from needs import require  # noqa: E402

from biosdecode_image import biosdecode  # noqa: E402


def main():
    veq, snapshot, image = sys.argv[1:4]
    require("biosdecode")
    with tempfile.TemporaryDirectory() as work:
        bios = biosdecode(image, work)
        open(os.path.join(work, "veqdevs.txt"), "w").close()
        report = subprocess.run([veq, "-F", os.path.abspath(snapshot)], cwd=work, capture_output=True,
                                stdin=subprocess.DEVNULL).stdout.decode("cp437")
    problems = []
    if "PCI Interrupt Routing" not in bios:
        problems.append("biosdecode finds no routing table in the image")
    compare_rom_table(report, bios, problems)
    for p in problems:
        print(p)
    print("ROM table test and biosdecode: %d disagreements" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
