#!/usr/bin/env bash
# make fuzz: runs every fuzz target of targets.txt, all at once, for ten
# million executions each (or the number targets.txt gives the target), or
# for FUZZ_SECONDS seconds each when that is set; then prints per target
# the executions, libFuzzer's coverage figures over the target's whole
# corpus, seeds included (cov: code edges reached,
# ft: features), the number of inputs it keeps of that corpus and the
# crashes.
#
#   run.sh BUILD_DIR
#
# A target is fuzzed by the number of processes targets.txt gives it
# (FUZZ_WORKERS overrides that for every target), which share its corpus
# and split its executions between them. Under BUILD_DIR/fuzz are kept, per
# target, the corpus the runs grow (corpus/NAME, read again by the next
# run), the logs of the last run (logs/NAME.N.log) and what it found
# (artifacts/NAME/: crash-*, leak-*, timeout-*, oom-*). The seeds are made
# afresh from the repository's files for each run and removed afterwards.
set -u
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
state=$build/fuzz
total_runs=10000000
# The files the targets write for every input go to memory (/dev/shm)
# where there is one: rewriting a file on a disk file system costs more
# than most runs.
tmp=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if [ -n "${FUZZ_SECONDS:-}" ]; then
  case $FUZZ_SECONDS in *[!0-9]* | 0) echo "run.sh: FUZZ_SECONDS must be a number of seconds above 0"; exit 2 ;; esac
  echo "Fuzzing each target for $FUZZ_SECONDS s"
else
  echo "Fuzzing each target for $total_runs executions, or the number targets.txt gives it"
fi
case ${FUZZ_WORKERS:-1} in "" | *[!0-9]* | 0) echo "run.sh: FUZZ_WORKERS must be a number above 0"; exit 2 ;; esac

# The emulator inside the targets must be the one compiled with the
# sanitizers: a write past memory it was given is then reported.
if check=$("$build/tests/fuzz/emulator_check" 2>&1) || ! grep -q 'AddressSanitizer: heap-buffer-overflow' <<<"$check"; then
  echo "run.sh: the fuzz targets' libx86emu is not built with the address sanitizer:"
  echo "$check" | head -5
  exit 2
fi
echo "libx86emu: built with the sanitizers (a write past its memory is reported)"

start=$(date +%s)
names=() pids=() owners=()
declare -A corpora
while read -r name max_len workers runs; do
  case $name in "" | \#*) continue ;; esac
  # FUZZ_TARGETS, when set, names the targets to run (blank-separated).
  [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $name "* ]] && continue
  workers=${FUZZ_WORKERS:-$workers}
  binary=$build/tests/fuzz/fuzz_$name
  [ -x "$binary" ] || { echo "run.sh: $binary is not built"; exit 2; }
  mkdir -p "$state/corpus/$name" "$state/logs" "$tmp/seeds"
  rm -rf "$state/artifacts/$name" "$state/logs/$name".*.log
  mkdir -p "$state/artifacts/$name"
  python3 "$here/make_corpus.py" "$name" "$tmp/seeds/$name" --db "$build/veqdevs.txt" || exit 2
  if [ -n "${FUZZ_SECONDS:-}" ]; then
    limit=(-max_total_time="$FUZZ_SECONDS")
  else
    runs=${runs:-$total_runs}
    limit=(-runs=$(( (runs + workers - 1) / workers )))
  fi
  options=(-max_len="$max_len" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 -entropic_scale_per_exec_time=1
           -artifact_prefix="$state/artifacts/$name/" "${limit[@]}")
  [ -f "$here/$name.dict" ] && options+=(-dict="$here/$name.dict")
  inputs=("$state/corpus/$name" "$tmp/seeds/$name")
  [ -d "$here/regressions/$name" ] && inputs+=("$here/regressions/$name")
  corpora[$name]=$(printf '%s\n' "${inputs[@]}")
  echo "  fuzz_$name: $workers process(es), logs $state/logs/$name.*.log"
  for ((w = 1; w <= workers; w++)); do
    mkdir -p "$tmp/tmp-$name-$w"
    TMPDIR=$tmp/tmp-$name-$w "$binary" "${options[@]}" "${inputs[@]}" >"$state/logs/$name.$w.log" 2>&1 &
    pids+=($!) owners+=("$name")
  done
  names+=("$name")
done <"$here/targets.txt"

declare -A bad
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || bad[${owners[$i]}]=1
done
elapsed=$(( $(date +%s) - start ))

failed=0
printf '\n%-12s %12s %8s %8s %8s %8s %8s  %s\n' target executions cov ft corpus workers crashes status
for name in "${names[@]}"; do
  logs=("$state/logs/$name".*.log)
  execs=$(cat "${logs[@]}" | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{ s += $1 } END { print s + 0 }')
  # Coverage of the whole corpus, seeds and grown inputs: libFuzzer runs it
  # once and reports what it reaches.
  mkdir -p "$tmp/tmp-$name-cov"
  mapfile -t dirs <<<"${corpora[$name]}"
  # An input that fails there leaves its file with the temporary ones, not
  # in the current folder (the fuzzing runs have kept it already).
  inited=$(TMPDIR=$tmp/tmp-$name-cov "$build/tests/fuzz/fuzz_$name" -runs=0 -artifact_prefix="$tmp/tmp-$name-cov/" -max_len=$(awk -v n="$name" '$1 == n { print $2 }' "$here/targets.txt") \
           "${dirs[@]}" 2>&1 | grep 'INITED' | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$inited")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$inited")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$inited")
  found=$(find "$state/artifacts/$name" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  status=ok
  if [ -n "${bad[$name]:-}" ] || [ "$found" != 0 ]; then
    status="FAILED (see $state/logs/$name.*.log)"
    [ "$found" = 0 ] && found=1
    failed=1
  fi
  printf '%-12s %12s %8s %8s %8s %8s %8s  %s\n' "$name" "$execs" "${cov:-?}" "${ft:-?}" "${corp:-?}" "${#logs[@]}" "$found" "$status"
  for artifact in "$state/artifacts/$name"/*; do
    [ -f "$artifact" ] && echo "    found: $artifact"
  done
done
echo "Fuzzing took $elapsed s"
exit $failed
