# Sourced by the guests' init scripts: the kernel's file systems mounted,
# the program's folder current, and send, which puts a file on the serial
# console in base64 between markers for the host to read.
export PATH=/bin LC_ALL=C
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
cd /veq

send() {  # name, file
  echo "=====BEGIN $1"
  base64 "$2"
  echo "=====END $1"
}
