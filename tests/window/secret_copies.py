#!/usr/bin/python3
"""Counts the copies of the master password and of an entry's password left in the program's
memory and in its web process's, after two lock cycles. A measuring helper, not a test: it prints
figures and passes or fails nothing. Needs root (gcore attaches to non-dumpable processes).

Each cycle: unlock (typed with xdotool), open the list, show the first entry's password, copy it,
lock with Ctrl+L. Then, locked, `gcore` writes a core image of the program and of the web process
showing the page now, and the images are searched for both secrets as UTF-8 (which is also the
engine's 8-bit form for these ASCII texts) and as UTF-16LE.

    secret_copies.py KUREDORA_BINARY ARTIFACTS_FOLDER
"""
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, invoke_back_end, script_main, wait_for, web_process  # noqa: E402
from process_e2e import (FIRST_MENU_CARD, FIRST_PASSWORD_COPY, FIRST_PASSWORD_REVEAL, SAME_SCREEN_PIXELS,  # noqa: E402
                         Run)

# Distinctive enough that no library or font holds them by chance.
MASTER = "Qx7-master-Zebra-4711"
ENTRY_PASSWORD = "Vt9-entry-Walrus-0815"
ENTRIES = [
    {"id": "1", "title": "GitHub", "account": "taro@example.jp", "password": ENTRY_PASSWORD},
    {"id": "2", "title": "銀行", "account": "hanako", "password": "S3cret-Bank"},
]
CYCLES = 2


def count(image, secret):
    with open(image, "rb") as f:
        data = f.read()
    return data.count(secret.encode()), data.count(secret.encode("utf-16-le"))


def dump(pid, folder, name):
    prefix = os.path.join(folder, name)
    result = subprocess.run(["gcore", "-o", prefix, str(pid)], capture_output=True, text=True, timeout=300)
    image = f"{prefix}.{pid}"
    if result.returncode != 0 or not os.path.exists(image):
        raise Failure(f"gcore {pid}: {result.stderr[-300:]}")
    return image


def main(binary, artifacts):
    if os.geteuid() != 0:
        sys.exit("run as root: gcore must attach to non-dumpable processes")
    with Run(binary, artifacts) as run:
        run.start_display()
        folder = run.folder("secrets")
        invoke_back_end(run.binary, run.env(folder),
                        [{"cmd": "save_passwords", "args": {"masterPassword": MASTER, "items": ENTRIES}}])
        blank = run.screenshot("blank")
        program, window = run.start_program(folder)
        locked = run.wait_screen_settled("locked", blank)
        first_web = web_process(program.pid)
        listed = None
        for cycle in range(CYCLES):
            run.x("xdotool", "windowfocus", "--sync", window)
            run.x("xdotool", "type", "--delay", "15", MASTER)
            run.x("xdotool", "key", "Return")
            shown = run.wait_screen_settled(f"unlocked-{cycle}", locked)
            # A page kept over the lock comes back on the list; a fresh one on the menu.
            if listed is None or run.different_pixels(shown, listed) > SAME_SCREEN_PIXELS:
                run.click(window, FIRST_MENU_CARD)
                listed = run.wait_screen_settled(f"list-{cycle}", shown)
            run.click(window, FIRST_PASSWORD_REVEAL)
            revealed = run.wait_screen_settled(f"revealed-{cycle}", listed)
            run.click(window, FIRST_PASSWORD_COPY)
            time.sleep(1)
            run.x("xdotool", "windowfocus", "--sync", window, "key", "ctrl+l")
            locked = run.wait_screen_settled(f"locked-{cycle}", revealed)
            time.sleep(2)  # a renewal, if any, has run; the fresh page has settled
        web = wait_for("the web process", lambda: web_process(program.pid))
        with tempfile.TemporaryDirectory(prefix="kuredora-cores-") as cores:
            lines = []
            for who, pid in (("program", program.pid), ("web process", web)):
                image = dump(pid, cores, who.replace(" ", "-"))
                size = os.path.getsize(image) / 2**20
                (master8, master16), (entry8, entry16) = count(image, MASTER), count(image, ENTRY_PASSWORD)
                lines.append(f"{who} (pid {pid}, image {size:.0f} MiB): master password {master8} UTF-8 + "
                             f"{master16} UTF-16LE, entry password {entry8} UTF-8 + {entry16} UTF-16LE")
                os.remove(image)
        program.terminate()
        program.wait(timeout=20)
    print(f"after {CYCLES} lock cycles (web process at start {first_web}, now {web}):")
    for line in lines:
        print("  " + line)
    return 0


if __name__ == "__main__":
    script_main(main, __doc__)
