#!/usr/bin/env python3
"""The console writes the terminal's character set: the report of a small
database whose names hold u umlaut, a umlaut, the superscript 2 and box
rules, run on a pseudo-terminal in each locale (C; C.UTF-8; an ISO-8859-1
locale generated here with localedef into a private folder, named through
LOCPATH; a UTF-8 locale name this system does not have). The console's
bytes, escape sequences aside, must be valid characters of the locale's
character set and show the names; the hex dump shows what the set has and
"." for the rest; the help screen's rule is drawn. Redirected output keeps
its bytes: code page 437 outside UTF-8, UTF-8 under a UTF-8 name.

    charset_test.py VEQ
"""
import fcntl
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import tty

# Code page 437: u umlaut 81h, a umlaut 84h, superscript 2 FDh; the box
# corners DAh BFh C0h D9h, the rules C4h and B3h.
DATABASE = b"V 8086 Intel f\x81r X\xfd\nD 1237 Ger\x84t \xda\xc4\xc4\xbf \xb3 \xc0\xc4\xc4\xd9\n"
# One function; row 40h holds u umlaut, the superscript 2, sharp s, a shade,
# the house (7Fh), the cent sign (9Bh, the 8-bit CSI where bytes go raw).
SNAPSHOT = """00:00.0 Host bridge
00: 86 80 37 12 06 00 80 02 02 00 00 06 00 20 80 00
10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
20: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
30: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
40: 81 fd e1 b0 7f 9b 41 00 00 00 00 00 00 00 00 00
"""
ISO_LOCALE = "en_US.ISO-8859-1"

# Per locale: LC_ALL, the character set, the texts the console must show.
CASES = [
    ("C", "ascii", ["VEQ  (Version 0.44ssqz)", "Vendor 8086h Intel fur X2", "Device 1237h Gerat +--+ | +--+",
                    "0040  81 FD E1 B0 7F 9B 41 00", "   ......A.........", "-" * 33]),
    ("C.UTF-8", "utf-8", ["VEQ  (Version 0.44\u00dfqz)", "Vendor 8086h Intel f\u00fcr X\u00b2",
                          "Device 1237h Ger\u00e4t \u250c\u2500\u2500\u2510 \u2502 \u2514\u2500\u2500\u2518",
                          "   \u00fc\u00b2\u00df\u2591\u2302\u00a2A.........", "\u2500" * 33]),
    (ISO_LOCALE, "latin-1", ["VEQ  (Version 0.44\u00dfqz)", "Vendor 8086h Intel f\u00fcr X\u00b2",
                             "Device 1237h Ger\u00e4t +--+ | +--+", "   \u00fc\u00b2\u00df..\u00a2A.........", "-" * 33]),
    ("xx_YY.UTF-8", "utf-8", ["VEQ  (Version 0.44\u00dfqz)", "Vendor 8086h Intel f\u00fcr X\u00b2",
                              "Device 1237h Ger\u00e4t \u250c\u2500\u2500\u2510 \u2502 \u2514\u2500\u2500\u2518",
                              "   \u00fc\u00b2\u00df\u2591\u2302\u00a2A.........", "\u2500" * 33]),
]

CONTROL_SEQUENCE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def on_terminal(veq, work, env, args):
    """The bytes the program writes to a terminal of 120 x 1000 (no pause)."""
    master, slave = os.openpty()
    tty.setraw(slave)  # the bytes as written
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 1000, 120, 0, 0))

    def controlling_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    program = subprocess.Popen([veq] + args, cwd=work, env=env, stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                               start_new_session=True, preexec_fn=controlling_terminal)
    os.close(slave)
    got = b""
    while True:
        ready, _, _ = select.select([master], [], [], 10)
        if not ready:
            program.kill()
            raise RuntimeError("the program wrote nothing for 10 s")
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: the program has ended and closed the terminal
            break
        if not chunk:
            break
        got += chunk
    os.close(master)
    program.wait()
    return got, program.returncode, program.stderr.read().decode(errors="replace")


