#!/usr/bin/env python3
"""A snapshot changed by another program while veq parses it: veq read it
whole at the start, so the run ends as it does with nobody changing it
(exit code 0, the same installer records), whether the file is truncated or
rewritten in place meanwhile.

The snapshot holds a function, then an indented lspci -vvv line of 16 MiB of
tabs, which takes the parser a good while. Once the process has read the
whole file (its /proc/PID/io counts the bytes) it is stopped, the file
changed, the process continued.

    snapshot_changed_test.py VEQ
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

HEADER = "".join("%02x:%s\n" % (row, " 00" * 16) for row in (0x00, 0x10, 0x20, 0x30))


def read_bytes(pid):
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


def run(veq, work, snap, change=None):
    """The run's exit code, output and error output, the change made (if
    any) once the file is read; None when the run ended before that."""
    process = subprocess.Popen([veq, "-F", snap, "-I"], cwd=work, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    if change is not None:
        size = os.path.getsize(snap)
        deadline = time.monotonic() + 30
        while True:
            try:
                done = read_bytes(process.pid) >= size
            except OSError:
                done = False
            if process.poll() is not None or time.monotonic() > deadline:
                process.kill()
                process.communicate()
                return None
            if done:
                break
            time.sleep(0.001)
        os.kill(process.pid, signal.SIGSTOP)
        change()
        os.kill(process.pid, signal.SIGCONT)
    out, err = process.communicate(timeout=60)
    return process.returncode, out, err.decode(errors="replace")


def main():
    veq = os.path.abspath(sys.argv[1])
    contents = "00:00.0 x\n" + HEADER.replace("00: 00 00", "00: 86 80", 1) + "\t" * (16 << 20) + "x\n"
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        snap = os.path.join(work, "changed.snap")

        def write():
            with open(snap, "w") as f:
                f.write(contents)

        def rewrite():
            with open(snap, "r+") as f:
                f.write("veq-frob\n" + contents)

        write()
        expected = run(veq, work, snap)
        if expected[0] != 0 or not expected[1].startswith(b"V:8086 "):
            print("FAIL: the unchanged snapshot: exit code %d, %r, %r" % expected)
            return 1
        for name, change in (("truncated", lambda: os.truncate(snap, 0)), ("rewritten in place", rewrite)):
            got = None
            for _ in range(5):  # a run that ended before the file was read through is made again
                write()
                got = run(veq, work, snap, change)
                if got is not None:
                    break
            if got is None:
                print("FAIL: snapshot %s: the run never waited after reading the file" % name)
                failures += 1
            elif got == expected:
                print("ok: snapshot %s while parsed: exit code 0, the same records" % name)
            else:
                print("FAIL: snapshot %s while parsed: exit code %d, %r, stderr %r" % (name, got[0], got[1], got[2]))
                failures += 1
    print("%d passed, %d failed" % (2 - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
