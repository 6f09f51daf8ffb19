#!/usr/bin/env bash
# Real machines' ACPI tables, which stay outside the repository: every
# folder of tables (DSDT, SSDT1...) under $VEQ_ACPI_BOARDS is loaded and
# evaluated in the sandbox, without a configuration dump (so the buses
# behind bridges and the links' current IRQs are unknown); each must
# evaluate. Prints per folder the entries in each mode, the processor time
# and the accesses the sandbox answered. Skipped without VEQ_ACPI_BOARDS.
#
#   real_boards.sh ACPI_EVALUATE_TABLES
set -u
tool=$1
if [ -z "${VEQ_ACPI_BOARDS:-}" ]; then
  echo "skipped: VEQ_ACPI_BOARDS names no folder of real machines' ACPI tables (they stay outside the repository)"
  exit 77
fi
status=0
found=0
for folder in "$VEQ_ACPI_BOARDS"/*/; do
  [ -f "$folder/DSDT" ] || continue
  found=1
  echo "== $(basename "$folder")"
  "$tool" "$folder" || { echo "$(basename "$folder"): not evaluated"; status=1; }
done
[ $found = 1 ] || { echo "no folder with a DSDT under $VEQ_ACPI_BOARDS"; exit 1; }
exit $status
