#!/usr/bin/python3
"""Counts the copies of the master password, of an entry's password and of a password typed into
an open entry editor that are left in the program's memory and in its web process's after the
desktop locked over that editor. Needs root (gcore attaches to non-dumpable processes).

Unlock (typed with xdotool), open the list, show the first entry's password and copy it, open a
new entry's editor (Ctrl+N) and type a title and a password into it; then the screen saver starts
(its D-Bus signal on a private session bus) and the page locks over the editor. Once locked,
`gcore` writes core images of the program and of the web process showing the page now, which are
searched for the three secrets as UTF-8 and as UTF-16LE. Fails when the web process holds any:
the draft waits in the program, the page was renewed. The picture after unlocking again (the
editor with its draft) goes to the artifacts folder.

    secret_copies_editor.py KUREDORA_BINARY ARTIFACTS_FOLDER
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, invoke_back_end, script_main, wait_for, web_process  # noqa: E402
from process_e2e import (EDITOR_TITLE_END, FIRST_MENU_CARD, FIRST_PASSWORD_COPY, FIRST_PASSWORD_REVEAL,  # noqa: E402
                         Run, session_bus)
from secret_copies import ENTRIES, ENTRY_PASSWORD, MASTER, count, dump  # noqa: E402

DRAFT_PASSWORD = "Kp4-draft-Heron-2093"


def main(binary, artifacts):
    if os.geteuid() != 0:
        sys.exit("run as root: gcore must attach to non-dumpable processes")
    with Run(binary, artifacts) as run:
        run.start_display()
        folder = run.folder("editor-secrets")
        env = run.env(folder, GTK_OVERLAY_SCROLLING="0")
        session_bus(run, env)
        invoke_back_end(run.binary, run.env(folder),
                        [{"cmd": "save_passwords", "args": {"masterPassword": MASTER, "items": ENTRIES}}])
        blank = run.screenshot("blank")
        program, window = run.start_program(folder, env)
        locked = run.wait_screen_settled("locked", blank)
        run.x("xdotool", "windowfocus", "--sync", window)
        run.x("xdotool", "type", "--delay", "15", MASTER)
        run.x("xdotool", "key", "Return")
        menu = run.wait_screen_settled("menu", locked)
        run.click(window, FIRST_MENU_CARD)
        listed = run.wait_screen_settled("list", menu)
        run.click(window, FIRST_PASSWORD_REVEAL)
        revealed = run.wait_screen_settled("revealed", listed)
        run.click(window, FIRST_PASSWORD_COPY)
        time.sleep(1)
        unlocked_web = web_process(program.pid)
        run.x("xdotool", "key", "ctrl+n")
        editor = run.wait_screen_settled("editor", revealed)
        run.x("xdotool", "type", "--delay", "15", "draft kept")
        run.x("xdotool", "key", "--delay", "50", "Tab", "Tab", "Tab", "Tab")
        run.x("xdotool", "type", "--delay", "15", DRAFT_PASSWORD)
        run.click(window, EDITOR_TITLE_END)
        run.wait_screen_settled("draft", editor)
        sent = subprocess.run(["gdbus", "emit", "--session", "--object-path", "/org/freedesktop/ScreenSaver",
                               "--signal", "org.freedesktop.ScreenSaver.ActiveChanged", "true"],
                              env=env, capture_output=True, text=True, timeout=15)
        if sent.returncode != 0:
            raise Failure(f"gdbus emit: {sent.stderr}")
        run.wait_screen("the unlock screen over the editor", locked)
        time.sleep(2)  # the renewal has run; the fresh page has settled
        web = wait_for("the web process", lambda: web_process(program.pid))
        held = {}
        with tempfile.TemporaryDirectory(prefix="kuredora-cores-") as cores:
            lines = []
            for who, pid in (("program", program.pid), ("web process", web)):
                image = dump(pid, cores, who.replace(" ", "-"))
                size = os.path.getsize(image) / 2**20
                found = {name: count(image, secret) for name, secret in
                         (("master password", MASTER), ("entry password", ENTRY_PASSWORD),
                          ("draft password", DRAFT_PASSWORD))}
                held[who] = sum(sum(pair) for pair in found.values())
                lines.append(f"{who} (pid {pid}, image {size:.0f} MiB): " + ", ".join(
                    f"{name} {utf8} UTF-8 + {utf16} UTF-16LE" for name, (utf8, utf16) in found.items()))
                os.remove(image)
        run.x("xdotool", "windowfocus", "--sync", window)
        run.x("xdotool", "type", "--delay", "15", MASTER)
        run.x("xdotool", "key", "Return")
        # Over the fresh page's menu now, rather than over the list.
        back = run.wait_screen_settled("draft-after-unlock", locked)
        shutil.copy(back, os.path.join(run.artifacts, "secret-copies-draft-after-unlock.png"))
        program.terminate()
        program.wait(timeout=20)
    print(f"locked by the screen saver over an open editor (web process unlocked {unlocked_web}, "
          f"locked {web}):")
    for line in lines:
        print("  " + line)
    if web == unlocked_web or held["web process"] != 0:
        raise Failure("the web process kept after the lock holds secrets")
    print("  after unlocking: secret-copies-draft-after-unlock.png")
    return 0


if __name__ == "__main__":
    script_main(main, __doc__)
