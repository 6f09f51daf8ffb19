#!/usr/bin/env python3
"""A report written into a pipe whose reader is gone ends quietly: no
message, the exit code of the failed write (32, EPIPE), as `veq | head -1`
has it. Once with the reader gone before the first write, once with head
reading the first line of a report larger than the pipe holds.

    closed_pipe_test.py VEQ DATABASE SNAPSHOT

The snapshot's first function is repeated over every device and function
of bus 0, for a report several times larger than a pipe holds.
"""
import errno
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    veq, database, snapshot = (os.path.abspath(a) for a in sys.argv[1:4])
    failures = []
    with open(snapshot) as f:
        first = f.read().split("\n\n")[0].split("\n")[1:]  # its rows, without the address line
    with tempfile.TemporaryDirectory() as work:
        shutil.copy(database, os.path.join(work, "veqdevs.txt"))
        many = os.path.join(work, "many.snap")
        with open(many, "w") as f:
            for device in range(32):
                for function in range(8):
                    f.write("00:%02x.%d\n%s\n\n" % (device, function, "\n".join(first)))
        command = [veq, "-F", many, "-D"]
        size = len(subprocess.run(command, cwd=work, capture_output=True, stdin=subprocess.DEVNULL).stdout)
        if size <= 4 * 65536:
            print("the report (%d bytes) must be larger than a pipe holds" % size)
            return 1
        # The reader gone before the program writes.
        reader, writer = os.pipe()
        os.close(reader)
        program = subprocess.run(command, cwd=work, stdout=writer, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        os.close(writer)
        if program.returncode != errno.EPIPE or program.stderr:
            failures.append("reader gone: exit code %d, %r on standard error" % (program.returncode, program.stderr))
        # veq | head -1
        quoted = " ".join("'%s'" % a for a in command)
        head = subprocess.run(["bash", "-c", quoted + " 2>err.txt | head -1; echo ${PIPESTATUS[0]}"], cwd=work,
                              capture_output=True, text=True, stdin=subprocess.DEVNULL)
        lines = head.stdout.splitlines()
        with open(os.path.join(work, "err.txt")) as f:
            error = f.read()
        if len(lines) != 2 or lines[1] != str(errno.EPIPE) or error:
            failures.append("veq | head -1: %r, %r on standard error" % (head.stdout, error))
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print("a closed pipe ends the run quietly with exit code %d" % errno.EPIPE)
    return 0


if __name__ == "__main__":
    sys.exit(main())
