#!/usr/bin/env python3
"""A snapshot truncated by another program while veq reads it (mapped): the
run ends with a message naming the file and exit code 3, never killed by
SIGBUS.

The snapshot holds a function, then an indented lspci -vvv line of 16 MiB of
tabs, which takes the parser a good while. Once the file's mapping shows in
the process's /proc/PID/maps the process is stopped, the file truncated to
nothing, the process continued: its next read of the mapping lies past the
file's end.

    snapshot_cut_short_test.py VEQ
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

HEADER = "".join("%02x:%s\n" % (row, " 00" * 16) for row in (0x00, 0x10, 0x20, 0x30))


def main():
    veq = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        snap = os.path.join(work, "cut.snap")
        with open(snap, "w") as f:
            f.write("00:00.0 x\n" + HEADER.replace("00: 00 00", "00: 86 80", 1) + "\t" * (16 << 20) + "x\n")
        process = subprocess.Popen([veq, "-F", snap, "-I"], cwd=work, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
        maps = "/proc/%d/maps" % process.pid
        deadline = time.monotonic() + 30
        truncated = False
        while time.monotonic() < deadline and process.poll() is None:
            try:
                with open(maps) as f:
                    mapped = snap in f.read()
            except OSError:
                break
            if mapped:
                os.kill(process.pid, signal.SIGSTOP)
                os.truncate(snap, 0)
                truncated = True
                os.kill(process.pid, signal.SIGCONT)
                break
        stderr = process.communicate(timeout=60)[1].decode(errors="replace")
        code = process.returncode
    if not truncated:
        print("FAIL: the snapshot's mapping never showed (veq ended with exit code %s: %r)" % (code, stderr))
        return 1
    if code == -signal.SIGBUS:
        print("FAIL: snapshot truncated while read: veq was killed by SIGBUS")
        return 1
    if code == 3 and "veq: the machine snapshot " in stderr and "was truncated while it was read" in stderr:
        print("ok: snapshot truncated while read: %r, exit code 3" % stderr.strip())
        print("1 passed, 0 failed")
        return 0
    print("FAIL: snapshot truncated while read: exit code %s, stderr %r" % (code, stderr))
    return 1


if __name__ == "__main__":
    sys.exit(main())
