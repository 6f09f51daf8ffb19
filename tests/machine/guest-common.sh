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

# written_by FILE COMMAND...: the functions whose config file one run of the
# command opened for writing (its ROM sizing writes), one a line, into FILE.
written_by() {
  out=$1
  shift
  strace -f -qq -e trace=openat -o /tmp/written.trace "$@" >/dev/null 2>&1
  grep 'O_WRONLY' /tmp/written.trace | grep -o '0000:[0-9a-f]*:[0-9a-f]*\.[0-7]' | sort -u >"$out"
}

# first_rom shadow|own: the first function whose ROM the kernel lists as a
# shadow copy (the boot VGA's), or as the register's own.
first_rom() {
  want=$1
  for d in /sys/bus/pci/devices/*; do
    set -- $(sed -n 7p "$d/resource")
    [ "$(($1))" -ne 0 ] || continue
    if [ $(($3 & 2)) -ne 0 ]; then kind=shadow; else kind=own; fi
    [ "$kind" = "$want" ] && { echo "${d##*/}"; return; }
  done
}

# kill_each_call NAME FUNCTION SWITCHES...: veq with the switches, killed
# with SIGKILL at each system call of its ROM sizing of FUNCTION (a sysfs
# name) in turn (strace's injection, counting that call from the start of
# the run), from the open of the config file it locks to that file's
# close, which gives the function back; after each, one plain run (which puts back what the killed
# one left) and a dump of configuration space. One line a kill in
# /tmp/kills-NAME: the call, its count, the killed run's exit code, whether
# the dump equals /tmp/boot-dump, and the notes of the plain run that say
# a value was put back.
kill_each_call() {
  name=$1 function=$2
  shift 2
  veq "$@" >/dev/null 2>&1  # the record folder is made: every later run makes the same calls
  strace -f -qq -o /tmp/trace-$name veq "$@" >/dev/null 2>&1
  awk -v function_config="$function/config" '
    { line = $0; sub(/^[0-9]+ +/, "", line); call = line; sub(/\(.*/, "", call); count[call]++
      calls[NR] = call; counts[NR] = count[call] }
    !start && call == "openat" && index(line, function_config "\", O_RDONLY") { fd = line; sub(/.*= /, "", fd); opened[fd] = NR }
    !start && call == "flock" && line ~ /LOCK_EX.*= 0$/ { fd = line; sub(/^flock\(/, "", fd); sub(/,.*/, "", fd)
      if (fd in opened) { start = opened[fd]; held = fd } }
    start && !end && call == "close" && line ~ "^close\\(" held "\\)" { end = NR }
    END { if (start && end) for (i = start; i <= end; i++) print calls[i], counts[i] }
  ' /tmp/trace-$name >/tmp/points-$name
  : >/tmp/kills-$name
  while read -r call n; do
    strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:signal=KILL:when=$n" veq "$@" >/dev/null 2>&1
    code=$?
    veq "$@" >/tmp/after-kill 2>&1
    lspci -xxx >/tmp/dump
    if cmp -s /tmp/dump /tmp/boot-dump; then same=same; else same=changed; cp /tmp/dump /tmp/changed-$name; fi
    echo "$call $n $code $same $(grep -c 'was put back' /tmp/after-kill)" >>/tmp/kills-$name
  done </tmp/points-$name
}
