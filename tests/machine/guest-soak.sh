#!/bin/sh
# Runs inside a guest with four processors as its init: programs that use
# configuration space at once, and signals sent to the program's runs.
# - A holder: a veq -D stopped (SIGSTOP, strace's injection, right after
#   its sizing write to the boot VGA's ROM register) holds that function; a
#   second veq -D must end within the wait (2 s) with that ROM line replaced
#   by its note; the holder, continued, restores the register.
# - The soak, for veq.soak=SECONDS on the kernel's command line (180 by
#   default): loops of veq, veq -D, veq -P -D, veq-capture --replace,
#   lspci -xxx and setpci writing each function's Interrupt Line with the
#   value it holds, while SIGTERM, SIGINT, SIGKILL and SIGSTOP (then
#   SIGCONT) go at random to running veq and veq-capture processes. At its
#   end every stopped run is continued, and after one plain run
#   configuration space must equal the boot dump.
# The results go over the serial console in base64 between markers.
. /guest-common.sh

seconds=180
for word in $(cat /proc/cmdline); do
  case $word in veq.soak=*) seconds=${word#veq.soak=} ;; esac
done
echo "$seconds" >/tmp/soak-seconds

lspci -xxx >/tmp/boot
written_by /tmp/written veq -D

# Seconds since boot, to a hundredth.
now() { cut -d' ' -f1 /proc/uptime; }
# The holder, and a run beside it.
start=$(now)
veq -D >/tmp/quiet 2>&1
quiet=$(echo "$start $(now)" | awk '{ print $2 - $1 }')
strace -f -qq -o /tmp/holder.trace -e trace=pwrite64 -e inject=pwrite64:signal=STOP:when=1 veq -D >/tmp/holder 2>&1 &
holder_strace=$!
for i in $(seq 300); do
  grep -q "stopped by SIGSTOP" /tmp/holder.trace 2>/dev/null && break
  sleep 0.1
done
holder=$(pidof veq)
lspci -xxx >/tmp/held-dump  # the register holds the sizing answer meanwhile
start=$(now)
veq -D >/tmp/beside 2>&1
echo "$? $(echo "$start $(now)" | awk '{ print $2 - $1 }') $quiet" >/tmp/beside.exit
kill -CONT $holder
wait $holder_strace
echo $? >/tmp/holder.exit
lspci -xxx >/tmp/after-holder

# The soak.
devices=$(lspci -n | cut -d' ' -f1)
mkdir /tmp/capture /tmp/out
# loop NAME COMMAND...: the command again and again; a line a finished run
# (its exit code) in /tmp/runs-NAME, and the notes of the report runs that
# say a value was put back or a ROM was not sized, in /tmp/notes-NAME.
loop() {
  name=$1
  shift
  while :; do
    "$@" >/tmp/out/$name 2>&1
    echo $? >>/tmp/runs-$name
    grep -h -o "was put back\|could not be sized: [a-z ]*" /tmp/out/$name >>/tmp/notes-$name
  done
}
setpci_writer() {
  while :; do
    for d in $devices; do v=$(setpci -s "$d" 3c.b); setpci -s "$d" 3c.b="$v"; done
    echo x >>/tmp/runs-setpci
  done
}
lspci_reader() {
  while :; do lspci -xxx >/dev/null; echo x >>/tmp/runs-lspci; done
}
# Signals at random, a fifth of a second apart on average, to one running
# veq or veq-capture; a stopped one is continued after up to 3 s.
signaller() {
  while :; do
    usleep $((RANDOM % 400000))
    set -- $(pidof veq veq-capture)
    [ $# -gt 0 ] || continue
    shift $((RANDOM % $#))
    pid=$1
    case $((RANDOM % 4)) in
      0) sig=TERM ;;
      1) sig=INT ;;
      2) sig=KILL ;;
      3) sig=STOP ;;
    esac
    kill -$sig $pid 2>/dev/null || continue
    echo $sig >>/tmp/signals
    [ $sig = STOP ] && (sleep $((RANDOM % 4)); kill -CONT $pid 2>/dev/null) &
  done
}
: >/tmp/signals
pids=""
loop veq veq & pids="$pids $!"
loop veq-D veq -D & pids="$pids $!"
loop veq-P-D veq -P -D & pids="$pids $!"
loop capture veq-capture --replace /tmp/capture & pids="$pids $!"
lspci_reader & pids="$pids $!"
setpci_writer & pids="$pids $!"
signaller & pids="$pids $!"
sleep "$seconds"
kill $pids
# Every run still stopped is continued, and each finishes.
for i in $(seq 100); do
  running=$(pidof veq veq-capture setpci lspci)
  [ -n "$running" ] || break
  kill -CONT $running 2>/dev/null
  sleep 0.2
done
veq -D >/tmp/final 2>&1
echo $? >/tmp/final.exit
lspci -xxx >/tmp/after
ls -A /run/veq >/tmp/records-left 2>&1
touch /tmp/runs-veq /tmp/runs-veq-D /tmp/runs-veq-P-D /tmp/runs-capture /tmp/runs-lspci /tmp/runs-setpci
touch /tmp/notes-veq /tmp/notes-veq-D /tmp/notes-veq-P-D /tmp/notes-capture
cat /tmp/notes-* >/tmp/notes

for f in soak-seconds boot written quiet holder holder.trace holder.exit held-dump beside beside.exit after-holder \
         runs-veq runs-veq-D runs-veq-P-D runs-capture runs-lspci runs-setpci signals notes final final.exit after \
         records-left; do
  send "$f" "/tmp/$f"
done
echo "=====DONE"
poweroff -f
