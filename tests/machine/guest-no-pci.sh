#!/bin/sh
# Runs inside a guest without PCI (QEMU isapc) as its init: the program must
# halt with its no-BIOS message and exit code 2.
export PATH=/bin LC_ALL=C
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
cd /veq
veq >/tmp/report 2>&1
echo $? >/tmp/report.exit
for f in report report.exit; do
  echo "=====BEGIN $f"
  base64 "/tmp/$f"
  echo "=====END $f"
done
echo "=====DONE"
# No ACPI to power off with: a reboot ends QEMU (-no-reboot).
reboot -f
