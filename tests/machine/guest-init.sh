#!/bin/sh
# Runs inside the guest as its init: the checks' raw material, sent over the
# serial console in base64 between markers, then power off.
export PATH=/bin LC_ALL=C
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
chmod 1777 /tmp
cd /veq

send() {  # name, file
  echo "=====BEGIN $1"
  base64 "$2"
  echo "=====END $1"
}

lspci -xxx >/tmp/before
# -b: the bus-centric view, addresses and IRQ lines as the registers hold them
lspci -vvv -nn -b >/tmp/lspci-vvv 2>/dev/null
# without -b: the sizes the kernel found, expansion ROMs among them
lspci -vvv -nn >/tmp/lspci-sizes 2>/dev/null
veq -B -D -P >/tmp/report; echo $? >/tmp/report.exit
veq -B -D -P -H >/tmp/report-direct; echo $? >/tmp/report-direct.exit
veq -I >/tmp/installer
lspci -xxx >/tmp/after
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

for f in before lspci-vvv lspci-sizes report report.exit report-direct report-direct.exit installer after biosdecode \
         biosdecode-pir ioports pci-buses bios.bin user-report user-report.exit user-direct user-direct.exit \
         user-slots user-slots.exit; do
  send "$f" "/tmp/$f"
done
echo "=====DONE"
poweroff -f
