#!/bin/sh
# Runs inside a guest without PCI (QEMU isapc) as its init: the program must
# halt with its no-BIOS message and exit code 2; a capture saves the BIOS
# segment and names it, and its replay halts the same way.
. /guest-common.sh
veq >/tmp/report 2>&1
echo $? >/tmp/report.exit
mkdir /tmp/capture
veq-capture /tmp/capture >/tmp/capture.out 2>&1
echo "exit $?" >>/tmp/capture.out
cp /tmp/capture/snapshot.txt /tmp/snapshot
veq -F /tmp/capture/snapshot.txt >/tmp/replay 2>&1
echo $? >/tmp/replay.exit
for f in report report.exit capture.out snapshot replay replay.exit; do send "$f" "/tmp/$f"; done
echo "=====DONE"
# No ACPI to power off with: a reboot ends QEMU (-no-reboot).
reboot -f
