#!/usr/bin/env bash
# The console on a real terminal: runs the program in tmux windows and checks
#  - 80x25: the colours (normal text in the terminal's own colour), the pause
#    after 24 lines, and that one key press, whatever it sends (a letter, a
#    cursor or function key's escape sequence, a two-byte UTF-8 letter,
#    Ctrl-S), moves the report on by one screenful;
#  - 40 columns: lines longer than the window take the rows they wrap to,
#    and every pause comes when the screen is full, so that no row scrolls
#    away before a pause has shown it;
#  - one row: each pause shows the next row of the report.
# Rows scrolled away are counted by tmux's history size.
#
#   terminal_test.sh VEQ E2E_DIR
set -u
veq=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
e2e=$(cd "$2" && pwd)
session_name=veq-test
. "$(dirname "$0")/tmux_common.sh"
host_ide=$e2e/snapshots/host-ide.snap
rows=25
history_size() { tmux display -p -t $session '#{history_size}'; }
cursor_row() { tmux display -p -t $session '#{cursor_y}'; }
ended() { screen | grep -q "EXIT="; }

# A new window of the given size running the program with the arguments.
start() {  # columns rows arguments...
  tmux kill-session -t $session 2>/dev/null
  rows=$2
  tmux new-session -d -s $session -x "$1" -y "$2" -c "$work" \
    "env LC_ALL=C.UTF-8 TERM=xterm-256color '$veq' ${*:3}; echo EXIT=\$?; sleep 30"
  tmux set -t $session status off
  [ "$(tmux display -p -t $session "#{pane_height}")" = "$2" ] || fail "the pane is not $2 rows high"
}


# Waits until the program stops writing: the screen unchanged for 0.3 s
# and, unless the report has ended, the cursor on the bottom row, where a
# pause leaves it.
wait_for_pause() {
  local before after
  for _ in $(seq 50); do
    before=$(screen)
    sleep 0.3
    after=$(screen)
    [ "$before" = "$after" ] && { ended || [ "$(cursor_row)" = $((rows - 1)) ]; } && return 0
  done
  return 1
}

# Sends one key at a pause and waits for the next pause (or the end).
press() {
  local before
  before=$(history_size)
  tmux send-keys -t $session "$@"
  for _ in $(seq 100); do
    [ "$(history_size)" != "$before" ] && break
    sleep 0.1
  done
  wait_for_pause || fail "no pause after the key $*"
}

# At a pause after a key: the report moved on by exactly one screenful,
# rows - 1 rows, since the pause before (when the history held $1 rows).
check_one_screenful() {  # history-at-the-pause-before what
  ended && fail "the report ended at $2"
  local moved=$(($(history_size) - $1))
  [ "$moved" = $((rows - 1)) ] || fail "$2 moved the report on by $moved rows, not $((rows - 1))"
  [ "$(cursor_row)" = $((rows - 1)) ] || fail "$2: the cursor is on row $(cursor_row) at the pause"
}

# ---- 80x25
start 80 25 -F "'$host_ide'"
wait_for "Vendor 8086h" || fail "the report did not start"
wait_for_pause || fail "no pause on the bottom row"
# Paused: 24 lines on the screen, the cursor on the bottom row, no exit yet.
ended && fail "the report ended without a pause"
[ "$(screen | grep -c .)" -le 25 ] || fail "more than a screenful before the pause"
[ "$(cursor_row)" = 24 ] || fail "cursor on row $(cursor_row) at the pause, not the bottom row"
screen | sed -n 24p | grep -q . || fail "the 24th line is empty"
[ "$(history_size)" = 0 ] || fail "rows scrolled away before the first pause"

# Colours: names from the database in yellow (ANSI 93); the normal text
# after them in the terminal's own colour (39), never light grey (37).
colours=$(screen -e)
echo "$colours" | grep -q $'\e\[93mIntel Corporation' || fail "vendor name not in yellow"
echo "$colours" | grep -q $'^\e\[39m Device 1237h' || fail "the text after a name is not in the terminal's own colour"
echo "$colours" | grep -q $'\e\[37m' && fail "normal text sent as light grey, not the terminal's own colour"

# One key press is one screenful: a cursor key (ESC [ B), a letter in
# UTF-8 (two bytes), a function key (ESC [ 1 5 ~).
for key in Down "-l é" F5; do
  held=$(history_size)
  # shellcheck disable=SC2086 # "-l é" is an option and its key
  press $key
  check_one_screenful "$held" "the key $key"
done
# The last key, Ctrl-S (which XON/XOFF would take as its stop), goes on to
# the end.
press C-s
wait_for "EXIT=0" || fail "the report did not go on to its end after Ctrl-S"
screen -e -S -200 | grep -q $'\e\[91mNOT' || fail "NOT not in light red"
full=$(screen -S -200)
echo "$full" | grep -q "IRQ Summary: IRQs 10,14,15 are used by PCI devices" || fail "summary missing"
# On the console the long bit lists wrap before column 78, so the console
# report has one screenful more than a redirected one.
echo "$full" | grep -q "^   System Errors, Back-To-Back Transactions)" || fail "the command bit list did not wrap before column 78"

# ---- 40 columns: a window of 25 rows, and one of 13 rows where the long
# note of a partial snapshot (four rows, in one write) straddles the
# first pause.
for run in "25 '$host_ide' -D" "13 '$e2e/cases/odd-pin/pin.snap'"; do
  set -- $run
  window_rows=$1
  start 40 "$window_rows" -F "${*:2}"
  wait_for_pause || fail "no pause (40x$window_rows)"
  ended && fail "the report ended without a pause (40x$window_rows)"
  screen | head -1 | grep -q "^VEQ  (Version" || fail "the top of the report scrolled away before the first pause"
  [ "$(history_size)" = 0 ] || fail "rows scrolled away before the first pause (40x$window_rows)"
  pauses=1
  while :; do
    held=$(history_size)
    press x
    ended && break
    check_one_screenful "$held" "a key at pause $pauses of a 40x$window_rows window"
    pauses=$((pauses + 1))
  done
  wait_for "EXIT=0" || fail "the report did not end (40x$window_rows)"
  [ "$pauses" -ge 3 ] || fail "only $pauses pauses in a 40x$window_rows window"
done

# ---- One row: each pause shows the next row of the report (here its
# first lines, which fit in 80 columns: the snapshot is named by a short
# path, as the line naming the service gives it), the cursor at its start.
ln -s "$host_ide" "$work/host-ide.snap"
(cd "$work" && LC_ALL=C.UTF-8 setsid -w "$veq" -F host-ide.snap </dev/null 2>&1) | tr -d '\r' | sed 's/ *$//' | head -10 >"$work/report"
[ "$(grep -c . "$work/report")" -ge 6 ] || fail "no report to compare with"
start 80 1 -F host-ide.snap
shown=$work/shown
: >"$shown"
sleep 0.5
wait_for_pause || fail "no pause in one row"
for line in $(seq 10); do
  ended && fail "a one-row window ended after $line pauses"
  screen | sed 's/ *$//' >>"$shown"
  [ "$(tmux display -p -t $session '#{cursor_x}')" = 0 ] || fail "the cursor is not at the start of the row at pause $line"
  press x
done
diff "$work/report" "$shown" >/dev/null || fail "a one-row window did not show the report's rows, one at a pause: $(diff "$work/report" "$shown")"
echo "terminal console OK"
