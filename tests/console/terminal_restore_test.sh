#!/usr/bin/env bash
# The terminal comes back as it was, and the pager holds on odd terminals:
# runs the program in tmux windows and checks
#  - Ctrl-C at a pause: the shell's next text is in the terminal's own colours;
#  - Ctrl-Z at a pause, then fg: the pause still takes one key without echo;
#  - a window narrower than the lines: the pause counts screen rows, so the
#    top of the report is still on the screen at the first pause;
#  - a window of one row: every key makes progress to the end;
#  - Ctrl-S at each pause goes on; after the run echo, line editing and
#    XON/XOFF are on again;
#  - TERM=dumb, NO_COLOR, terminals without colours in terminfo: no colour
#    codes (an empty NO_COLOR: colours);
#  - SIGBUS sent at a pause: the run ends by it, the terminal's key mode
#    (echo, whole lines) given back;
#  - the database rewritten in place at a pause: the report goes on with
#    the names it began with.
#
#   terminal_restore_test.sh VEQ E2E_DIR
set -u
veq=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
e2e=$(cd "$2" && pwd)
session_name=veq-restore
. "$(dirname "$0")/tmux_common.sh"
snapshot=$e2e/snapshots/host-ide.snap

# Waits until the screen stops changing for 0.3 s.
wait_quiet() {
  local before after
  for _ in $(seq 50); do
    before=$(screen)
    sleep 0.3
    after=$(screen)
    [ "$before" = "$after" ] && return 0
  done
  return 1
}
# A new window of the given size running an interactive shell in the work
# folder (a shell with job control, for Ctrl-Z and fg).
start() {  # columns rows [environment...]
  tmux kill-session -t $session 2>/dev/null
  tmux new-session -d -s $session -x "$1" -y "$2" -c "$work" "env -i PATH=/usr/bin:/bin HOME=$work ${*:3} bash --norc -i"
  tmux set -t $session status off
  wait_quiet
}
run() { tmux send-keys -t $session "$*; echo EXIT=\$?" Enter; }

# Ctrl-C at a pause.
start 80 25 TERM=xterm-256color LC_ALL=C.UTF-8
run "'$veq' -F '$snapshot'"
wait_for "Vendor 8086h" || fail "the report did not start"
wait_quiet || fail "no pause"
screen | grep -q "EXIT=" && fail "the report ended without a pause"
tmux send-keys -t $session C-c
wait_quiet
# A shell drops the rest of a command line whose program died of Ctrl-C.
tmux send-keys -t $session 'echo EXIT=$?' Enter
wait_for "EXIT=130" || fail "Ctrl-C did not end the program"
# The last attribute change on the screen before the shell's line must put
# the terminal's own colours back.
last=$(screen -e | sed '/EXIT=130/q' | grep -oP '\e\[[0-9;]*m' | tail -1)
[ -z "$last" ] || printf '%s' "$last" | grep -qP '^\e\[(0|39|39;49|49;39)?m$' ||
  fail "after Ctrl-C the terminal kept a colour of the report ($(printf '%s' "$last" | cat -v))"

# Ctrl-Z at a pause, then fg: one key without echo still goes on.
start 80 25 TERM=xterm-256color LC_ALL=C.UTF-8
run "'$veq' -F '$snapshot'"
wait_for "Vendor 8086h" || fail "the report did not start"
wait_quiet || fail "no pause"
tmux send-keys -t $session C-z
wait_for "Stopped" || fail "Ctrl-Z did not stop the program"
tmux send-keys -t $session "fg" Enter
wait_quiet
before=$(screen)
tmux send-keys -t $session q
wait_quiet
after=$(screen)
[ "$before" != "$after" ] || fail "after fg a key did not go on"
printf '%s\n' "$after" | tail -1 | grep -q 'q$' && fail "after fg the key was echoed"
tmux send-keys -t $session a b c d e f
# (fg resumes the program alone, not the rest of its command line)
wait_for "Shared IRQs" || fail "the report did not reach its end after fg"

# A narrow window: the long lines wrap, and the first pause still shows the
# top of the report.
start 40 25 TERM=xterm-256color LC_ALL=C.UTF-8
run "clear; '$veq' -F '$snapshot' -D"
wait_for "Vendor 8086h" || fail "the report did not start"
wait_quiet || fail "no pause"
screen | grep -q "EXIT=" && fail "the report ended without a pause"
screen | head -1 | grep -q "^VEQ  (Version" || fail "the top of the report scrolled away before the first pause"

# A window of one row still makes progress.
# (one row shows only the shell's line at the end: the exit code goes to a file)
start 80 1 TERM=xterm-256color LC_ALL=C.UTF-8
tmux send-keys -t $session "'$veq' -F '$snapshot'; echo \$? >one-row.exit" Enter
for _ in $(seq 300); do
  [ -s "$work/one-row.exit" ] && break
  tmux send-keys -t $session x
  sleep 0.02
