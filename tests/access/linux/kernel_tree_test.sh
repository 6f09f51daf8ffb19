#!/usr/bin/env bash
# The real program on a kernel tree of the test's own: a private mount
# namespace puts fake sysfs device folders, bus list and /proc/ioports over
# the real ones, so the program's live path reads and writes plain files
# that the test can check afterwards.
#  - Started with standard output closed, or with standard error closed and
#    output failing, the program must never write into a config file.
#  - Interrupted by signals at random moments, it must leave every
#    expansion ROM register with its original value; killed (SIGKILL) at
#    random moments, the next run must put back what a killed one left.
# The tree lists no resource files, so every ROM is sized by the write; the
# records of the sizing go to a /run of the test's own.
#
#   kernel_tree_test.sh VEQ DATABASE
set -u
veq=$1
database=$2
[ "$(id -u)" = 0 ] || { echo "skipped: needs root for a private mount namespace"; exit 77; }
unshare -m true 2>/dev/null || { echo "skipped: no private mount namespace here"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir -p "$tree/pci_bus/0000:00" "$work/run" "$work/runroot"
# A host bridge and 31 two-function network cards with expansion ROM
# registers: a report larger than the program's output buffer, so that
# output is written while config files are open.
python3 - "$tree" <<'PY'
import os, sys
tree = sys.argv[1]
def device(slot, config, function=0):
    folder = "%s/devices/0000:00:%02x.%d" % (tree, slot, function)
    os.makedirs(folder)
    open(folder + "/config", "wb").write(config)
host = bytearray(256); host[0:4] = bytes([0x86, 0x80, 0x37, 0x12]); host[0x0B] = 6
device(0, host)
for slot in range(1, 32):
    nic = bytearray(256); nic[0:4] = bytes([0xEC, 0x10, 0x39, 0x81]); nic[4] = 7; nic[0x0B] = 2
    nic[0x10] = 1; nic[0x11] = 0xC0; nic[0x30:0x34] = bytes([0x00, 0x00, slot * 4, 0xFE])
    nic[0x3C] = 11; nic[0x3D] = 1; nic[0x0E] = 0x80
    for function in (0, 1):
        device(slot, nic, function)
PY
printf '0000-0cf7 : PCI Bus 0000:00\n0cf8-0cff : PCI conf1\n' >"$tree/ioports"
cp -r "$tree/devices" "$work/devices.orig"
cp "$database" "$work/run/veqdevs.txt"
cp "$veq" "$work/run/veq"

# Runs the commands given on standard input inside the namespace, the fake
# tree in place, in the folder of the program.
in_tree() {
  unshare -m bash -s "$tree" "$work/run" <<EOS
set -u
mount --make-rprivate /
mount --bind "\$1/devices" /sys/bus/pci/devices
mount --bind "\$1/pci_bus" /sys/class/pci_bus
mount --bind "\$1/ioports" /proc/ioports
mount --bind "\$1/../runroot" /run
cd "\$2"
$(cat)
EOS
}

status=0
unchanged() {
  diff -r "$tree/devices" "$work/devices.orig" >/dev/null && return 0
  echo "FAIL: $1: a config file changed"
  for f in "$tree"/devices/*/config; do
    cmp -s "$f" "$work/devices.orig/${f#"$tree/devices/"}" || { echo "$f:"; od -A x -t x1 "$f" | head -4; }
  done | head -20
  status=1
  rm -rf "$tree/devices" && cp -r "$work/devices.orig" "$tree/devices"
}

# The tree is what the program reads.
out=$(in_tree <<<'./veq -B </dev/null 2>&1')
echo "$out" | grep -q "Vendor 10ECh" || { echo "FAIL: the program did not read the test's tree:"; echo "$out"; exit 1; }
unchanged "a plain run"

code=$(in_tree <<<'./veq -D </dev/null >&- 2>/dev/null; echo $?')
[ "$code" = 9 ] || { echo "FAIL: closed standard output: exit $code, expected 9"; status=1; }
unchanged "standard output closed"
code=$(in_tree <<<'./veq -D </dev/null 2>&- >/dev/full; echo $?')
[ "$code" = 28 ] || { echo "FAIL: closed standard error, full output: exit $code, expected 28"; status=1; }
unchanged "standard error closed and the output full"
code=$(in_tree <<<'./veq -D <&- 2>&- >/dev/null; echo $?')
[ "$code" = 0 ] || { echo "FAIL: closed standard input and error: exit $code, expected 0"; status=1; }
unchanged "standard input and error closed"

# Signals at random moments, many runs: every ROM register ends as it began.
runs=200
in_tree <<EOS
for i in \$(seq $runs); do
  ./veq -D </dev/null >/dev/null 2>&1 &
  pid=\$!
  sleep 0.00\$((RANDOM % 4))\$((RANDOM % 10))
  kill -\$(echo INT TERM HUP | cut -d' ' -f\$((RANDOM % 3 + 1))) \$pid 2>/dev/null
  wait \$pid 2>/dev/null
done
EOS
unchanged "$runs runs interrupted by signals"

# SIGKILL, which no program can hold off, among them: after one plain run,
# every ROM register is as it began and no record is left.
in_tree <<EOS
for i in \$(seq $runs); do
  ./veq -D </dev/null >"$work/killed-\$i" 2>&1 &
  pid=\$!
  sleep 0.00\$((RANDOM % 10))
  kill -\$(echo INT TERM KILL KILL | cut -d' ' -f\$((RANDOM % 4 + 1))) \$pid 2>/dev/null
  wait \$pid 2>/dev/null
done
./veq -D </dev/null >"$work/after-kills" 2>&1
EOS
unchanged "$runs runs killed or interrupted, then a plain run"
left=$(ls -A "$work/runroot/veq" 2>/dev/null)
[ -z "$left" ] || { echo "FAIL: records left after the plain run: $left"; status=1; }
grep -q "could not be" "$work/after-kills" && { echo "FAIL: the plain run's notes:"; grep "Note:" "$work/after-kills"; status=1; }
put_back=$(cat "$work"/killed-* "$work/after-kills" | grep -c "was put back")
[ $status = 0 ] && echo "kernel tree: no config file written by accident; ROM registers restored in $runs interrupted runs and in $runs killed or interrupted ones (values left by killed runs put back $put_back times)"
exit $status
