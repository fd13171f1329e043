#!/usr/bin/python3
"""Changes of master password killed at random moments always leave a way back in.

A kuredora-invoke process changes the master password back and forth between two passwords (each
change clears the old backups and makes one of the new vault); it is killed with SIGKILL after a
random delay, again and again. After every kill the vault must open whole with one of the two
passwords, and some backup must open with one of them: the old backups may go only once a backup
of the new vault exists and opens.

    kill_during_password_changes.py KUREDORA_INVOKE [ROUNDS] [SECONDS]
"""
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

PASSWORDS = ("first password", "second password")
SMALL = [{"id": "1", "title": "small", "account": "a", "password": "p"}]
LARGE = [{"id": str(i), "title": f"entry {i} 日本語", "account": f"user{i}@example.jp",
          "password": "x" * 40} for i in range(2000)]  # a longer write widens the window


def line(cmd, **args):
    return json.dumps({"cmd": cmd, "args": args}) + "\n"


def change_line(current, new, items):
    return line("save_passwords", masterPassword=new, currentMasterPassword=current, items=items,
                clearBackups=True, maxBackups=3)


def main(binary, rounds, seconds):
    random.seed(os.environ.get("KUREDORA_DURABILITY_SEED", time.time_ns()))
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, XDG_DATA_HOME=home)
        checker = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   env=env, text=True)

        def ask(cmd, **args):
            checker.stdin.write(line(cmd, **args))
            checker.stdin.flush()
            return json.loads(checker.stdout.readline())

        def opening_password():
            """The password the vault opens with, whole, or None."""
            for password in PASSWORDS:
                if ask("load_passwords", masterPassword=password).get("ok") in (SMALL, LARGE):
                    return password
            return None

        def some_backup_opens():
            names = [backup["name"] for backup in ask("list_backups").get("ok", [])]
            return any(ask("read_backup_entries", masterPassword=password, name=name).get("ok")
                       in (SMALL, LARGE) for name in names for password in PASSWORDS)

        # A vault and its backups (a rotating and a daily copy) under the first password.
        for _ in range(2):
            assert ask("save_passwords", masterPassword=PASSWORDS[0], items=SMALL,
                       maxBackups=3) == {"ok": None}
        assert some_backup_opens()

        batch = os.path.join(home, "changes.jsonl")
        passed, failed, deadline = 0, 0, time.monotonic() + seconds
        current = PASSWORDS[0]
        while passed + failed < rounds and time.monotonic() < deadline:
            # From a file, not a pipe, so that the kill can land anywhere in the changes.
            with open(batch, "w") as f:
                sealed = current
                for i in range(6):
                    new = PASSWORDS[1] if sealed == PASSWORDS[0] else PASSWORDS[0]
                    f.write(change_line(sealed, new, LARGE if i % 2 == 0 else SMALL))
                    sealed = new
            with open(batch) as requests:
                saver = subprocess.Popen([binary], stdin=requests, stdout=subprocess.DEVNULL,
                                         env=env)
                time.sleep(random.uniform(0, 0.3))
                saver.send_signal(signal.SIGKILL)
                saver.wait()

            opened = opening_password()
            backed_up = some_backup_opens()
            if opened is not None and backed_up:
                passed += 1
                current = opened
            else:
                failed += 1
                print(f"round {passed + failed}: vault opens: {opened is not None}, "
                      f"a backup opens: {backed_up}")
                if opened is None:
                    break
                current = opened

        checker.stdin.close()
        checker.wait()
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and passed >= min(rounds, 50) else 1


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 150,
                  float(sys.argv[3]) if len(sys.argv) > 3 else 50))
