#!/bin/sh
# Runs inside a guest with several processors as its init: the program's
# reports while three loops of lspci -xxx keep the kernel using the
# configuration ports, each compared with a report made while the guest was
# quiet; the ports read beside the kernel by the stress tool; configuration
# space before and after. The results go over the serial console in base64
# between markers.
. /guest-common.sh

lspci -xxx >/tmp/boot
veq -H -D >/tmp/quiet-direct
veq -D >/tmp/quiet-kernel
loops=""
for i in 1 2 3; do
  (while :; do lspci -xxx >/dev/null; done) &
  loops="$loops $!"
done
wrong=""
for i in $(seq 20); do
  veq -H -D >/tmp/run
  cmp -s /tmp/run /tmp/quiet-direct || { wrong="$wrong direct-$i"; cp /tmp/run "/tmp/wrong-direct"; }
  veq -D >/tmp/run
  cmp -s /tmp/run /tmp/quiet-kernel || { wrong="$wrong kernel-$i"; cp /tmp/run "/tmp/wrong-kernel"; }
done
echo "$wrong" >/tmp/wrong
veq-port-stress 300 >/tmp/stress 2>&1
kill $loops 2>/dev/null
sleep 1
lspci -xxx >/tmp/after
touch /tmp/wrong-direct /tmp/wrong-kernel
for f in boot after quiet-direct quiet-kernel wrong wrong-direct wrong-kernel stress; do send "$f" "/tmp/$f"; done
echo "=====DONE"
poweroff -f
