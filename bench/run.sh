#!/usr/bin/env bash
# Speed of the report, side by side with lspci in one run, each figure beside
# its target:
#   - live: veq against lspci -vvv on this machine's PCI bus (where it has
#     one), with the configuration reads that strace sees for each: calls,
#     bytes, and the bytes veq read more than once (but for the expansion
#     ROM register, which the sizing reads afresh);
#   - dump: veq -F against lspci -vvv -F on the peer dump tree-asus-p6t6
#     (53 functions) with the full generated database;
#   - instructions counted by callgrind, the dump run's split into its parts,
#     and those of the help screen (veq -?), the start-up alone;
#   - time per function on a snapshot of 4,096 functions (16 buses x 32
#     devices x 8 functions, copies of the dump's functions) made here,
#     against the 53-function dump.
# Wall times are medians measured by hyperfine; instruction counts repeat
# whatever else the machine does.
#
#   bench/run.sh BUILD_DIR [RUNS]
set -eu

# Detached from the controlling terminal, so that the banner veq sends to
# the terminal when its output is redirected does not fill the screen.
if [ -z "${VEQ_BENCH_DETACHED:-}" ] && command -v setsid >/dev/null 2>&1; then
  export VEQ_BENCH_DETACHED=1
  exec setsid -w "$0" "$@"
fi

build=$(cd "$1" && pwd)
runs=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
dump=$(cd "$here/../tests/peers" && pwd)/tree-asus-p6t6
veq=$build/veq
for tool in hyperfine valgrind strace lspci python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (make bench installs it)" >&2; exit 1; }
done
if [ ! -x "$veq" ] || [ ! -f "$build/veqdevs.txt" ]; then
  echo "bench: no veq and veqdevs.txt in $build" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# veq finds the database in the current directory first.
cd "$build"

# Median wall times in microseconds of the commands (each one string, run
# without a shell), one per line. hyperfine runs them in turn, in 5 rounds
# of a fifth of the runs each after a warm-up, so that a change in the
# machine's load while they run shifts them all alike; each command must
# succeed.
medians() {
  local n=$1 rounds=5
  shift
  for command in "$@"; do
    # shellcheck disable=SC2086  # the command's words
    $command >/dev/null 2>"$work/err" || { echo "bench: $command failed:" >&2; cat "$work/err" >&2; exit 1; }
  done
  for round in $(seq "$rounds"); do
    hyperfine -N --style none --warmup 2 --runs $(((n + rounds - 1) / rounds)) --export-json "$work/times.$round.json" \
      "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  done
  python3 -c 'import json, statistics, sys
rounds = [json.load(open(f))["results"] for f in sys.argv[1:]]
for i in range(len(rounds[0])):
    print(round(statistics.median(t for r in rounds for t in r[i]["times"]) * 1e6))' "$work"/times.*.json
  rm -f "$work"/times.*.json
}

# Instructions of one run, counted by callgrind; with a function's name
# pattern, only those run inside that function (one that never calls itself).
instructions() {
  local only=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file=/dev/null ${only:+"--toggle-collect=$only"} "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : //p'
}

# The configuration reads of one run, as strace sees them: "CALLS BYTES
# DISTINCT AGAIN" (bench/config_reads.py).
config_reads() {
  strace -f -y -e trace=pread64 -o "$work/strace" "$@" >/dev/null 2>&1 || true
  python3 "$here/config_reads.py" "$work/strace"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# "met" or "NOT MET": whether the value is at most the limit.
verdict() { awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l ? "met" : "NOT MET") }'; }
ms() { awk -v u="$1" 'BEGIN { printf "%8.2f ms", u / 1000 }'; }
# A count with its thousands marked.
group() { echo "$1" | sed ':a; s/\B[0-9]\{3\}\>/,&/; ta'; }

functions_live=0
[ -d /sys/bus/pci/devices ] && functions_live=$(find /sys/bus/pci/devices -mindepth 1 -maxdepth 1 | wc -l)
if [ "$functions_live" -gt 0 ]; then
  who=root
  [ "$(id -u)" -eq 0 ] || who="not root: 64 bytes of each function"
  echo "Live: this machine through the kernel ($functions_live functions, $who), $runs runs each, medians"
  { read -r veq_us; read -r lspci_us; } < <(medians "$runs" "$veq" "lspci -vvv")
  printf '  veq               %s\n' "$(ms "$veq_us")"
  printf '  lspci -vvv        %s\n' "$(ms "$lspci_us")"
  r=$(ratio "$veq_us" "$lspci_us")
  printf '  ratio veq/lspci   %8s     target at most 0.45: %s\n' "$r" "$(verdict "$r" 0.45)"
  read -r calls bytes distinct again < <(config_reads "$veq")
  read -r lspci_calls lspci_bytes _ _ < <(config_reads lspci -vvv)
  # Read again: the dwords the report reads after a ROM sizing, which
  # empties the cache so that they come from the device again.
  printf '  configuration     veq %s reads, %s bytes (%s distinct, %s read again after the ROM sizing);' \
    "$calls" "$(group "$bytes")" "$(group "$distinct")" "$again"
  printf ' lspci -vvv %s reads, %s bytes\n' "$lspci_calls" "$(group "$lspci_bytes")"
  veq_ir=$(instructions "" "$veq")
  printf '  instructions      veq %s (configuration reads past the cache %s), lspci -vvv %s\n' "$(group "$veq_ir")" \
    "$(group "$(instructions 'veq::FetchConfigByte(*' "$veq")")" "$(group "$(instructions "" lspci -vvv)")"
