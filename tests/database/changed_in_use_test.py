#!/usr/bin/env python3
"""The database file changed under a running report, which read it whole
at its start: the report runs to its end, the same report as with nobody
changing the file, exit code 0, whether the file is

- replaced by a rename (as the package's trigger replaces it);
- rewritten in place (the same file, as `cp newer.txt veqdevs.txt` writes
  it) with its lines moved by a few bytes, so that every line the loaded
  text names stands elsewhere in the new one;
- truncated in place;

each for the database with its index stored after the text, and for its
text alone (the index built at the start). The reports of the two are the
same too.

Each report goes to a pipe that the test leaves unread until the program
waits to write (the pipe full), so that the change falls in the middle of
the report, between two functions' lookups.

    changed_in_use_test.py VEQ DATABASE
"""
import fcntl
import os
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


def rename(db, new):
    with open(db + ".new", "wb") as f:
        f.write(new)
    os.rename(db + ".new", db)


def rewrite(db, new):
    with open(db, "r+b") as f:
        f.write(new)
        f.truncate()


def main():
    veq, database = (os.path.abspath(a) for a in sys.argv[1:3])
    with open(database, "rb") as f:
        indexed = f.read()
    text = indexed[:indexed.index(b"\x1a")]
    if len(text) == len(indexed):
        sys.exit("FAIL: %s holds no stored index" % database)
    failures = passes = 0
    with tempfile.TemporaryDirectory() as work:
        snap = os.path.join(work, "machine.snap")
        with open(snap, "w") as f:
            f.write(snapshot(1000))
        folder = os.path.join(work, "run")
        os.mkdir(folder)
        db = os.path.join(folder, "veqdevs.txt")
        expected = None
        for kind, contents in (("with its index", indexed), ("without an index", text)):
            with open(db, "wb") as f:
                f.write(contents)
            process, read_end = start(veq, folder, snap)
            report, code, stderr = finish(process, read_end)
            if code != 0 or len(report) < 4 * PIPE_SIZE:
                sys.exit("FAIL: the undisturbed report %s: exit code %d, %d bytes: %s" %
                         (kind, code, len(report), stderr))
            if expected is None:
                expected = report
            elif report != expected:
                print("FAIL: the report of the database without an index differs from the one with it")
                failures += 1
            moved = b"# moved\n" + contents
            for change, apply in (("replaced by a rename", lambda: rename(db, b"V 8086 Not the database\n")),
                                  ("rewritten in place, its lines moved", lambda: rewrite(db, moved)),
                                  ("truncated in place", lambda: os.truncate(db, 0))):
                with open(db, "wb") as f:
                    f.write(contents)
                process, read_end = start(veq, folder, snap)
                wait_blocked(process, read_end)
                apply()
                report, code, stderr = finish(process, read_end)
                if code == 0 and report == expected and not stderr:
                    print("ok: database %s %s during the report: the same report, exit code 0" % (kind, change))
                    passes += 1
                else:
                    print("FAIL: database %s %s during the report: exit code %d, %s report (%d of %d bytes), "
                          "stderr %r" % (kind, change, code, "the same" if report == expected else "another",
                                         len(report), len(expected), stderr))
                    failures += 1
    print("%d passed, %d failed" % (passes, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
