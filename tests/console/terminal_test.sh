#!/usr/bin/env bash
# The console on a real terminal: runs the program in a tmux window of 80x25
# and checks the colours, the pause after 24 lines, and that a key goes on.
#
#   terminal_test.sh VEQ E2E_DIR
set -u
veq=$1
e2e=$2
command -v tmux >/dev/null || { echo "skipped: tmux not installed (make test installs it when run as root)"; exit 77; }
work=$(mktemp -d)
session=veq-test-$$
trap 'tmux kill-session -t $session 2>/dev/null; rm -rf "$work"' EXIT
cp "$e2e/veqdevs.txt" "$work/"
fail() { echo "FAIL: $*"; echo "--- screen:"; tmux capture-pane -p -t $session; exit 1; }

# Waits until the pane shows the text (fixed string), at most 10 s.
wait_for() {
  for _ in $(seq 100); do
    tmux capture-pane -p -t $session | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}

# Waits until the program stops writing: the cursor on the bottom row,
# where a pause leaves it, and the screen unchanged for 0.3 s.
wait_for_pause() {
  local before after
  for _ in $(seq 50); do
    before=$(tmux capture-pane -p -t $session)
    sleep 0.3
    after=$(tmux capture-pane -p -t $session)
    [ "$before" = "$after" ] && [ "$(tmux display -p -t $session '#{cursor_y}')" = 24 ] && return 0
  done
  return 1
}

tmux new-session -d -s $session -x 80 -y 25 -c "$work" \
  "env LC_ALL=C.UTF-8 TERM=xterm-256color '$veq' -F '$e2e/snapshots/host-ide.snap'; echo EXIT=\$?; sleep 30"
[ "$(tmux display -p -t $session "#{pane_height}")" = 25 ] || fail "the pane is not 25 rows high"
wait_for "Vendor 8086h" || fail "the report did not start"
wait_for_pause || fail "no pause on the bottom row"
screen=$(tmux capture-pane -p -t $session)
# Paused: 24 lines on the screen, the cursor on the bottom row, no exit yet.
echo "$screen" | grep -q EXIT= && fail "the report ended without a pause"
lines=$(echo "$screen" | grep -c .)
[ "$lines" -le 25 ] || fail "more than a screenful before the pause"
row=$(tmux display -p -t $session '#{cursor_y}')
[ "$row" = 24 ] || fail "cursor on row $row at the pause, not the bottom row"
echo "$screen" | sed -n 24p | grep -q . || fail "the 24th line is empty"

# Colours: names from the database in yellow (ANSI 93).
colours=$(tmux capture-pane -p -e -t $session)
echo "$colours" | grep -q $'\e\[93mIntel Corporation' || fail "vendor name not in yellow"

# A cursor key counts as two characters: it passes this pause and the next,
# so the report stops again after its 72nd line, which shows line 62 in red.
tmux send-keys -t $session Down
wait_for "Test IDE controller" || fail "the report did not go on after a key"
wait_for_pause || fail "no third pause"
tmux capture-pane -p -t $session | grep -q EXIT= && fail "a cursor key passed more than two pauses"
row=$(tmux display -p -t $session '#{cursor_y}')
[ "$row" = 24 ] || fail "cursor on row $row at the third pause"
tmux capture-pane -p -e -t $session | grep -q $'\e\[91mNOT' || fail "NOT not in light red"
# Every further key goes on; on the console the long bit lists wrap, so
# there is one more screenful than in a redirected report.
for key in q x; do
  tmux send-keys -t $session $key
  sleep 0.5
done
wait_for "EXIT=0" || fail "the report did not go on to its end after a key"
full=$(tmux capture-pane -p -S -200 -t $session)
echo "$full" | grep -q "IRQ Summary: IRQs 10,14,15 are used by PCI devices" || fail "summary missing"
echo "$full" | grep -q "^   System Errors, Back-To-Back Transactions)" || fail "the command bit list did not wrap before column 78"
echo "terminal console OK"
