#!/bin/sh
# Runs inside a guest with two processors as its init: two programs that size
# expansion ROMs at once, each in a loop, for a minute (veq beside veq -D),
# then veq beside veq-capture --replace for half a minute; configuration
# space, every ROM base register among it, must end as it was at boot.
. /guest-common.sh

lspci -xxx >/tmp/boot
written_by /tmp/written veq -D  # the functions whose ROM is still sized by the write
# loop NAME COMMAND...: runs the command again and again, one line a run.
loop() {
  name=$1
  shift
  while :; do "$@" >/dev/null 2>&1; echo x >>/tmp/runs-$name; done
}
# Waits until no program of the loops is still running.
settle() {
  while pidof veq veq-capture >/dev/null; do sleep 0.2; done
}

loop veq veq & a=$!
loop veq-D veq -D & b=$!
sleep 60
kill $a $b
settle
lspci -xxx >/tmp/after-veq

mkdir /tmp/capture
loop veq-beside-capture veq & a=$!
loop capture veq-capture --replace /tmp/capture & b=$!
sleep 30
kill $a $b
settle
lspci -xxx >/tmp/after-capture
touch /tmp/runs-veq /tmp/runs-veq-D /tmp/runs-veq-beside-capture /tmp/runs-capture

for f in written boot after-veq after-capture runs-veq runs-veq-D runs-veq-beside-capture runs-capture; do send "$f" "/tmp/$f"; done
echo "=====DONE"
poweroff -f
