#!/usr/bin/env bash
# The colours follow the terminal's background: runs the program in tmux
# windows whose background is white, black, or tmux's default (which tmux
# does not answer for), with nothing in the environment to name it, and
# records every byte the program sends (pipe-pane). On white every SGR is
# one of the light set and each highlight of the report is there in its
# light shade; on black and on the default background the report keeps the
# bright colours. The reports: host-ide with -B (names, numbers, remarks,
# warnings, failures), award with -P ("OK"), the help screen (its rule).
#
#   background_test.sh VEQ E2E_DIR
set -u
veq=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
e2e=$(cd "$2" && pwd)
session_name=veq-background
. "$(dirname "$0")/tmux_common.sh"

# The SGRs the program sends, one a line, in the order sent, for the
# background and the arguments.
sent() {  # window-style arguments...
  tmux kill-session -t $session 2>/dev/null
  rm -f "$work/sent"
  tmux new-session -d -s $session -x 80 -y 25 -c "$work" \
    "read _; env -i PATH=/usr/bin:/bin TERM=xterm-256color LC_ALL=C.UTF-8 '$veq' ${*:2}; echo EXIT=\$?; sleep 30"
  tmux set -t $session status off
  [ -n "$1" ] && tmux set -t $session window-style "$1"
  tmux pipe-pane -O -t $session "cat >'$work/sent'"
  tmux send-keys -t $session Enter
  for _ in $(seq 200); do
    screen | grep -q "EXIT=" && break
    tmux send-keys -t $session x 2>/dev/null || fail "the tmux session ended (${*:2})"  # a key at each pause
    sleep 0.05
  done
  screen | grep -q "EXIT=" || fail "the report did not end (${*:2})"
  tmux kill-session -t $session
  grep -aoP '\e\[[0-9;]*m' "$work/sent" | cat -v
}

reports=("-F '$e2e/snapshots/host-ide.snap' -B" "-F '$e2e/snapshots/award.snap' -P" "-?")
for background in "bg=#ffffff,fg=#000000" "bg=#000000,fg=#ffffff" ""; do
  codes=$work/codes
  : >"$codes"
  for report in "${reports[@]}"; do sent "$background" "$report" >>"$codes"; done
  case $background in
    bg=#ffffff*)
      # Light: light grey the terminal's own, 8 dark grey, 10 green, 11
      # teal, 12 red, 14 orange-brown, 15 bold.
      allowed='^\^\[\[0(;90|;38;5;28|;38;5;30|;31|;38;5;130|;1)?m$'
      wanted=";90m ;38;5;28m ;38;5;30m ;31m ;38;5;130m ;1m" ;;
    *)
      allowed='^\^\[\[0(;90|;92|;96|;91|;93|;1)?m$'
      wanted=";90m ;92m ;96m ;91m ;93m ;1m" ;;
  esac
  other=$(grep -vE "$allowed" "$codes" | sort -u | tr '\n' ' ')
  [ -z "$other" ] || { echo "FAIL: on the background '${background:-default}' codes outside its set: $other"; exit 1; }
  for code in $wanted; do
    grep -qF -- "$code" "$codes" ||
      { echo "FAIL: on the background '${background:-default}' no $code (a highlight missing)"; exit 1; }
  done
done
echo "colours on white, black and the default background OK"