else
  echo "Live: this machine has no PCI bus in /sys/bus/pci/devices; skipped"
fi
echo

echo "Dump: tree-asus-p6t6, 53 functions, full database ($(wc -c <"$build/veqdevs.txt") bytes), $runs runs each, medians"
{ read -r veq_us; read -r lspci_us; } < <(medians "$runs" "$veq -F $dump" "lspci -vvv -F $dump")
printf '  veq -F            %s\n' "$(ms "$veq_us")"
printf '  lspci -vvv -F     %s\n' "$(ms "$lspci_us")"
r=$(ratio "$veq_us" "$lspci_us")
printf '  ratio veq/lspci   %8s     target at most 0.15: %s\n' "$r" "$(verdict "$r" 0.15)"
veq_ir=$(instructions "" "$veq" -F "$dump")
printf '  instructions      veq %s     target at most 5,000,000: %s; lspci -vvv -F %s\n' "$(group "$veq_ir")" \
  "$(verdict "$veq_ir" 5000000)" "$(group "$(instructions "" lspci -vvv -F "$dump")")"
main_ir=$(instructions main "$veq" -F "$dump")
printf '    database load          %12s\n' "$(group "$(instructions 'veq::LoadDatabase(*' "$veq" -F "$dump")")"
printf '    snapshot load          %12s\n' "$(group "$(instructions 'veq::snapshot::LoadSnapshot(*' "$veq" -F "$dump")")"
printf '    reads past the cache   %12s  (bytes the snapshot holds are looked up inline)\n' \
  "$(group "$(instructions 'veq::FetchConfigByte(*' "$veq" -F "$dump")")"
printf '    outside main           %12s  (process start and exit)\n' "$(group $((veq_ir - main_ir)))"
help_ir=$(instructions "" "$veq" -?)
printf '  help screen (veq -?) instructions %s     target at most 1,000,000: %s\n' "$(group "$help_ir")" \
  "$(verdict "$help_ir" 1000000)"
echo

# Per function: the report of N functions minus the report of the first
# function and the first of the last bus (the same buses probed), over N - 2,
# so that neither the start-up nor the probes of empty slots count.
python3 "$here/snapshots.py" synthetic "$dump" "$work/synthetic" 16
python3 "$here/snapshots.py" ends "$dump" "$work/dump-ends"
python3 "$here/snapshots.py" ends "$work/synthetic" "$work/synthetic-ends"
echo "Time per function: the report of N functions minus that of its first and last bus's first, over N - 2; medians"
{ read -r dump_ends_us; read -r dump_us; read -r synthetic_ends_us; read -r synthetic_us; } < <(medians "$runs" \
  "$veq -F $work/dump-ends" "$veq -F $dump" "$veq -F $work/synthetic-ends" "$veq -F $work/synthetic")
per() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.1f", (a - b) / (n - 2) }'; }
dump_per=$(per "$dump_us" "$dump_ends_us" 53)
synthetic_per=$(per "$synthetic_us" "$synthetic_ends_us" 4096)
dump_ir_per=$(per "$veq_ir" "$(instructions "" "$veq" -F "$work/dump-ends")" 53)
synthetic_ir_per=$(per "$(instructions "" "$veq" -F "$work/synthetic")" "$(instructions "" "$veq" -F "$work/synthetic-ends")" 4096)
printf '  53-function dump (buses 0-255)       %8s us  %10s instructions  (2 functions: %s)\n' \
  "$dump_per" "$dump_ir_per" "$(ms "$dump_ends_us")"
printf '  4,096-function snapshot (buses 0-15) %8s us  %10s instructions  (2 functions: %s; %s runs, %s bytes)\n' \
  "$synthetic_per" "$synthetic_ir_per" "$(ms "$synthetic_ends_us")" "$runs" "$(wc -c <"$work/synthetic")"
r=$(ratio "$synthetic_per" "$dump_per")
# The cost of a function must not grow with the machine: a per-function
# time more than 20% above the small dump's fails; one below it does not.
within=$(awk -v r="$r" 'BEGIN { print (r <= 1.2 ? (r >= 0.8 ? "met" : "met (cheaper per function)") : "NOT MET") }')
printf '  ratio 4,096/53   time %s, instructions %s     target within 20%% (at most 1.20): %s\n' \
  "$r" "$(ratio "$synthetic_ir_per" "$dump_ir_per")" "$within"