def invalid(text, charset):
    """Why the console's bytes are no text of the character set, or None."""
    if b"\x1b" in text:
        return "an escape sequence other than SGR and the screen clear"
    for i, b in enumerate(text):
        if (b < 0x20 and b not in (0x0D, 0x0A)) or b == 0x7F:
            return "control byte %02Xh at %d" % (b, i)
        if charset == "ascii" and b >= 0x80:
            return "byte %02Xh at %d, outside ASCII" % (b, i)
        if charset == "latin-1" and 0x80 <= b < 0xA0:
            return "byte %02Xh at %d, a C1 control in ISO-8859-1" % (b, i)
    if charset == "utf-8":
        try:
            decoded = text.decode("utf-8")
        except UnicodeDecodeError as e:
            return str(e)
        c1 = [c for c in decoded if 0x80 <= ord(c) < 0xA0]
        if c1:
            return "C1 control U+%04X" % ord(c1[0])
    return None


def main():
    veq = os.path.abspath(sys.argv[1])
    failures = []
    skipped = None
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "veqdevs.txt"), "wb") as f:
            f.write(DATABASE)
        with open(os.path.join(work, "one.snap"), "w") as f:
            f.write(SNAPSHOT)
        locales = os.path.join(work, "locales")
        os.mkdir(locales)
        made = subprocess.run(["localedef", "-i", "en_US", "-f", "ISO-8859-1", os.path.join(locales, ISO_LOCALE)],
                              capture_output=True, text=True) if shutil.which("localedef") else None
        if made is None or made.returncode not in (0, 1) or not os.path.isdir(os.path.join(locales, ISO_LOCALE)):
            skipped = "the ISO-8859-1 locale could not be generated (localedef, and the locales package's sources)"
        redirected = {}
        for name, charset, wanted in CASES:
            if name == ISO_LOCALE and skipped:
                continue
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": name, "LOCPATH": locales,
                   "TERM": "xterm-256color", "COLORFGBG": "15;0"}
            report, code, error = on_terminal(veq, work, env, ["-F", "one.snap", "-D"])
            help_screen, help_code, _ = on_terminal(veq, work, env, ["-?"])
            if code != 0 or help_code != 10:
                failures.append("%s: exit codes %d and %d (%s)" % (name, code, help_code, error.strip()))
                continue
            for what, got in (("report", report), ("help screen", help_screen)):
                text = CONTROL_SEQUENCE.sub(b"", got)
                why = invalid(text, charset)
                if why:
                    failures.append("%s, %s: %s" % (name, what, why))
            shown = CONTROL_SEQUENCE.sub(b"", report + help_screen).decode(charset, errors="replace")
            for piece in wanted:
                if piece not in shown:
                    failures.append("%s: %r not shown" % (name, piece))
            redirected[name] = subprocess.run([veq, "-F", "one.snap", "-D"], cwd=work, env=env, capture_output=True,
                                              stdin=subprocess.DEVNULL, start_new_session=True).stdout
        # Redirected output: code page 437 outside UTF-8 (80h-9Fh of names
        # escaped, as a file shown on a terminal would take them as 8-bit
        # controls), UTF-8 under a UTF-8 name.
        if b"Intel f\\x81r X\xfd" not in redirected.get("C", b""):
            failures.append("C, redirected: not the code page 437 bytes")
        if ISO_LOCALE in redirected and redirected[ISO_LOCALE] != redirected["C"]:
            failures.append("%s, redirected: not the same bytes as in the C locale" % ISO_LOCALE)
        if redirected.get("xx_YY.UTF-8") != redirected.get("C.UTF-8"):
            failures.append("xx_YY.UTF-8, redirected: not the same bytes as in C.UTF-8")
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    if skipped:
        print("skipped the ISO-8859-1 case:", skipped)
        return 77
    print("the console writes each locale's character set: %s" % ", ".join(c[0] for c in CASES))
    return 0


if __name__ == "__main__":
    sys.exit(main())
