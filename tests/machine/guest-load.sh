#!/bin/sh
# Runs inside a guest with several processors as its init, where the kernel
# uses the configuration ports on any processor at any moment:
# - -H halts at once, touching no port, unless VEQ_SHARED_PORTS=1 is set;
# - with it set, the program's reports while three loops of lspci -xxx keep
#   the kernel reading through the ports, each compared with a report made
#   while the guest was quiet, and the ports read beside the kernel by the
#   stress tool;
# - writers beside the program: three loops of setpci writing each
#   function's Interrupt Line with the value it holds, then three loops of
#   veq -D (whose ROM sizing writes go through the kernel), each alone and
#   then beside runs of veq -H -D, which must all halt;
# configuration space is dumped at boot and after each phase. The results
# go over the serial console in base64 between markers.
. /guest-common.sh

lspci -xxx >/tmp/boot
written_by /tmp/written veq -D  # the functions whose ROM is still sized by the write
veq -H -D >/tmp/refused 2>&1
echo $? >/tmp/refused.exit

export VEQ_SHARED_PORTS=1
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
unset VEQ_SHARED_PORTS
lspci -xxx >/tmp/after

devices=$(lspci -n | cut -d' ' -f1)
setpci_writer() {
  while :; do
    for d in $devices; do v=$(setpci -s "$d" 3c.b); setpci -s "$d" 3c.b="$v"; done
  done
}
veq_writer() {
  while :; do veq -D >/dev/null 2>&1; echo x >>/tmp/writer-runs; done
}
# phase NAME WRITER BESIDE: three writer loops for 15 s, alone (BESIDE
# "alone") or beside runs of veq -H -D, whose exit codes are counted in
# /tmp/direct-NAME; then configuration space into /tmp/dump-NAME.
phase() {
  pids=""
  for i in 1 2 3; do
    $2 &
    pids="$pids $!"
  done
  if [ "$3" = alone ]; then
    sleep 15
  else
    end=$(($(date +%s) + 15))
    while [ "$(date +%s)" -lt "$end" ]; do
      veq -H -D >/dev/null 2>&1
      echo $? >>/tmp/direct-$1
    done
  fi
  kill $pids
  while pidof veq setpci >/dev/null; do sleep 0.2; done
  lspci -xxx >/tmp/dump-$1
}
phase setpci-alone setpci_writer alone
phase setpci-beside-direct setpci_writer direct
phase veq-alone veq_writer alone
phase veq-beside-direct veq_writer direct
touch /tmp/wrong-direct /tmp/wrong-kernel /tmp/writer-runs
for f in written boot refused refused.exit after quiet-direct quiet-kernel wrong wrong-direct wrong-kernel stress \
         dump-setpci-alone dump-setpci-beside-direct dump-veq-alone dump-veq-beside-direct \
         direct-setpci-beside-direct direct-veq-beside-direct writer-runs; do
  send "$f" "/tmp/$f"
done
echo "=====DONE"
poweroff -f
