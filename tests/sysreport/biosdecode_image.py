"""biosdecode on a BIOS segment image: the image placed at physical F0000h
of a 1 MiB memory file in the folder given, as biosdecode -d reads memory."""
import os
import subprocess


def biosdecode(image, work, *options):
    memory = os.path.join(work, "mem")
    with open(memory, "wb") as f:
        f.seek(0xF0000)
        f.write(open(image, "rb").read())
    return subprocess.run(["biosdecode", "-d", memory] + list(options), capture_output=True,
                          check=True).stdout.decode()
