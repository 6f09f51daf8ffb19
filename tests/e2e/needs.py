"""The tools a test runs: a test whose tool is missing says so and exits
with 77, which CTest reports as skipped, never as passed."""
import os
import shutil
import sys

SKIPPED = 77

# Tools such as biosdecode live in /usr/sbin, which an ordinary user's PATH
# leaves out: the tests look there too, and so do the tools they run.
_path = os.environ.get("PATH", "").split(os.pathsep)
os.environ["PATH"] = os.pathsep.join(_path + [d for d in ("/usr/sbin", "/sbin") if d not in _path])


def require(*tools):
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        print("skipped: %s not installed (make test installs it when run as root)" % ", ".join(missing))
        sys.exit(SKIPPED)
