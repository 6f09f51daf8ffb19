#!/bin/sh
# Runs inside the guest as its init: the checks' raw material, sent over the
# serial console in base64 between markers, then power off.
. /guest-common.sh
. /guest-acpi.sh
chmod 1777 /tmp

lspci -xxx >/tmp/before
# -b: the bus-centric view, addresses and IRQ lines as the registers hold them
lspci -vvv -nn -b >/tmp/lspci-vvv 2>/dev/null
# without -b: the sizes the kernel found, expansion ROMs among them
lspci -vvv -nn >/tmp/lspci-sizes 2>/dev/null
veq -B -D -P >/tmp/report; echo $? >/tmp/report.exit
veq -B -D -P -H >/tmp/report-direct; echo $? >/tmp/report-direct.exit
veq -I >/tmp/installer
# A capture of this machine, replayed: the live report but for the line that
# names the service, with each switch set.
mkdir /tmp/capture
veq-capture /tmp/capture >/tmp/capture.out 2>&1
echo "exit $?" >>/tmp/capture.out
: >/tmp/capture-differs
for switches in "" "-D" "-P" "-I" "-B" "-D -P -B"; do
  veq $switches 2>&1 | grep -v "^Searching for PCI Devices using" >/tmp/live
  veq -F /tmp/capture/snapshot.txt $switches 2>&1 | grep -v "^Searching for PCI Devices using" >/tmp/replay
  cmp -s /tmp/live /tmp/replay || echo "[$switches]" >>/tmp/capture-differs
done
tar czf /tmp/capture.tgz -C /tmp/capture .
# The kernel's own tree, for the replay through the back end's kernel paths,
# with the report made from it live while /dev/mem is hidden: the facts and
# the BIOS segment then come from the kernel alone, as in the replay.
tree=/tmp/tree
mkdir -p $tree/sys/bus/pci/devices $tree/sys/class/pci_bus $tree/proc
for d in /sys/bus/pci/devices/*; do
  n=${d##*/}
  mkdir $tree/sys/bus/pci/devices/$n
  head -c 256 $d/config >$tree/sys/bus/pci/devices/$n/config  # all the program reads
  cat $d/resource >$tree/sys/bus/pci/devices/$n/resource
done
for b in /sys/class/pci_bus/*; do mkdir $tree/sys/class/pci_bus/${b##*/}; done
cat /proc/ioports >$tree/proc/ioports
mount --bind /dev/null /dev/mem
(cd /veq/small && veq -D -P >$tree/report.txt)
umount /dev/mem
tar czf /tmp/tree.tgz -C $tree .
lspci -xxx >/tmp/after
# The functions whose ROM is still sized by the write: the boot VGA through
# the kernel (the kernel knows only its shadow), every ROM with -H.
written_by /tmp/written veq -D
written_by /tmp/written-direct veq -D -H
# A run killed inside its sizing, at each of its system calls in turn,
# through the kernel (the boot VGA) and with -H (the first ROM sized): the
# next run puts back what it left.
cp /tmp/before /tmp/boot-dump
kill_each_call kernel "$(first_rom shadow)" -T
kill_each_call direct "$(first_rom own)" -T -H
touch /tmp/changed-kernel /tmp/changed-direct
biosdecode >/tmp/biosdecode 2>&1
biosdecode --pir full >/tmp/biosdecode-pir 2>&1
# What the kernel knows of the buses and configuration mechanisms.
cat /proc/ioports >/tmp/ioports
ls /sys/class/pci_bus >/tmp/pci-buses
dd if=/dev/mem of=/tmp/bios.bin bs=65536 skip=15 count=1 2>/dev/null
chmod 755 /veq /bin/veq
chmod 644 /veq/veqdevs.txt
su -s /bin/sh nobody -c 'cd /veq && veq -B -D >/tmp/user-report 2>&1; echo $? >/tmp/user-report.exit'
su -s /bin/sh nobody -c 'cd /veq && veq -H >/tmp/user-direct 2>&1; echo $? >/tmp/user-direct.exit'
su -s /bin/sh nobody -c 'cd /veq && veq -P >/tmp/user-slots 2>&1; echo $? >/tmp/user-slots.exit'
# An ordinary user's capture replays that user's report, the note on the boot
# VGA's ROM (which the kernel knows only as its shadow) included.
su -s /bin/sh nobody -c 'cd /veq && veq-capture /tmp/user-capture >/tmp/user-capture.out 2>&1 &&
  veq -D 2>&1 | grep -v "^Searching for PCI Devices using" >/tmp/user-live &&
  veq -F /tmp/user-capture/snapshot.txt -D 2>&1 | grep -v "^Searching for PCI Devices using" >/tmp/user-replay;
  cmp /tmp/user-live /tmp/user-replay >/tmp/user-capture-differs 2>&1; echo "exit $?" >>/tmp/user-capture.out'
# Last, as it enables every function (the registers differ from the boot's
# after it): the ACPI interrupt routing against the kernel's IRQs.
acpi_checks

for f in before lspci-vvv lspci-sizes report report.exit report-direct report-direct.exit installer after biosdecode \
         biosdecode-pir ioports pci-buses bios.bin user-report user-report.exit user-direct user-direct.exit \
         user-slots user-slots.exit user-capture.out user-capture-differs capture.out capture-differs capture.tgz tree.tgz written written-direct \
         points-kernel kills-kernel changed-kernel points-direct kills-direct changed-direct $ACPI_FILES; do
  send "$f" "/tmp/$f"
done
echo "=====DONE"
poweroff -f
