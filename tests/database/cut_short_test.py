#!/usr/bin/env python3
"""The database file changed under a running report, which holds it mapped:

- replaced by a rename (as the package's trigger replaces it): the report
  runs to its end, the same report as with nobody changing the file;
- truncated in place: the run ends with a message naming the file and exit
  code 10, never killed by SIGBUS, and what it wrote is the start of that
  report.

Each report goes to a pipe that the test leaves unread until the program
waits to write (the pipe full), so that the change falls in the middle of
the report, between two functions' lookups.

    cut_short_test.py VEQ DATABASE
"""
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

F_SETPIPE_SZ = 1031
PIPE_SIZE = 65536


def snapshot(functions):
    """A dump of that many functions, each a standard header of its own
    device ID, on buses 0 and up."""
    lines = []
    for n in range(functions):
        lines.append("%02x:%02x.0 x" % (n // 32, n % 32))
        lines.append("00: 86 80 %02x %02x 07 00 90 02 01 00 00 02 00 00 00 00" % (n % 256, 0x10 + n % 4))
        for row in (0x10, 0x20, 0x30):
            lines.append("%02x:" % row + " 00" * 16)
    return "\n".join(lines) + "\n"


def state(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def start(veq, folder, snap):
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, F_SETPIPE_SZ, PIPE_SIZE)
    process = subprocess.Popen([veq, "-F", snap], cwd=folder, stdin=subprocess.DEVNULL, stdout=write_end,
                               stderr=subprocess.PIPE, start_new_session=True)
    os.close(write_end)
    return process, read_end


def wait_blocked(process, read_end):
    """Until the pipe is full and the program sleeps, waiting to write."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        waiting = bytearray(4)
        fcntl.ioctl(read_end, termios.FIONREAD, waiting)
        if int.from_bytes(waiting, sys.byteorder) >= PIPE_SIZE and state(process.pid) == "S":
            return
        if process.poll() is not None:
            sys.exit("FAIL: veq ended (exit code %d) before the pipe filled" % process.returncode)
        time.sleep(0.01)
    process.kill()
    sys.exit("FAIL: veq did not fill the pipe within 30 s")


def finish(process, read_end):
    chunks = []
    with os.fdopen(read_end, "rb") as out:
        while chunk := out.read(PIPE_SIZE):
            chunks.append(chunk)
    stderr = process.stderr.read().decode(errors="replace")
    process.wait(timeout=60)
    return b"".join(chunks), process.returncode, stderr


def main():
    veq, database = (os.path.abspath(a) for a in sys.argv[1:3])
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        snap = os.path.join(work, "machine.snap")
        with open(snap, "w") as f:
            f.write(snapshot(1000))
        folder = os.path.join(work, "run")
        os.mkdir(folder)
        db = os.path.join(folder, "veqdevs.txt")
        shutil.copyfile(database, db)
        process, read_end = start(veq, folder, snap)
        expected, code, stderr = finish(process, read_end)
        if code != 0 or len(expected) < 4 * PIPE_SIZE:
            sys.exit("FAIL: the undisturbed report: exit code %d, %d bytes: %s" % (code, len(expected), stderr))

        # Replaced by a rename: the mapping keeps the old file.
        process, read_end = start(veq, folder, snap)
        wait_blocked(process, read_end)
        with open(db + ".new", "w") as f:
            f.write("V 8086 Not the database the report began with\n")
        os.rename(db + ".new", db)
        report, code, stderr = finish(process, read_end)
        if code == 0 and report == expected:
            print("ok: database replaced by a rename during the report: the same report, exit code 0")
        else:
            print("FAIL: database replaced by a rename: exit code %d, %s report: %s" %
                  (code, "the same" if report == expected else "another", stderr))
            failures += 1

        # Truncated in place: the next lookup reads past the file's end.
        shutil.copyfile(database, db)
        process, read_end = start(veq, folder, snap)
        wait_blocked(process, read_end)
        os.truncate(db, 0)
        report, code, stderr = finish(process, read_end)
        if code == -signal.SIGBUS:
            print("FAIL: database truncated during the report: veq was killed by SIGBUS")
            failures += 1
        elif (code == 10 and "veq: the database veqdevs.txt was truncated while in use" in stderr and
              PIPE_SIZE <= len(report) < len(expected) and expected.startswith(report)):
            print("ok: database truncated during the report: %r, exit code 10, the report's first %d bytes" %
                  (stderr.strip(), len(report)))
        else:
            print("FAIL: database truncated during the report: exit code %d, %d of %d bytes%s, stderr %r" %
                  (code, len(report), len(expected), "" if expected.startswith(report) else " (not its start)",
                   stderr))
            failures += 1
    print("%d passed, %d failed" % (2 - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
