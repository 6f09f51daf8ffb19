#!/usr/bin/env bash
# veq-capture on this machine (the kernel back end): the snapshot it writes
# replays the live report exactly, but for the line naming the service,
# with each switch set; lspci reads it too; bad use gets a clear message,
# and a full disk leaves no half-written snapshot.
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

out=$("$capture" "$work/snap" 2>&1) || fail "capture: $out"
[ -s "$work/snap/snapshot.txt" ] || { echo "FAIL: no snapshot written"; exit 1; }
ls "$work/snap" | grep -v -x -e snapshot.txt -e bios.bin && fail "files left beside the snapshot"
for switches in "" "-D" "-P" "-I" "-B" "-D -P -B"; do
  # shellcheck disable=SC2086
  (cd "$work" && "$veq" $switches </dev/null >live.txt 2>&1; echo $? >live.exit)
  # shellcheck disable=SC2086
  (cd "$work" && "$veq" -F snap/snapshot.txt $switches </dev/null >replay.txt 2>&1; echo $? >replay.exit)
  cmp -s "$work/live.exit" "$work/replay.exit" || fail "[$switches] exit $(cat "$work/live.exit") live, $(cat "$work/replay.exit") replayed"
  if ! diff <(grep -av "^Searching for PCI Devices using" "$work/live.txt") \
            <(grep -av "^Searching for PCI Devices using" "$work/replay.txt") >"$work/diff"; then
    fail "[$switches] the replay differs from the live report:"
    head -20 "$work/diff"
  fi
done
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
expect_refusal "No such file or directory" "$capture" "$work/missing"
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
  # snapshot replays.
  if command -v setpriv >/dev/null; then
    mkdir "$work/user" && chmod 777 "$work/user" "$work"
    out=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$capture" "$work/user" 2>&1) || fail "user capture: $out"
    echo "$out" | grep -q "missing: configuration space past each function's first 64 bytes" ||
      fail "user capture does not say what is missing: $out"
    (cd "$work" && "$veq" -F user/snapshot.txt -D >/dev/null 2>&1) || fail "the user's snapshot does not replay"
  fi
fi
[ $status = 0 ] && echo "capture: replays exactly with 6 switch sets; refusals and a full disk handled"
exit $status
