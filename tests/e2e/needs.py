"""The tools a test runs: a test whose tool is missing says so and exits
with 77, which CTest reports as skipped, never as passed."""
import shutil
import sys

SKIPPED = 77


def require(*tools):
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        print("skipped: %s not installed (make test installs it when run as root)" % ", ".join(missing))
        sys.exit(SKIPPED)
