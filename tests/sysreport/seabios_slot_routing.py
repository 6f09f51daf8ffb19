#!/usr/bin/env python3
"""The slot IRQ routing report on a real BIOS segment (SeaBIOS, taken from a
QEMU guest), whose PCI BIOS the program calls in its emulator, against the
slot entries biosdecode lists for the same image's $PIR table.

    seabios_slot_routing.py VEQ SNAPSHOT IMAGE

The snapshot says `veq-pcibios bios` and names the image.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "machine"))
from check import compare_slot_routing  # noqa: E402
from needs import require  # noqa: E402

from biosdecode_image import biosdecode  # noqa: E402


def main():
    veq, snapshot, image = sys.argv[1:4]
    require("biosdecode")
    with tempfile.TemporaryDirectory() as work:
        pir = biosdecode(image, work, "--pir", "full")
        open(os.path.join(work, "veqdevs.txt"), "w").close()
        problems = []
        for switches in (["-P"], ["-P", "-D"]):
            run = subprocess.run([veq, "-F", os.path.abspath(snapshot)] + switches, cwd=work, capture_output=True,
                                 stdin=subprocess.DEVNULL)
            report = run.stdout.decode("cp437")
            if run.returncode != 0:
                problems.append("%s: exit code %d" % (" ".join(switches), run.returncode))
            if "PCI BIOS Version 2.10 found!\r\n" not in report:
                problems.append("%s: the header is not the BIOS's own" % " ".join(switches))
            if " Source: the PCI BIOS function Get PCI Interrupt Routing Options (B10Eh)\r\n" not in report:
                problems.append("%s: the routing data did not come from the BIOS's routing function"
                                % " ".join(switches))
            entries = compare_slot_routing(report, pir, problems)
    for p in problems:
        print(p)
    print("slot routing from the PCI BIOS and biosdecode: %d entries, %d disagreements" % (entries, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
