#!/usr/bin/env bash
# The sandbox under strace: tables whose AML writes I/O ports, configuration
# space and memory, and tables that never end, evaluated by
# acpi_evaluate_tables. No file is opened for writing (nor /dev/mem,
# /dev/port or a configuration file at all), no port access is asked of
# the kernel (ioperm, iopl), and each run ends.
#
#   sandbox_strace_test.sh ACPI_EVALUATE_TABLES CRAFTED_DIR
set -u
tool=$1 crafted=$2
command -v strace >/dev/null || { echo "strace is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
strace -qq -o /dev/null true 2>/dev/null || { echo "strace cannot trace here"; exit 77; }

# LeakSanitizer cannot run under ptrace: the sanitizer build's leak check
# is the unit tests', not this one's.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
status=0
for tables in hostile runaway recursion; do
  log=$work/$tables.strace
  strace -f -qq -o "$log" -e trace=open,openat,openat2,creat,ioperm,iopl \
    "$tool" --loop-ms 20 --processor-ms 300 "$crafted/$tables" "$crafted/hostile/lspci.txt" >"$work/$tables.out" 2>&1
  code=$?
  if [ $code -gt 1 ]; then
    echo "$tables: acpi_evaluate_tables ended with $code"; cat "$work/$tables.out"; status=1
  fi
  if grep -E 'ioperm\(|iopl\(' "$log"; then
    echo "$tables: a port access was asked of the kernel"; status=1
  fi
  if grep -E 'O_WRONLY|O_RDWR|O_CREAT|creat\(' "$log"; then
    echo "$tables: a file was opened for writing"; status=1
  fi
  if grep -E '"/dev/(mem|port)"|/config"' "$log"; then
    echo "$tables: a device file was opened"; status=1
  fi
  echo "== $tables"; cat "$work/$tables.out"
done
# The hostile tables did write ports, configuration space and memory (in
# the sandbox), and the endless ones ended within their bounds.
grep -q 'ports 2 read 10 written, memory 2 read 4 written, configuration .* 4 written' "$work/hostile.out" ||
  { echo "hostile: not the accesses its AML makes"; status=1; }
grep -q '^evaluated: yes' "$work/runaway.out" || { echo "runaway: not evaluated"; status=1; }
grep -q '^evaluated: no, the AML ran past 300 ms of processor time' "$work/recursion.out" ||
  { echo "recursion: not ended by the processor time bound"; status=1; }
exit $status
