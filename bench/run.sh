#!/usr/bin/env bash
# The speed of the programs, each figure beside its target, then a table of
# every target and whether it is met:
#   - the dump report: veq -F on the peer dump tree-asus-p6t6 (53 functions)
#     with the full generated database: its instructions, split into its
#     phases; its output's instructions an output byte; its time against a
#     static "Hello, world!" built here and against lspci -vvv -F on the
#     same dump;
#   - the hex dump: veq -D -F on the same dump, its instructions;
#   - 65,536 functions: a snapshot of 256 buses x 32 devices x 8 functions
#     (copies of the dump's functions, their first 256 bytes) made here, its
#     instructions a function;
#   - veqdevs-convert on the pci.ids the build used, against lspci loading
#     the same file (lspci -i PCI_IDS -F on the dump's first function, which
#     it names, so that it reads the whole file);
#   - veq-capture against a replay of its own file system calls, and the
#     live report against a replay of the configuration reads it needs,
#     each replay a C program generated here from the run's strace
#     (bench/replay.py), on this machine's PCI bus where it has one.
# Beside the dump report's and the live report's times, the floor each has
# while the whole database is read into memory of the program's own
# (bench/database_floor.c: that read alone, then the hello-world's output or
# the replay): no target, the least those two ratios can be.
#
# Instructions are counted by callgrind and repeat whatever else the machine
# does. The output's instructions are callgrind's inclusive cost of the calls
# into the console (the functions of src/console) from outside it, its
# start-up (Start...Console) left out, divided by the bytes the report wrote.
# Times are ratios of wall times, from interleaved pairs (bench/pairs.c: A and
# B in turn on one processor, their output to /dev/null, the median of the
# pairs' ratios), so that a change in the machine's speed while they run
# moves both sides alike; all of them at the end, in five rounds.
#
# Every program here runs with the system calls that could write
# configuration space refused (bench/no_config_writes.c): the live report's
# and the capture's ROM sizing writes fail as they do for a process without
# the right, and the machine is left as it was.
#
#   bench/run.sh BUILD_DIR [SCALE]
# SCALE (1) multiplies the number of pairs of every timing.
set -eu

# Detached from the controlling terminal, so that the banner veq sends to
# the terminal when its output is redirected does not fill the screen.
if [ -z "${VEQ_BENCH_DETACHED:-}" ] && command -v setsid >/dev/null 2>&1; then
  export VEQ_BENCH_DETACHED=1
  exec setsid -w "$0" "$@"
fi

build=$(cd "$1" && pwd)
scale=${2:-1}
here=$(cd "$(dirname "$0")" && pwd)
dump=$(cd "$here/../tests/peers" && pwd)/tree-asus-p6t6

# The helpers are built first, then the benchmark runs again under the
# filter, which everything it starts inherits.
if [ -z "${VEQ_BENCH_WORK:-}" ]; then
  for tool in valgrind strace lspci python3 gcc; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (make bench installs it)" >&2; exit 1; }
  done
  if [ ! -x "$build/veq" ] || [ ! -f "$build/veqdevs.txt" ]; then
    echo "bench: no veq and veqdevs.txt in $build" >&2
    exit 1
  fi
  work=$(mktemp -d)
  if ! { gcc -O2 -o "$work/pairs" "$here/pairs.c" &&
    gcc -O2 -o "$work/no_config_writes" "$here/no_config_writes.c" &&
    gcc -O2 -static -o "$work/hello" "$here/hello.c" &&
    gcc -O2 -static -o "$work/database_floor" "$here/database_floor.c"; } >"$work/err" 2>&1; then
    cat "$work/err" >&2
    rm -rf "$work"
    exit 1
  fi
  export VEQ_BENCH_WORK=$work
  exec "$work/no_config_writes" "$0" "$@"
