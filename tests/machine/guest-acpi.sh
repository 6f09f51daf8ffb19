# Sourced by the guests' init scripts: acpi_checks gathers what the host
# compares the section "PCI interrupt routing from the ACPI tables" with.
# Every function is enabled first, so that the kernel gives each link
# device the IRQ it routes; then each function's IRQ as the kernel chose it
# and its interrupt pin, the kernel's command line and interrupt
# controllers, veq -P and veq -P -D, a capture with its replay in the guest,
# an ordinary user's veq -P and biosdecode's $PIR. The files are
# /tmp/acpi-*, and ACPI_FILES names them for send.
ACPI_FILES="acpi-irqs acpi-cmdline acpi-interrupts acpi-report acpi-report-D acpi-capture.out acpi-replay
  acpi-capture.tgz acpi-user acpi-pir"

acpi_checks() {
  for d in /sys/bus/pci/devices/*; do echo 1 >"$d/enable"; done
  : >/tmp/acpi-irqs
  for d in /sys/bus/pci/devices/*; do
    # the function, the kernel's IRQ, the interrupt pin register (3Dh)
    echo "${d##*/} $(cat "$d/irq") $(od -An -tu1 -j61 -N1 "$d/config")" >>/tmp/acpi-irqs
  done
  cat /proc/cmdline >/tmp/acpi-cmdline
  cat /proc/interrupts >/tmp/acpi-interrupts
  veq -P >/tmp/acpi-report 2>&1
  echo "exit $?" >>/tmp/acpi-report
  veq -P -D >/tmp/acpi-report-D 2>&1
  rm -rf /tmp/acpi-capture && mkdir /tmp/acpi-capture
  veq-capture /tmp/acpi-capture >/tmp/acpi-capture.out 2>&1
  echo "exit $?" >>/tmp/acpi-capture.out
  veq -F /tmp/acpi-capture/snapshot.txt -P >/tmp/acpi-replay 2>&1
  tar czf /tmp/acpi-capture.tgz -C /tmp/acpi-capture .
  chmod 755 /veq /bin/veq
  chmod 644 /veq/veqdevs.txt
  su -s /bin/sh nobody -c 'cd /veq && veq -P >/tmp/acpi-user 2>&1'
  biosdecode --pir full >/tmp/acpi-pir 2>&1
}
