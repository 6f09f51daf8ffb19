#!/usr/bin/env bash
# veq-capture on this machine (the kernel back end): the snapshot it writes
# replays the live report exactly, but for the line naming the service,
# with each switch set, as root and as an ordinary user (whose capture
# holds no ACPI tables: its replay has no section of them, where the live
# report says in one line that only root may read them); lspci reads it
# too; bad use gets a clear message, --replace leaves nothing of the older
# capture, and a full disk leaves no half-written snapshot.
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

acpi_title="PCI interrupt routing from the ACPI tables"
# The report without the section of the routing from the ACPI tables: its
# title, then every line up to the next title (the section's own lines are
# empty or begin with a blank).
without_acpi_section() {
  awk -v title="$acpi_title" '{ line = $0; sub(/\r$/, "", line) }
    skip && line != "" && line !~ /^ / { skip = 0 } line == title { skip = 1 } !skip' "$1"
}

# round_trip FOLDER WHO TABLES [RUNNER...]: veq-capture into FOLDER/snap
# (its message in FOLDER/capture.out), then the live report and the replay
# with each switch set, run in FOLDER (which holds the database) by the
# runner (none, or one that runs as the user WHO). TABLES "no": the user
# cannot read the ACPI tables, and the replay has no section of them.
round_trip() {
  local dir=$1 who="[$2] " tables=$3
  shift 3
  local out
  out=$("$@" "$capture" "$dir/snap" 2>&1) || { fail "${who}capture: $out"; return; }
  echo "$out" >"$dir/capture.out"
  [ -s "$dir/snap/snapshot.txt" ] || { fail "${who}no snapshot written"; return; }
  ls "$dir/snap" | grep -v -x -e snapshot.txt -e bios.bin -e DSDT -e 'SSDT[1-9][0-9]*' &&
    fail "${who}files left beside the snapshot"
  local named
  named=$(sed -n 's/^veq-acpi //p' "$dir/snap/snapshot.txt" | tr '\n' ' ')
  [ "$named" = "$(cd "$dir/snap" && ls -v | grep -x -e DSDT -e 'SSDT[1-9][0-9]*' | tr '\n' ' ')" ] ||
    fail "${who}the veq-acpi lines name \"$named\", the folder holds $(ls "$dir/snap" | tr '\n' ' ')"
  for switches in "" "-D" "-P" "-I" "-B" "-D -P -B"; do
    # shellcheck disable=SC2086
    (cd "$dir" && "$@" "$veq" $switches </dev/null >live.txt 2>&1; echo $? >live.exit)
    # shellcheck disable=SC2086
    (cd "$dir" && "$@" "$veq" -F snap/snapshot.txt $switches </dev/null >replay.txt 2>&1; echo $? >replay.exit)
    cmp -s "$dir/live.exit" "$dir/replay.exit" ||
      fail "${who}[$switches] exit $(cat "$dir/live.exit") live, $(cat "$dir/replay.exit") replayed"
    [ "$tables" = no ] && { without_acpi_section "$dir/live.txt" >"$dir/live-beside.txt"; mv "$dir/live-beside.txt" "$dir/live.txt"; }
    if ! diff <(grep -av "^Searching for PCI Devices using" "$dir/live.txt") \
              <(grep -av "^Searching for PCI Devices using" "$dir/replay.txt") >"$dir/diff"; then
      fail "${who}[$switches] the replay differs from the live report:"
      head -20 "$dir/diff"
    fi
  done
}
tables=no
[ -r /sys/firmware/acpi/tables/DSDT ] && tables=yes
round_trip "$work" "$(id -un)" $tables
if [ $tables = yes ]; then
  for table in /sys/firmware/acpi/tables/DSDT /sys/firmware/acpi/tables/SSDT*; do
    [ -e "$table" ] || continue
    saved=$(basename "$table")
    [ "$saved" = SSDT ] && saved=SSDT1
    cmp -s "$table" "$work/snap/$saved" || fail "$saved is not the kernel's $(basename "$table")"
  done
  (cd "$work" && "$veq" -F snap/snapshot.txt -P </dev/null 2>&1) | grep -aq "^ ACPI tables evaluated: DSDT and " ||
    fail "the replay has no section of the routing from the ACPI tables"
fi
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
# An older capture's table past this one's tables, and its image where
# this one has none, go with --replace.
saved_tables=$(grep -c '^veq-acpi ' "$work/snap/snapshot.txt")
older=SSDT$saved_tables
[ "$saved_tables" = 0 ] && older=DSDT
echo older >"$work/snap/$older"
"$capture" --replace "$work/snap" >/dev/null 2>&1 || fail "--replace refused"
[ -e "$work/snap/$older" ] && fail "--replace left the older capture's $older"
[ "$(grep -c '^veq-acpi ' "$work/snap/snapshot.txt")" = "$saved_tables" ] || fail "--replace saved other tables"
# A folder holding a table of the name the DSDT is saved under.
mkdir "$work/tables" && echo mine >"$work/tables/DSDT"
expect_refusal "already holds a snapshot" "$capture" "$work/tables"
[ "$(cat "$work/tables/DSDT")" = mine ] || fail "a DSDT not of a capture was written over"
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
    round_trip "$user_dir" nobody no setpriv --reuid=65534 --regid=65534 --clear-groups
    grep -q "missing: configuration space past each function's first 64 bytes" "$user_dir/capture.out" ||
      fail "the user's capture does not say what is missing: $(cat "$user_dir/capture.out")"
    grep -q "^ Note: Only the first 64 bytes" "$user_dir/replay.txt" || fail "the user's replay lacks the live notice"
    if [ $tables = yes ]; then
      grep -q "the ACPI tables: only root may read them" "$user_dir/capture.out" ||
        fail "the user's capture does not say the ACPI tables are missing: $(cat "$user_dir/capture.out")"
      grep -q "^veq-acpi" "$user_dir/snap/snapshot.txt" && fail "the user's capture names ACPI tables"
      (cd "$user_dir" && setpriv --reuid=65534 --regid=65534 --clear-groups ./veq -P </dev/null 2>&1) |
        grep -aq "^ Unable to read the ACPI tables: only root may read them" ||
        fail "the user's live report does not say why the ACPI tables cannot be read"
    fi
  fi
fi
[ $status = 0 ] && echo "capture: replays exactly with 6 switch sets; refusals and a full disk handled"
exit $status
