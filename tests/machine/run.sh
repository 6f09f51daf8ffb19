#!/usr/bin/env bash
# Boots real guest machines (QEMU with SeaBIOS, software emulation) with
# Debian's kernel and a busybox initramfs holding the built program, lspci
# and biosdecode; runs the checks inside as root and as an ordinary user,
# reads the results from the serial console and compares them on the host.
#
#   tests/machine/run.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$here/work
mkdir -p "$work"

# The kernel, taken from Debian's package without installing it.
kernel=$work/vmlinuz
if [ ! -s "$kernel" ]; then
  kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/.*Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -1; }
  package=$(kernel_package)
  if [ -z "$package" ] && [ "$(id -u)" = 0 ]; then apt-get update -qq && package=$(kernel_package); fi
  [ -n "$package" ] || { echo "no linux-image-amd64 package known to apt (run apt-get update)"; exit 1; }
  rm -rf "$work/kernel" && mkdir -p "$work/kernel"
  (cd "$work/kernel" && apt-get download "$package" >/dev/null 2>&1 && dpkg-deb --fsys-tarfile ./*.deb | tar -x --wildcards './boot/vmlinuz-*')
  cp "$work"/kernel/boot/vmlinuz-* "$kernel"
  rm -rf "$work/kernel"
fi

# The initramfs: busybox, the program with its database, lspci, biosdecode
# and the shared libraries they need.
root=$work/root
rm -rf "$root" && mkdir -p "$root"/{bin,sbin,lib,lib64,etc,proc,sys,dev,tmp,veq,usr/share/misc}
cp /bin/busybox "$root/bin/busybox"
for tool in $(/bin/busybox --list); do [ "$tool" = busybox ] || ln -sf busybox "$root/bin/$tool"; done
copy_with_libraries() {
  cp "$1" "$root/bin/"
  for lib in $(ldd "$1" | grep -o '/[^ ]*' ); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
}
copy_with_libraries "$build/veq"
copy_with_libraries "$build/veq-capture"
copy_with_libraries "$build/tests/veq-port-stress"
copy_with_libraries "$(command -v lspci)"
copy_with_libraries "$(command -v biosdecode)"
copy_with_libraries "$(command -v dmidecode)"
cp "$build/veqdevs.txt" "$root/veq/veqdevs.txt"
# The small database of the end-to-end cases, for reports kept as fixtures
# (names that do not change when pci.ids does).
mkdir -p "$root/veq/small"
cp "$here/../e2e/veqdevs.txt" "$root/veq/small/veqdevs.txt"
cp /usr/share/misc/pci.ids "$root/usr/share/misc/pci.ids"
echo 'root:x:0:0::/:/bin/sh' >"$root/etc/passwd"
echo 'nobody:x:65534:65534::/tmp:/bin/sh' >>"$root/etc/passwd"
printf 'root:x:0:\nnogroup:x:65534:\n' >"$root/etc/group"
cp "$here/guest-common.sh" "$root/guest-common.sh"
cp "$here/guest-init.sh" "$root/init"
cp "$here/guest-load.sh" "$root/load"
cp "$here/guest-no-pci.sh" "$root/no-pci"
chmod +x "$root/init" "$root/load" "$root/no-pci"
(cd "$root" && find . | cpio -o -H newc 2>/dev/null | gzip -1) >"$work/initrd.gz"

# Boots a guest and checks what it sent. INIT (default /init), SMP (1),
# APPEND (more kernel arguments) and CHECK (the host's check, default
# check.py) may be set for one boot.
boot() {  # name, then QEMU's machine arguments
  local name=$1
  shift
  echo "== booting the $name machine"
  timeout 600 qemu-system-x86_64 -nographic -no-reboot -m 512 -smp "${SMP:-1}" \
    -kernel "$kernel" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 panic=-1 quiet loglevel=3 rdinit=${INIT:-/init} ${APPEND:-}" \
    -audiodev none,id=snd0 -nic none "$@" </dev/null >"$work/$name.serial" 2>"$work/$name.qemu" || true
  python3 "$here/${CHECK:-check.py}" "$name" "$work/$name.serial" ${CHECK_ARGS:-}
}

status=0
# i440FX: PIIX3 IDE in compatibility mode, a PCI-to-PCI bridge with devices
# behind it, network and audio cards, expansion ROMs, shared IRQs.
boot pc -machine pc \
  -device pci-bridge,id=bridge1,chassis_nr=1,addr=5 \
  -device e1000,bus=bridge1,addr=1 -device rtl8139,bus=bridge1,addr=2 \
  -device ES1370,audiodev=snd0 -device AC97,audiodev=snd0 -device rtl8139 -device e1000 || status=1
# Q35: PCI Express root ports with devices behind them.
q35_devices=(-device pcie-root-port,id=rp1,chassis=1,slot=1 -device pcie-root-port,id=rp2,chassis=2,slot=2
  -device e1000e,bus=rp1 -device virtio-net-pci,bus=rp2 -device intel-hda -device hda-duplex,audiodev=snd0)
boot q35 -machine q35 "${q35_devices[@]}" || status=1
# Four processors, three of them running lspci loops while -H and the
# kernel path report again and again (the kernel uses CF8h/CFCh on both).
INIT=/load SMP=4 CHECK=load_check.py boot pc-load -machine pc \
  -device pci-bridge,id=bridge1,chassis_nr=1,addr=5 -device e1000,bus=bridge1,addr=1 -device ES1370,audiodev=snd0 || status=1
INIT=/load SMP=4 CHECK=load_check.py boot q35-load -machine q35 "${q35_devices[@]}" || status=1
# No PCI at all (an ISA machine; its kernel must not look for an I/O APIC).
INIT=/no-pci APPEND=noapic CHECK=load_check.py CHECK_ARGS=--no-pci boot isapc -machine isapc -cpu qemu64 || status=1
exit $status
