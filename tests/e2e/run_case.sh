#!/usr/bin/env bash
# Runs the built program on one end-to-end case and compares its redirected
# output with the case's expected files, byte for byte (CR LF included).
#
#   run_case.sh VEQ CASE_DIR [GENERATED_DB]
#
# A case directory holds:
#   args      the command line, or several, one a line, each of which must
#             give `expected` and the exit code; $SNAPSHOTS names
#             tests/e2e/snapshots, $PEERS the peer dumps (tests/peers),
#             $CASE the case directory
#   expected  the expected standard output
#   switch-sets  optional, one switch set a line, "NAME SWITCH...": the
#             first command line with those switches after it must give
#             expected-NAME (and the same exit code)
#   exit      the expected exit code (default 0)
#   db        "none": no database anywhere; "full": the generated database;
#             "case": the case's own veqdevs.txt; default: tests/e2e/veqdevs.txt
#   locale    LC_ALL for the run (default C)
#   setup     shell commands run in the work folder before the program
#             (for inputs git cannot hold, such as a FIFO)
# With UPDATE=1 the expected files are written (from the first command
# line, and from each switch set) instead of compared.
set -u
veq=$1
case_dir=$(cd "$2" && pwd)
generated_db=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
SNAPSHOTS=$here/snapshots
PEERS=$(cd "$here/../peers" && pwd) || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program sees the files under short relative names, so that messages
# naming them read the same wherever the tree is checked out.
ln -s "$SNAPSHOTS" "$work/snapshots"
ln -s "$PEERS" "$work/peers"
ln -s "$case_dir" "$work/case"
SNAPSHOTS=snapshots PEERS=peers CASE=case
mkdir "$work/bin"
cp "$veq" "$work/bin/veq"
db=default
[ -f "$case_dir/db" ] && db=$(cat "$case_dir/db")
case $db in
  none) ;;
  full) cp "$generated_db" "$work/veqdevs.txt" ;;
  case) cp "$case_dir/veqdevs.txt" "$work/veqdevs.txt" ;;
  *) cp "$here/veqdevs.txt" "$work/veqdevs.txt" ;;
esac
locale=C
[ -f "$case_dir/locale" ] && locale=$(cat "$case_dir/locale")
want_exit=0
[ -f "$case_dir/exit" ] && want_exit=$(cat "$case_dir/exit")

[ -f "$case_dir/setup" ] && (cd "$work" && sh -e "$case_dir/setup")

status=0
# run ARGUMENTS EXPECTED_FILE: the program with the arguments (as a case's
# args line spells them) against the expected file.
run() {
  local spelt=$1 expected=$2
  eval "set -- $spelt"
  # No controlling terminal: the screen banner then goes nowhere. A program
  # that hangs is stopped.
  (cd "$work" && exec env -i PATH=/usr/bin:/bin LC_ALL="$locale" timeout 20 setsid ./bin/veq "$@" \
     </dev/null >"$work/out" 2>"$work/err")
  local got_exit=$?
  if [ "${UPDATE:-0}" = 1 ]; then
    cp "$work/out" "$expected"
    [ "$got_exit" = 0 ] && rm -f "$case_dir/exit" || echo "$got_exit" >"$case_dir/exit"
    return
  fi
  if [ "$got_exit" != "$want_exit" ]; then
    echo "veq $spelt: exit code $got_exit, expected $want_exit"; cat "$work/err"; status=1
  fi
  if ! cmp -s "$work/out" "$expected"; then
    echo "veq $spelt: output differs from $expected:"
    diff <(tr -d '\r' <"$expected") <(tr -d '\r' <"$work/out") | head -40
    cmp "$work/out" "$expected" | head -1
    status=1
  fi
}

first=""
while IFS= read -r line || [ -n "$line" ]; do
  [ -z "$first" ] && first=$line
  if [ "${UPDATE:-0}" = 1 ] && [ "$line" != "$first" ]; then continue; fi
  run "$line" "$case_dir/expected"
done <"$case_dir/args"
if [ -f "$case_dir/switch-sets" ]; then
  while read -r name switches || [ -n "$name" ]; do
    [ -n "$name" ] && run "$first $switches" "$case_dir/expected-$name"
  done <"$case_dir/switch-sets"
fi
exit $status
