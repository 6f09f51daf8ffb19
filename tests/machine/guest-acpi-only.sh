#!/bin/sh
# Runs inside a guest as its init where only the ACPI interrupt routing is
# checked (the firmware and interrupt modes the full checks do not boot):
# guest-acpi.sh's files over the serial console, then power off.
. /guest-common.sh
. /guest-acpi.sh
chmod 1777 /tmp
acpi_checks
for f in $ACPI_FILES; do send "$f" "/tmp/$f"; done
echo "=====DONE"
poweroff -f
