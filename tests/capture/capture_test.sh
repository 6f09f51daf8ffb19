#!/usr/bin/env bash
# veq-capture on this machine (the kernel back end): the snapshot it writes
# replays the live report exactly, but for the line naming the service,
# with each switch set, as root and as an ordinary user; lspci reads it
# too; bad use gets a clear message, and a full disk leaves no half-written
# snapshot.
#
#   capture_test.sh VEQ VEQ_CAPTURE DATABASE
set -u
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
veq=$(absolute "$1")
capture=$(absolute "$2")
database=$(absolute "$3")
[ -d /sys/bus/pci/devices ] && [ -n "$(ls /sys/bus/pci/devices)" ] || { echo "skipped: this machine has no PCI bus"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
cp "$database" "$work/veqdevs.txt"
mkdir "$work/snap"

# round_trip FOLDER WHO [RUNNER...]: veq-capture into FOLDER/snap (its
# message in FOLDER/capture.out), then the live report and the replay with
# each switch set, run in FOLDER (which holds the database) by the runner
# (none, or one that runs as the user WHO).
round_trip() {
  local dir=$1 who="[$2] "
  shift 2
  local out
  out=$("$@" "$capture" "$dir/snap" 2>&1) || { fail "${who}capture: $out"; return; }
  echo "$out" >"$dir/capture.out"
  [ -s "$dir/snap/snapshot.txt" ] || { fail "${who}no snapshot written"; return; }
  ls "$dir/snap" | grep -v -x -e snapshot.txt -e bios.bin && fail "${who}files left beside the snapshot"
  for switches in "" "-D" "-P" "-I" "-B" "-D -P -B"; do
    # shellcheck disable=SC2086
    (cd "$dir" && "$@" "$veq" $switches </dev/null >live.txt 2>&1; echo $? >live.exit)
    # shellcheck disable=SC2086
    (cd "$dir" && "$@" "$veq" -F snap/snapshot.txt $switches </dev/null >replay.txt 2>&1; echo $? >replay.exit)
    cmp -s "$dir/live.exit" "$dir/replay.exit" ||
      fail "${who}[$switches] exit $(cat "$dir/live.exit") live, $(cat "$dir/replay.exit") replayed"
    if ! diff <(grep -av "^Searching for PCI Devices using" "$dir/live.txt") \
              <(grep -av "^Searching for PCI Devices using" "$dir/replay.txt") >"$dir/diff"; then
      fail "${who}[$switches] the replay differs from the live report:"
      head -20 "$dir/diff"
    fi
  done
}
round_trip "$work" "$(id -un)"
lspci -F "$work/snap/snapshot.txt" >/dev/null 2>&1 && [ -n "$(lspci -F "$work/snap/snapshot.txt")" ] ||
  { command -v lspci >/dev/null && fail "lspci cannot read the snapshot"; }

# Bad use: each refused with its message, nothing written.
expect_refusal() {  # message-part, then the command
  local want=$1
  shift
  local got
  got=$("$@" 2>&1) && { fail "accepted: $*"; return; }
  echo "$got" | grep -qF -- "$want" || fail "$*: message \"$got\" lacks \"$want\""
}
expect_refusal "No such file or directory" "$capture" "$work/missing/deeper"
"$capture" "$work/new" >/dev/null 2>&1 && [ -s "$work/new/snapshot.txt" ] || fail "a new folder was not made"
expect_refusal "not a folder" "$capture" "$work/veqdevs.txt"
expect_refusal "already holds a snapshot" "$capture" "$work/snap"
expect_refusal "usage: veq-capture" "$capture"
expect_refusal "usage: veq-capture" "$capture" "$work/snap" "$work/other"
"$capture" --replace "$work/snap" >/dev/null 2>&1 || fail "--replace refused"
if [ "$(id -u)" = 0 ]; then
  # Not writable: a read-only mount, which root cannot write either.
  expect_refusal "cannot write" "$capture" /sys/kernel
  # A full disk mid-write: a file system of one page, smaller than the
  # snapshot.
  if unshare -m true 2>/dev/null; then
    full=$(unshare -m bash -c "mount -t tmpfs -o size=4k tmpfs '$work/snap' && '$capture' --replace '$work/snap' 2>&1; echo \"exit=\$?\"; echo files: \$(ls -A '$work/snap')")
    echo "$full" | grep -q "No space left on device" || fail "full disk: $full"
    echo "$full" | grep -q "exit=1" || fail "full disk not reported as a failure: $full"
    echo "$full" | grep -q "^files: *$" || fail "full disk left files: $full"
  fi
  # An ordinary user writes what can be read, says what is missing, and the
  # snapshot replays that user's live report, its notice included. The
  # user works in a folder of its own under /tmp, with copies of the
  # programs: neither TMPDIR nor the build folder need be open to others.
  if command -v setpriv >/dev/null; then
    user_dir=$(mktemp -d /tmp/veq-capture-user.XXXXXX) && trap 'rm -rf "$work" "$user_dir"' EXIT
    cp "$veq" "$capture" "$work/veqdevs.txt" "$user_dir/"
    mkdir "$user_dir/snap"
    chown -R 65534:65534 "$user_dir"
    veq=$user_dir/veq capture=$user_dir/veq-capture
    round_trip "$user_dir" nobody setpriv --reuid=65534 --regid=65534 --clear-groups
    grep -q "missing: configuration space past each function's first 64 bytes" "$user_dir/capture.out" ||
      fail "the user's capture does not say what is missing: $(cat "$user_dir/capture.out")"
    grep -q "^ Note: Only the first 64 bytes" "$user_dir/replay.txt" || fail "the user's replay lacks the live notice"
  fi
fi
[ $status = 0 ] && echo "capture: replays exactly with 6 switch sets; refusals and a full disk handled"
exit $status