fi
work=$VEQ_BENCH_WORK
trap 'rm -rf "$work"' EXIT
veq=$build/veq
pci_ids=$(sed -n 's/^VEQ_PCI_IDS:FILEPATH=//p' "$build/CMakeCache.txt" 2>/dev/null)
[ -n "$pci_ids" ] || pci_ids=/usr/share/misc/pci.ids
# veq finds the database in the current directory first.
cd "$build"

# Figures of the table at the end: "figure|value|target|verdict" a line.
table=()
# verdict VALUE LIMIT: "met" or "NOT MET", whether the value is at most the limit.
verdict() { awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l ? "met" : "NOT MET") }'; }
# A count with its thousands marked.
group() { echo "$1" | sed ':a; s/\B[0-9]\{3\}\>/,&/; ta'; }
# row ORDER FIGURE VALUE LIMIT TARGET_TEXT: adds the table's row, the table
# in the order of ORDER.
row() { table+=("$1|$2|$(group "$3")|$5|$(verdict "$3" "$4")"); }
per() { awk -v a="$1" -v n="$2" 'BEGIN { printf "%.1f", a / n }'; }
ms() { awk -v u="$1" 'BEGIN { printf "%.2f ms", u / 1000 }'; }

# timing ORDER SUBJECT FIGURE N 'A' 'B' LIMIT: the ratio of A's time to B's
# from N interleaved pairs (times SCALE), measured at the end, in rounds.
timings=()
timing() { timings+=("$1|$2|$3|$4|$5|$6|$7"); }
# The timings, each in five rounds of a fifth of its pairs spread over the
# whole of them (each round after a warm-up of a tenth of its pairs), so that
# a change in the machine's load over a minute weighs alike on every one.
run_timings() {
  local rounds=5 i order subject figure n a b limit m
  for _ in $(seq "$rounds"); do
    for i in "${!timings[@]}"; do
      IFS='|' read -r order subject figure n a b limit <<<"${timings[$i]}"
      m=$(((n * scale + rounds - 1) / rounds))
      "$work/pairs" "$m" $((m / 10 + 2)) "$a" "$b" "$work/times.$i" >/dev/null 2>"$work/err" ||
        { cat "$work/err" >&2; exit 1; }
    done
  done
  for i in "${!timings[@]}"; do
    IFS='|' read -r order subject figure n a b limit <<<"${timings[$i]}"
    local ratio a_us b_us q1 q3 pairs_n
    read -r ratio a_us b_us q1 q3 pairs_n < <(python3 -c 'import statistics, sys
pairs = [tuple(map(float, line.split())) for line in open(sys.argv[1])]
ratios = sorted(x / y for x, y in pairs)
q = statistics.quantiles(ratios, n=4)
print("%.3f %.1f %.1f %.2f %.2f %d" % (statistics.median(ratios), statistics.median(x for x, _ in pairs) * 1e6,
      statistics.median(y for _, y in pairs) * 1e6, q[0], q[2], len(pairs)))' "$work/times.$i")
    printf '  %-60s %6s  (%s against %s; the middle half of the pairs %s-%s; %d pairs)\n' \
      "$subject: $figure" "$ratio" "$(ms "$a_us")" "$(ms "$b_us")" "$q1" "$q3" "$pairs_n"
    [ "$limit" = - ] || row "$order" "$subject: $figure" "$ratio" "$limit" "at most ${limit}x"
  done
}

# callgrind OUT COMMAND...: the command's run counted into OUT, its output
# kept in OUT.stdout.
callgrind() {
  local out=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >"$out.stdout" 2>"$out.err" || true
  [ -s "$out" ] || { echo "bench: callgrind could not count $*:" >&2; cat "$out.err" >&2; exit 1; }
}
# phases OUT PHASE...: "LABEL COST" lines (bench/callgrind_phases.py).
phases() { python3 "$here/callgrind_phases.py" "$@"; }
# The phases of a report: the process's start and exit outside main, then
# those inside it.
report_phases=(
  'console_start=fn:^veq::Start(Terminal)?Console\('
  'locale=fn:^setlocale$'
  'database=fn:^veq::LoadDatabase\('
  'index=fn:^veq::UseStoredDatabaseIndex\('
  'index_blocks=fn:^veq::\(anonymous namespace\)::EnsureBlockChecked\('
  'snapshot=fn:^veq::snapshot::LoadSnapshot\('
  'bios=fn:^veq::LoadBiosImage\('
  'console=fl:/src/console/'
  'hex_rows=fn:^veq::HexDumpRow(\[|\()'
  'fetch=fn:^veq::FetchConfigByte\('
)
# cost LABEL: the phase's cost from the phases printed on standard input.
cost() { awk -v l="$1" '$1 == l { print $2 }'; }
print_phases() {
  local f=$1 total main start db snap bios out
  total=$(cost total <"$f") main=$(cost main <"$f") start=$(cost console_start <"$f") db=$(cost database <"$f")
  snap=$(cost snapshot <"$f") bios=$(cost bios <"$f") out=$(($(cost console <"$f") - start))
  printf '    %-40s %12s\n' "process start and exit (outside main)" "$(group $((total - main)))" \
    "console start-up (locale $(group "$(cost locale <"$f")"))" "$(group "$start")" \
    "database load (stored index check $(group "$(cost index <"$f")"))" "$(group "$db")" \
    "snapshot load" "$(group "$snap")" \
    "BIOS image" "$(group "$bios")" \
    "output (calls into the console)" "$(group "$out")" \
    "report logic (the rest of main)" "$(group $((main - start - db - snap - bios - out)))" \
    "  of which the stored index's blocks checked" "$(group "$(cost index_blocks <"$f")")" \
    "  of which reads past the cache" "$(group "$(cost fetch <"$f")")"
}

echo "Dump report: veq -F tree-asus-p6t6, 53 functions, full database ($(group "$(wc -c <"$build/veqdevs.txt")") bytes)"
callgrind "$work/dump.cg" "$veq" -F "$dump"
phases "$work/dump.cg" "${report_phases[@]}" >"$work/dump.phases"
dump_ir=$(cost total <"$work/dump.phases")
printf '  %-44s %12s  (lspci -vvv -F %s)\n' "instructions" "$(group "$dump_ir")" \
  "$(group "$(valgrind --tool=callgrind --callgrind-out-file=/dev/null lspci -vvv -F "$dump" 2>&1 >/dev/null |
    sed -n 's/.*Collected : //p')")"
row 1 "dump report: instructions" "$dump_ir" 2000000 "at most 2,000,000"
print_phases "$work/dump.phases"
bytes=$(wc -c <"$work/dump.cg.stdout")
output_ir=$(($(cost console <"$work/dump.phases") - $(cost console_start <"$work/dump.phases")))
printf '  %-44s %12s  (%s instructions, %s calls into the console, for %s bytes)\n' \
  "output instructions an output byte" "$(per "$output_ir" "$bytes")" "$(group "$output_ir")" \
  "$(group "$(cost calls:console <"$work/dump.phases")")" "$(group "$bytes")"
row 1 "dump report: output instructions an output byte" "$(per "$output_ir" "$bytes")" 6 "at most 6"
timing 1 "dump report" "time against a static hello-world" 3000 "$veq -F $dump" "$work/hello" 1.6
timing 1 "dump report" "time against lspci -vvv -F" 150 "$veq -F $dump" "lspci -vvv -F $dump" 0.10
timing 1 "floor" "the database read alone against the hello-world" 3000 "$work/database_floor $build/veqdevs.txt" \
  "$work/hello" -
help_ir=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$veq" -? 2>&1 >/dev/null | sed -n 's/.*Collected : //p')
printf '  %-44s %12s\n' "help screen (veq -?) instructions" "$(group "$help_ir")"
row 2 "help screen: instructions" "$help_ir" 1000000 "at most 1,000,000"
echo

echo "Hex dump: veq -D -F tree-asus-p6t6"
callgrind "$work/hex.cg" "$veq" -D -F "$dump"
phases "$work/hex.cg" "${report_phases[@]}" >"$work/hex.phases"
hex_ir=$(cost total <"$work/hex.phases")
printf '  %-44s %12s\n' "instructions" "$(group "$hex_ir")"
printf '    %-40s %12s  (%s rows)\n' "hex dump rows (HexDumpRow)" "$(group "$(cost hex_rows <"$work/hex.phases")")" \
  "$(group "$(cost calls:hex_rows <"$work/hex.phases")")"
print_phases "$work/hex.phases"
row 3 "-D: instructions" "$hex_ir" 4000000 "at most 4,000,000"
echo

# Per function: the report of N functions minus the report of the first
# function and the first of the last bus (the same buses probed), over N - 2,
# so that neither the start-up nor the probes of empty slots count.
echo "65,536 functions: 256 buses x 32 devices x 8 functions, copies of the dump's (their first 256 bytes)"
python3 "$here/snapshots.py" synthetic "$dump" "$work/synthetic" 256 16
python3 "$here/snapshots.py" ends "$work/synthetic" "$work/synthetic-ends"
python3 "$here/snapshots.py" ends "$dump" "$work/dump-ends"
callgrind "$work/synthetic.cg" "$veq" -F "$work/synthetic"
rm -f "$work/synthetic.cg.stdout"
callgrind "$work/synthetic-ends.cg" "$veq" -F "$work/synthetic-ends"
phases "$work/synthetic.cg" "${report_phases[@]}" >"$work/synthetic.phases"
phases "$work/synthetic-ends.cg" "${report_phases[@]}" >"$work/synthetic-ends.phases"
n=65536
each() { awk -v a="$(cost "$1" <"$work/synthetic.phases")" -v b="$(cost "$1" <"$work/synthetic-ends.phases")" -v n=$n \
  'BEGIN { printf "%.0f", (a - b) / (n - 2) }'; }
synthetic_per=$(each total)
printf '  %-44s %12s  (snapshot of %s bytes)\n' "instructions a function" "$(group "$synthetic_per")" \
  "$(group "$(wc -c <"$work/synthetic")")"
out_each=$(($(each console) - $(each console_start)))
printf '    %-40s %12s\n' "snapshot load" "$(group "$(each snapshot)")" "output (calls into the console)" \
  "$(group "$out_each")" "the rest" "$(group $((synthetic_per - $(each snapshot) - out_each)))"
row 4 "65,536 functions: instructions a function" "$synthetic_per" 15000 "at most 15,000"
callgrind "$work/dump-ends.cg" "$veq" -F "$work/dump-ends"
dump_per=$(awk -v a="$dump_ir" -v b="$(phases "$work/dump-ends.cg" | cost total)" 'BEGIN { printf "%.0f", (a - b) / 51 }')
growth=$(awk -v a="$synthetic_per" -v b="$dump_per" 'BEGIN { printf "%.2f", a / b }')
printf '  %-44s %12s  (the 53-function dump: %s a function)\n' "against the dump's instructions a function" \
  "$growth" "$(group "$dump_per")"
row 4 "65,536 functions: a function's instructions against the dump's" "$growth" 1.2 "at most 1.20x"
echo

echo "veqdevs-convert: $pci_ids ($(group "$(wc -c <"$pci_ids")") bytes) into $work, against lspci loading it"
python3 "$here/snapshots.py" first "$dump" "$work/one-function"
convert="$build/veqdevs-convert $pci_ids $work/veqdevs.txt"
lspci_names="lspci -i $pci_ids -F $work/one-function"
# shellcheck disable=SC2086  # the commands' words
callgrind "$work/convert.cg" $convert
cmp -s "$work/veqdevs.txt" "$build/veqdevs.txt" || { echo "bench: the converter's output differs from $build/veqdevs.txt" >&2; exit 1; }
# shellcheck disable=SC2086
printf '  %-44s %12s  (lspci %s)\n' "instructions" "$(group "$(phases "$work/convert.cg" | cost total)")" \
  "$(group "$(valgrind --tool=callgrind --callgrind-out-file=/dev/null $lspci_names 2>&1 >/dev/null |
    sed -n 's/.*Collected : //p')")"
timing 5 "veqdevs-convert" "time against lspci loading the same pci.ids" 300 "$convert" "$lspci_names" 1.0
echo

functions_live=0
[ -d /sys/bus/pci/devices ] && functions_live=$(find /sys/bus/pci/devices -mindepth 1 -maxdepth 1 | wc -l)
if [ "$functions_live" -gt 0 ]; then
  who=root
  [ "$(id -u)" -eq 0 ] || who="not root: 64 bytes of each function"
  echo "Live: this machine through the kernel ($functions_live functions, $who)"
  strace -f -y -o "$work/live.strace" "$veq" >/dev/null 2>&1 || true
  read -r calls bytes distinct again again_dwords writes written < <(python3 "$here/config_reads.py" "$work/live.strace")
  python3 "$here/replay.py" distinct "$work/live.strace" "$work/live-replay.c"
  gcc -O2 -o "$work/live-replay" "$work/live-replay.c"
  gcc -O2 -c -Dmain=replay_main -o "$work/live-replay.o" "$work/live-replay.c"
  gcc -O2 -DTHEN_REPLAY -o "$work/live-floor" "$here/database_floor.c" "$work/live-replay.o"
  printf '  %-44s %s reads, %s bytes (%s distinct, %s read again after the ROM sizing)\n' "configuration reads" \
    "$calls" "$(group "$bytes")" "$(group "$distinct")" "$again"
  printf '  %-44s %s tried, %s written\n' "configuration writes (refused here)" "$writes" "$written"
  callgrind "$work/live.cg" "$veq"
  phases "$work/live.cg" "${report_phases[@]}" >"$work/live.phases"
  printf '  %-44s %12s\n' "instructions" "$(group "$(cost total <"$work/live.phases")")"
  print_phases "$work/live.phases"
  timing 6 "live" "time against a replay of the distinct reads" 800 "$veq" "$work/live-replay" 1.1
  timing 6 "live" "time against lspci -vvv" 100 "$veq" "lspci -vvv" 0.45
  timing 6 "floor" "the database read, then the replay, against the replay" 800 \
    "$work/live-floor $build/veqdevs.txt" "$work/live-replay" -
  if [ "$written" -eq 0 ]; then
    printf '  %-44s %12s\n' "dwords read again, nothing written" "$again_dwords"
    row 6 "live: dwords read again when nothing was written" "$again_dwords" 0 "none"
  fi
  echo

  echo "veq-capture: this machine, into $work/capture"
  mkdir -p "$work/capture"
  strace -f -y -o "$work/capture.strace" "$build/veq-capture" --replace "$work/capture" >/dev/null 2>&1 ||
    { echo "bench: veq-capture failed" >&2; exit 1; }
  python3 "$here/replay.py" all "$work/capture.strace" "$work/capture-replay.c"
  gcc -O2 -o "$work/capture-replay" "$work/capture-replay.c"
  printf '  %-44s %12s\n' "instructions" "$(group "$(valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    "$build/veq-capture" --replace "$work/capture" 2>&1 >/dev/null | sed -n 's/.*Collected : //p')")"
  timing 7 "veq-capture" "time against a replay of its own reads" 250 "$build/veq-capture --replace $work/capture" \
    "$work/capture-replay" 1.1
else
  echo "Live: this machine has no PCI bus in /sys/bus/pci/devices; the live report and veq-capture are not measured"
fi
echo

echo "Times: wall times in interleaved pairs on one processor, the median of the pairs' ratios"
run_timings
echo

printf '%-64s %12s  %-20s %s\n' "figure" "value" "target" "verdict"
printf '%s\n' "${table[@]}" | sort -t'|' -k1,1n -s | while IFS='|' read -r _ figure value target met; do
  printf '%-64s %12s  %-20s %s\n' "$figure" "$value" "$target" "$met"
done
