#!/usr/bin/env bash
# The sandbox under strace: tables whose AML writes I/O ports, configuration
# space and memory, and tables that never end, evaluated by
# acpi_evaluate_tables in the evaluating process of its own, as the program
# evaluates them. In the whole run no file is opened for writing (nor
# /dev/mem, /dev/port or a configuration file at all), no port access is
# asked of the kernel (ioperm, iopl), no program is run, no socket opened and
# no process traced; the evaluating process, once its system call filter is
# in place, makes only the calls the filter allows (memory, its two pipes,
# clock reads, exit); and each run ends.
#
#   sandbox_strace_test.sh ACPI_EVALUATE_TABLES CRAFTED_DIR
set -u
tool=$1 crafted=$2
command -v strace >/dev/null || { echo "skipped: strace is not installed (make test installs it)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
strace -qq -o /dev/null true 2>/dev/null || { echo "skipped: strace cannot trace here"; exit 77; }

# LeakSanitizer cannot run under ptrace: the sanitizer build's leak check
# is the unit tests', not this one's.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
# What the evaluating process may call once its filter is loaded
# (sigaltstack: the address sanitizer's, allowed in that build only).
allowed=" read write mmap munmap mremap brk madvise mprotect clock_gettime exit exit_group sigaltstack "
status=0
for tables in hostile runaway recursion; do
  log=$work/$tables.strace
  strace -f -qq -o "$log" \
    "$tool" --loop-ms 20 --processor-ms 300 "$crafted/$tables" "$crafted/hostile/lspci.txt" >"$work/$tables.out" 2>&1
  code=$?
  if [ $code -gt 1 ]; then
    echo "$tables: acpi_evaluate_tables ended with $code"; cat "$work/$tables.out"; status=1
  fi
  if grep -E '(^|[0-9] +)(ioperm|iopl)\(' "$log"; then
    echo "$tables: a port access was asked of the kernel"; status=1
  fi
  if grep -E '(^|[0-9] +)(open|openat|openat2)\(.*(O_WRONLY|O_RDWR|O_CREAT)|(^|[0-9] +)creat\(' "$log"; then
    echo "$tables: a file was opened for writing"; status=1
  fi
  if grep -E '"/dev/(mem|port)"|/config"' "$log"; then
    echo "$tables: a device file was opened"; status=1
  fi
  if [ "$(grep -cE '(^|[0-9] +)execve\(' "$log")" != 1 ] ||
     grep -E '(^|[0-9] +)(socket|connect|ptrace|process_vm_writev)\(' "$log"; then
    echo "$tables: a program was run, a socket opened or a process traced"; status=1
  fi
  # The evaluating process: the one process beside the tool's own; its
  # calls after the filter was loaded.
  main=$(awk 'NR == 1 { print $1 }' "$log")
  child=$(awk -v main="$main" '$1 != main { print $1; exit }' "$log")
  if [ -z "$child" ]; then
    echo "$tables: no evaluating process"; status=1
  else
    calls=$(awk -v pid="$child" '
      $1 != pid { next }
      filtered {
        line = $0; sub(/^[0-9]+ +/, "", line)
        # The end of the filter call itself, where a line of another process
        # came between its start and its end, is no call made after it.
        if (line ~ /^<\.\.\. seccomp resumed>/) next
        if (line ~ /^<\.\.\. /) { sub(/^<\.\.\. /, "", line); sub(/ resumed>.*/, "", line) }
        else if (line ~ /^\+\+\+|^---/) next
        else sub(/\(.*/, "", line)
        print line
      }
      /seccomp\(SECCOMP_SET_MODE_FILTER, 0,/ { filtered = 1 }' "$log" | sort -u)
    if [ -z "$calls" ]; then
      echo "$tables: the evaluating process loaded no filter"; status=1
    fi
    for call in $calls; do
      [[ "$allowed" == *" $call "* ]] || { echo "$tables: the evaluating process called $call"; status=1; }
    done
    echo "== $tables (evaluating process: $(echo $calls))"
  fi
  cat "$work/$tables.out"
done
# The hostile tables did write ports, configuration space and memory (in
# the sandbox), and the endless ones ended within their bounds.
grep -q 'ports 2 read 10 written, memory 2 read 4 written, configuration .* 4 written' "$work/hostile.out" ||
  { echo "hostile: not the accesses its AML makes"; status=1; }
grep -q '^evaluated: yes' "$work/runaway.out" || { echo "runaway: not evaluated"; status=1; }
grep -q '^evaluated: no, the AML ran past 300 ms of processor time' "$work/recursion.out" ||
  { echo "recursion: not ended by the processor time bound"; status=1; }
exit $status