done
[ "$(cat "$work/one-row.exit" 2>/dev/null)" = 0 ] || fail "a one-row window did not reach the end"

# After a report that ran to its end through its pauses the terminal is as
# the shell had it: echo, line editing and XON/XOFF on.
start 80 25 TERM=xterm-256color LC_ALL=C.UTF-8
run "'$veq' -F '$snapshot'"
wait_for "Vendor 8086h" || fail "the report did not start"
for _ in $(seq 20); do
  screen | grep -q "EXIT=" && break
  tmux send-keys -t $session C-s
  wait_quiet
done
wait_for "EXIT=0" || fail "Ctrl-S at the pauses did not take the report to its end"
tmux send-keys -t $session "clear; stty -a | tr ' ' '\n' | grep -xE -- '-?(ixon|echo|icanon)' | tr '\n' ' '; echo STTY" Enter
wait_for "STTY" || fail "stty did not run"
modes=$(screen | grep "STTY$")
[ "$modes" = "ixon icanon echo STTY" ] || fail "the terminal's modes were not given back: $modes"

# No colour codes for TERM=dumb, NO_COLOR, terminals whose terminfo entry
# has no colours (vt100, xterm-mono) and a type terminfo does not know; an
# empty NO_COLOR asks for nothing.
for setting in TERM=dumb "TERM=xterm-256color NO_COLOR=1" TERM=vt100 TERM=xterm-mono TERM=no-such-terminal \
  "TERM=xterm-256color NO_COLOR="; do
  start 80 200 $setting LC_ALL=C.UTF-8
  run "'$veq' -F '$snapshot'"
  wait_for "EXIT=0" || fail "the report did not end ($setting)"
  if [ "$setting" = "TERM=xterm-256color NO_COLOR=" ]; then
    screen -e | grep -q $'\e\[93mIntel' || fail "no colours with $setting"
  else
    screen -e | grep -q $'\e\[[0-9;]*[1-9][0-9;]*m' && fail "colour codes with $setting"
  fi
  screen | grep -q "Intel Corporation" || fail "no report with $setting"
done
# SIGBUS from another process at a pause. The program runs under a shell
# without job control, which then saves the terminal's modes as the
# program left them (an interactive shell would put its own back).
cat >"$work/bus.sh" <<EOS
sh -c 'echo \$\$ >veq.pid; exec "\$0" "\$@"' '$veq' -F '$snapshot'
echo "EXIT=\$?"
stty -a >stty.txt
EOS
start 80 25 TERM=xterm-256color LC_ALL=C.UTF-8
run "sh bus.sh"
wait_for "Vendor 8086h" || fail "the report did not start"
wait_quiet || fail "no pause"
kill -BUS "$(cat "$work/veq.pid")"
wait_for "EXIT=135" || fail "SIGBUS at a pause did not end the program by it"
for _ in $(seq 50); do [ -s "$work/stty.txt" ] && break; sleep 0.1; done
grep -Eq '(^| )-(echo|icanon)( |$)' "$work/stty.txt" &&
  fail "after SIGBUS the terminal kept the pause's key mode: $(grep -Eo -- '-(echo|icanon)( |$)' "$work/stty.txt" | tr '\n' ' ')"

# The database rewritten in place (the same file, its lines moved and its
# names changed) at the first pause: every name is still the loaded one.
(cd "$work" && "$veq" -F "$snapshot" </dev/null 2>/dev/null) | tr -d '\r' | grep -E '^ (Vendor|Device) ' >"$work/names.want"
{ echo "# moved"; sed 's/Intel Corporation/Not the database the report began with/' "$e2e/veqdevs.txt"; } >"$work/other.txt"
start 80 25 TERM=xterm-256color LC_ALL=C.UTF-8
run "'$veq' -F '$snapshot'"
wait_for "Vendor 8086h" || fail "the report did not start"
wait_quiet || fail "no pause"
cp "$work/other.txt" "$work/veqdevs.txt"
for _ in $(seq 20); do
  screen | grep -q "EXIT=" && break
  tmux send-keys -t $session x
  wait_quiet
done
wait_for "EXIT=0" || fail "the report did not end with exit code 0 after the database was rewritten"
screen -S - | grep -E '^ (Vendor|Device) ' >"$work/names.got"
cmp -s "$work/names.want" "$work/names.got" ||
  fail "the names changed with the database rewritten at a pause: $(diff "$work/names.want" "$work/names.got" | head -5)"

echo "terminal restored after Ctrl-C, Ctrl-Z and SIGBUS; narrow, one-row, dumb and colourless terminals OK;"\
     "the database rewritten at a pause changes no name"
