#!/bin/sh
# Runs inside a guest without PCI (QEMU isapc) as its init: the program must
# halt with its no-BIOS message and exit code 2.
. /guest-common.sh
veq >/tmp/report 2>&1
echo $? >/tmp/report.exit
for f in report report.exit; do send "$f" "/tmp/$f"; done
echo "=====DONE"
# No ACPI to power off with: a reboot ends QEMU (-no-reboot).
reboot -f
