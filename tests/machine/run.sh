#!/usr/bin/env bash
# Boots real guest machines (QEMU with SeaBIOS, or OVMF for the ACPI
# interrupt routing; software emulation) with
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

# The initramfs: busybox, the program with its database, lspci, biosdecode,
# strace and the shared libraries they need.
root=$work/root
rm -rf "$root" && mkdir -p "$root"/{bin,sbin,lib,lib64,etc,proc,sys,dev,tmp,run,veq,usr/share/misc}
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
copy_with_libraries "$build/tests/veq-bios-reads"
copy_with_libraries "$(command -v lspci)"
copy_with_libraries "$(command -v setpci)"
copy_with_libraries "$(command -v biosdecode)"
copy_with_libraries "$(command -v dmidecode)"
copy_with_libraries "$(command -v strace)"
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
cp "$here/guest-two-veq.sh" "$root/two-veq"
cp "$here/guest-bios-ports.sh" "$root/bios-ports"
cp "$here/guest-soak.sh" "$root/soak"
cp "$here/guest-acpi.sh" "$root/guest-acpi.sh"
cp "$here/guest-acpi-only.sh" "$root/acpi"
cp "$here/patch-fe6e.bin" "$here/int1a-hook.bin" "$root/veq/"
chmod +x "$root/init" "$root/load" "$root/no-pci" "$root/two-veq" "$root/bios-ports" "$root/soak" "$root/acpi"
# Every file root's, as a system's own files are, whoever builds the image:
# veq as root in the guest takes a database only from where no other user
# could have put it.
(cd "$root" && find . | cpio -o -H newc -R 0:0 2>/dev/null | gzip -1) >"$work/initrd.gz"

# Boots a guest and checks what it sent. INIT (default /init), SMP (1),
# APPEND (more kernel arguments), TIMEOUT (600 s) and CHECK (the host's
# check, default check.py) may be set for one boot.
run_guest() {  # name, then QEMU's machine arguments
  local name=$1
  shift
  echo "== booting the $name machine"
  timeout "${TIMEOUT:-600}" qemu-system-x86_64 -nographic -no-reboot -m 512 -smp "${SMP:-1}" \
    -kernel "$kernel" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 panic=-1 quiet loglevel=3 rdinit=${INIT:-/init} ${APPEND:-}" \
    -audiodev none,id=snd0 -nic none "$@" </dev/null >"$work/$name.serial" 2>"$work/$name.qemu" || true
  VEQ_BUILD=$build python3 "$here/${CHECK:-check.py}" "$name" "$work/$name.serial" ${CHECK_ARGS:-}
}

# The guests boot side by side, as many at once as there are processors for
# (four a guest); each one's output is printed whole, in the order they were
# started, once all have ended. GUESTS="NAME ..." boots only those named.
slots=$(($(nproc) / 4))
[ "$slots" -ge 1 ] || slots=1
started=()
boot() {  # name, then QEMU's machine arguments
  local name=$1
  if [ -n "${GUESTS:-}" ] && [[ " $GUESTS " != *" $name "* ]]; then return 0; fi
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n || true; done
  # The status of this boot alone (none left of an earlier one), written
  # whatever the check's exit code (set -e would end the subshell first).
  rm -f "$work/$name.status"
  (code=0; run_guest "$@" >"$work/$name.log" 2>&1 || code=$?; echo "$code" >"$work/$name.status") &
  started+=("$name")
}

# Four processors, programs using configuration space at once and signals
# sent to veq's runs: a run stopped inside its ROM sizing, another beside
# it; then the soak, VEQ_SOAK_SECONDS long (180 s by default). Booted first,
# as the longest.
soak=${VEQ_SOAK_SECONDS:-180}
INIT=/soak SMP=4 APPEND="veq.soak=$soak" TIMEOUT=$((600 + soak)) CHECK=sharing_check.py CHECK_ARGS=--soak \
  boot soak -machine pc -device pci-bridge,id=bridge1,chassis_nr=1,addr=5 -device e1000,bus=bridge1,addr=1 \
  -device rtl8139,addr=6 -device e1000,addr=7
# i440FX: PIIX3 IDE in compatibility mode, a PCI-to-PCI bridge with devices
# behind it, network and audio cards, expansion ROMs, shared IRQs.
pc_devices=(-device pci-bridge,id=bridge1,chassis_nr=1,addr=5
  -device e1000,bus=bridge1,addr=1 -device rtl8139,bus=bridge1,addr=2
  -device ES1370,audiodev=snd0 -device AC97,audiodev=snd0 -device rtl8139 -device e1000)
