#!/usr/bin/env python3
"""A report written into a pipe left in non-blocking mode whose reader is
slow: the program must wait for room and write it all, never give up with
EAGAIN.

    nonblocking_output_test.py VEQ DATABASE SNAPSHOT
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time


def main():
    veq, database, snapshot = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as work:
        shutil.copy(database, os.path.join(work, "veqdevs.txt"))
        command = [os.path.abspath(veq), "-F", os.path.abspath(snapshot), "-D"]
        expected = subprocess.run(command, cwd=work, capture_output=True, stdin=subprocess.DEVNULL).stdout
        if len(expected) <= 65536:
            print("the report (%d bytes) must be larger than a pipe holds" % len(expected))
            return 1
        reader, writer = os.pipe()
        os.set_blocking(writer, False)
        program = subprocess.Popen(command, cwd=work, stdout=writer, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL)
        os.close(writer)
        got = b""
        with os.fdopen(reader, "rb", buffering=0) as pipe:
            while True:
                time.sleep(0.002)  # a slow reader
                chunk = pipe.read(4096)
                if not chunk:
                    break
                got += chunk
        code = program.wait()
        error = program.stderr.read().decode()
    if code != 0 or got != expected:
        print("exit code %d, %d of %d bytes; %s" % (code, len(got), len(expected), error.strip()))
        return 1
    print("%d bytes written through a non-blocking pipe" % len(got))
    return 0


if __name__ == "__main__":
    sys.exit(main())
