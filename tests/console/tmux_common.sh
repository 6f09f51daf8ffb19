# Sourced by the console tests that drive the program in tmux windows, after
# they set veq, e2e and session_name: skips without tmux (exit 77), makes the
# work folder with the end-to-end cases' database (removed with the session
# at the exit), and gives the helpers below.
command -v tmux >/dev/null || { echo "skipped: tmux not installed (make test installs it when run as root)"; exit 77; }
work=$(mktemp -d)
session=$session_name-$$
trap 'tmux kill-session -t $session 2>/dev/null; rm -rf "$work"' EXIT
cp "$e2e/veqdevs.txt" "$work/"

screen() { tmux capture-pane -p -t $session "$@"; }
fail() { echo "FAIL: $*"; echo "--- screen:"; screen; exit 1; }

# Waits until the pane shows the text (fixed string), at most 10 s.
wait_for() {
  for _ in $(seq 100); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}