boot pc -machine pc "${pc_devices[@]}"
# Q35: PCI Express root ports with devices behind them.
q35_devices=(-device pcie-root-port,id=rp1,chassis=1,slot=1 -device pcie-root-port,id=rp2,chassis=2,slot=2
  -device e1000e,bus=rp1 -device virtio-net-pci,bus=rp2 -device intel-hda -device hda-duplex,audiodev=snd0)
boot q35 -machine q35 "${q35_devices[@]}"
# Four processors, where the kernel uses CF8h/CFCh on any of them: -H halts
# unless told to share the ports; told so, three lspci loops run while -H
# and the kernel path report again and again; setpci and veq -D writers
# beside -H runs, which halt, change nothing.
INIT=/load SMP=4 CHECK=load_check.py boot pc-load -machine pc \
  -device pci-bridge,id=bridge1,chassis_nr=1,addr=5 -device e1000,bus=bridge1,addr=1 -device ES1370,audiodev=snd0 \
  -device rtl8139,addr=6
INIT=/load SMP=4 CHECK=load_check.py boot q35-load -machine q35 "${q35_devices[@]}"
# Two processors, devices with expansion ROMs: two programs sizing the same
# ROM registers at once, in loops (veq beside veq -D, veq beside veq-capture).
INIT=/two-veq SMP=2 CHECK=sharing_check.py CHECK_ARGS=--two-veq boot pc-two-veq -machine pc \
  -device e1000,addr=3 -device rtl8139,addr=6 -device pci-bridge,id=bridge1,chassis_nr=1,addr=5 \
  -device e1000,bus=bridge1,addr=1
# Four processors and a PCI BIOS patched to read configuration space through
# the ports, beside setpci writers; then an INT 1Ah handler hooked in
# outside the BIOS segment, captured and replayed.
INIT=/bios-ports SMP=4 CHECK=sharing_check.py CHECK_ARGS=--bios-ports boot pc-bios-ports -machine pc \
  -device pci-bridge,id=bridge1,chassis_nr=1,addr=5 -device e1000,bus=bridge1,addr=1 -device rtl8139,addr=6 \
  -device ES1370,audiodev=snd0,addr=7 -device lsi53c895a,addr=8 -device megasas,addr=9
INIT=/bios-ports SMP=4 CHECK=sharing_check.py CHECK_ARGS=--bios-ports boot q35-bios-ports -machine q35 \
  -device pcie-root-port,id=rp1,chassis=1,slot=1 -device e1000e,bus=rp1 -device rtl8139 \
  -device ES1370,audiodev=snd0 -device megasas
# No PCI at all (an ISA machine; its kernel must not look for an I/O APIC).
INIT=/no-pci APPEND=noapic CHECK=load_check.py CHECK_ARGS=--no-pci boot isapc -machine isapc -cpu qemu64
# The ACPI interrupt routing alone (guest-acpi-only.sh), where pc and q35
# above do not boot: the kernel in PIC mode (noapic), and UEFI (OVMF, no
# PCI BIOS, no $PIR) in both modes. OVMF's variables are a copy of the
# guest's own.
ovmf() {  # name
  cp /usr/share/OVMF/OVMF_VARS.fd "$work/$1.vars.fd"
  ovmf_drives=(-drive "if=pflash,format=raw,unit=0,readonly=on,file=/usr/share/OVMF/OVMF_CODE.fd"
    -drive "if=pflash,format=raw,unit=1,file=$work/$1.vars.fd")
}
INIT=/acpi APPEND=noapic CHECK=acpi_check.py CHECK_ARGS=--pir boot pc-noapic -machine pc "${pc_devices[@]}"
INIT=/acpi APPEND=noapic CHECK=acpi_check.py boot q35-noapic -machine q35 "${q35_devices[@]}"
for machine in pc q35; do
  devices=("${pc_devices[@]}")
  [ $machine = pc ] || devices=("${q35_devices[@]}")
  ovmf $machine-ovmf
  INIT=/acpi CHECK=acpi_check.py boot $machine-ovmf -machine $machine "${ovmf_drives[@]}" "${devices[@]}"
  ovmf $machine-ovmf-noapic
  INIT=/acpi APPEND=noapic CHECK=acpi_check.py boot $machine-ovmf-noapic -machine $machine "${ovmf_drives[@]}" "${devices[@]}"
done
wait
status=0
for name in "${started[@]}"; do
  cat "$work/$name.log"
  [ "$(cat "$work/$name.status" 2>/dev/null)" = 0 ] || status=1
done
exit $status
