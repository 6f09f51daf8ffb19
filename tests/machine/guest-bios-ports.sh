#!/bin/sh
# Runs inside a guest with several processors as its init: a PCI BIOS whose
# own code reads configuration space through CF8h/CFCh, as real BIOSes do.
# F000:FE6E, the INT 1Ah entry, is patched (the F segment made writable
# through the host bridge's PAM register) with patch-fe6e.bin: 1000 reads of
# 00:00.0 register 0 through the ports, then PCI BIOS Present answered 3.00
# with last bus 5. On the default path those reads must go through the
# kernel: the reads are counted, and three setpci writer loops (each
# function's Interrupt Line written with the value it holds) run alone and
# then beside twenty plain veq runs, with configuration space dumped after
# each. Then an INT 1Ah handler hooked in at D000:0000 (int1a-hook.bin),
# which answers PCI BIOS Present from configuration reads of its own and
# hands every other function on to F000:FE6E: first to the patch, which
# answers the routing options with no entries and IRQs 8 and 9 dedicated,
# then to SeaBIOS's own code, put back, which answers with its slot
# entries. Each time a capture of the machine must replay the live report,
# plain, with -B -P and with -B -P -D.
. /guest-common.sh

case $(setpci -s 00:00.0 0.l) in
  12378086) f_pam=59 d_pam=5c ;;  # i440FX: PAM0, PAM3
  29c08086) f_pam=90 d_pam=93 ;;  # Q35 MCH: PAM0, PAM3
  *) echo "unknown host bridge" >/tmp/patch; f_pam="" ;;
esac
# write_memory FILE ADDRESS PAM OPEN: the file into memory, with the PAM
# register PAM set to OPEN (reads and writes to RAM) meanwhile.
write_memory() {
  saved=$(setpci -s 00:00.0 "$3.b")
  setpci -s 00:00.0 "$3.b=$4"
  dd if="$1" of=/dev/mem bs=1 seek=$(($2)) conv=notrunc 2>/dev/null
  setpci -s 00:00.0 "$3.b=$saved"
}
dd if=/dev/mem bs=1 skip=$((0xFFE6E)) count=39 of=/tmp/fe6e-seabios 2>/dev/null
write_memory /veq/patch-fe6e.bin 0xFFE6E "$f_pam" 30
dd if=/dev/mem bs=1 skip=$((0xFFE6E)) count=39 2>/dev/null | cmp -s - /veq/patch-fe6e.bin &&
  echo "F000:FE6E patched" >/tmp/patch

veq-bios-reads >/tmp/bios-reads 2>&1
veq >/tmp/base 2>&1
written_by /tmp/written veq -D  # the functions whose ROM is still sized by the write

devices=$(lspci -n | cut -d' ' -f1)
setpci_writer() {
  while :; do
    for d in $devices; do v=$(setpci -s "$d" 3c.b); setpci -s "$d" 3c.b="$v"; done
  done
}
lspci -xxx >/tmp/boot
for name in alone beside-veq; do
  pids=""
  for i in 1 2 3; do
    setpci_writer &
    pids="$pids $!"
  done
  if [ $name = alone ]; then
    sleep 15
  else
    for i in $(seq 20); do
      veq >/tmp/run 2>&1
      cmp -s /tmp/run /tmp/base || echo "$i" >>/tmp/differing
    done
  fi
  kill $pids
  while pidof setpci >/dev/null; do sleep 0.2; done
  lspci -xxx >/tmp/dump-$name
done

# The hooked handler, and the INT 1Ah vector (0:0068h) pointed at it.
write_memory /veq/int1a-hook.bin 0xD0000 "$d_pam" 33
printf '\000\000\000\320' >/tmp/vector
dd if=/tmp/vector of=/dev/mem bs=4 seek=26 conv=notrunc 2>/dev/null
mkdir /tmp/capture
switches_of() { case $1 in plain) echo "" ;; bp) echo "-B -P" ;; bpd) echo "-B -P -D" ;; esac; }
hooked=""
for behind in patch seabios; do
  [ $behind = seabios ] && write_memory /tmp/fe6e-seabios 0xFFE6E "$f_pam" 30
  for set in plain bp bpd; do
    veq $(switches_of $set) 2>&1 | grep -v "^Searching for PCI Devices using" >/tmp/hooked-$behind-$set-live
  done
  veq-capture --replace /tmp/capture >/tmp/hooked-$behind-capture 2>&1
  echo "exit $?" >>/tmp/hooked-$behind-capture
  for set in plain bp bpd; do
    veq -F /tmp/capture/snapshot.txt $(switches_of $set) 2>&1 | grep -v "^Searching for PCI Devices using" \
      >/tmp/hooked-$behind-$set-replay
    hooked="$hooked hooked-$behind-$set-live hooked-$behind-$set-replay"
  done
  cp /tmp/capture/snapshot.txt /tmp/hooked-$behind-snapshot
  hooked="$hooked hooked-$behind-capture hooked-$behind-snapshot"
done
touch /tmp/differing /tmp/patch
for f in written patch bios-reads base boot dump-alone dump-beside-veq differing $hooked; do
  send "$f" "/tmp/$f"
done
echo "=====DONE"
poweroff -f
