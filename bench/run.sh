#!/usr/bin/env bash
# Speed of the report: veq -F on the peer dump tree-asus-p6t6 (53 functions)
# with the full generated database against lspci -vvv -F on the same dump,
# measured side by side in one run; then the time per function with the
# database doubled and quadrupled.
#
#   bench/run.sh BUILD_DIR [RUNS]
set -eu
build=$(cd "$1" && pwd)
runs=${2:-40}
here=$(cd "$(dirname "$0")" && pwd)
dump=$(cd "$here/../tests/peers" && pwd)/tree-asus-p6t6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/veq" "$work/veq"

# Mean wall time of a command in microseconds, over $runs runs after one warm-up.
mean_us() {
  "$@" >/dev/null 2>&1 || true
  local start end
  start=$(date +%s%N)
  for _ in $(seq "$runs"); do "$@" >/dev/null 2>&1 || true; done
  end=$(date +%s%N)
  echo $(((end - start) / runs / 1000))
}

# Instructions of one run, counted by callgrind: repeatable whatever else
# the machine does. Empty when valgrind is missing.
instructions() {
  command -v valgrind >/dev/null || return 0
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | sed -n 's/.*Collected : //p'
}

# A snapshot of one function: what the report costs besides its functions.
sed -n '1,/^$/p' "$dump" >"$work/one"

db() { (cd "$work" && rm -f veqdevs.txt && for _ in $(seq "$1"); do cat "$build/veqdevs.txt"; done >veqdevs.txt); }

db 1
veq_us=$(cd "$work" && mean_us ./veq -F "$dump")
lspci_us=$(mean_us lspci -vvv -F "$dump")
echo "tree-asus-p6t6, 53 functions, full database ($(wc -c <"$work/veqdevs.txt") bytes), $runs runs each:"
printf '  veq -F          %8d us\n' "$veq_us"
printf '  lspci -vvv -F   %8d us\n' "$lspci_us"
awk -v a="$veq_us" -v b="$lspci_us" 'BEGIN { printf "  ratio veq/lspci %8.2f (target: at most 0.50)\n", a / b }'
veq_ir=$(cd "$work" && instructions ./veq -F "$dump")
lspci_ir=$(instructions lspci -vvv -F "$dump")
[ -n "$veq_ir" ] && awk -v a="$veq_ir" -v b="$lspci_ir" \
  'BEGIN { printf "  instructions: veq %d, lspci %d, ratio %.2f\n", a, b, a / b }'

echo "time per function as the database grows (report of 53 functions minus report of 1, over 52):"
for copies in 1 2 4; do
  db "$copies"
  full=$(cd "$work" && mean_us ./veq -F "$dump")
  one=$(cd "$work" && mean_us ./veq -F "$work/one")
  full_ir=$(cd "$work" && instructions ./veq -F "$dump")
  one_ir=$(cd "$work" && instructions ./veq -F "$work/one")
  awk -v c="$copies" -v f="$full" -v o="$one" -v s="$(wc -c <"$work/veqdevs.txt")" -v fi="${full_ir:-0}" -v oi="${one_ir:-0}" \
    'BEGIN { printf "  database x%d (%9d bytes): %7.1f us, %8d instructions per function; start-up %6d us\n", c, s, (f - o) / 52, (fi - oi) / 52, o }'
done
