#!/usr/bin/python3
"""Saves killed at random moments never leave a vault that fails to open.

A kuredora-invoke process saves two different entry lists back to back; it is killed with
SIGKILL after a random delay, hundreds of times. After every kill the vault must open with the
master password and hold one of the two lists, whole.

    kill_during_saves.py KUREDORA_INVOKE [ROUNDS] [SECONDS]
"""
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

PASSWORD = "durability test"
SMALL = [{"id": "1", "title": "small", "account": "a", "password": "p"}]
LARGE = [{"id": str(i), "title": f"entry {i} 日本語", "account": f"user{i}@example.jp",
          "password": "x" * 40} for i in range(2000)]  # a longer write widens the window


def save_line(items):
    return json.dumps({"cmd": "save_passwords", "args": {
        "masterPassword": PASSWORD, "items": items, "maxBackups": 3}}) + "\n"


def main(binary, rounds, seconds):
    random.seed(os.environ.get("KUREDORA_DURABILITY_SEED", time.time_ns()))
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, XDG_DATA_HOME=home)
        checker = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   env=env, text=True)

        def load():
            checker.stdin.write(json.dumps({"cmd": "load_passwords",
                                            "args": {"masterPassword": PASSWORD}}) + "\n")
            checker.stdin.flush()
            return json.loads(checker.stdout.readline())

        checker.stdin.write(save_line(SMALL))
        checker.stdin.flush()
        assert json.loads(checker.stdout.readline()) == {"ok": None}

        # From a file, not a pipe: writing megabytes into a pipe would block until the saver had
        # read nearly all of it, and every kill would land at the same late moment.
        batch = os.path.join(home, "saves.jsonl")
        with open(batch, "w") as f:
            f.write("".join(save_line(LARGE if i % 2 == 0 else SMALL) for i in range(8)))
        passed, failed, deadline = 0, 0, time.monotonic() + seconds
        while passed + failed < rounds and time.monotonic() < deadline:
            with open(batch) as requests:
                saver = subprocess.Popen([binary], stdin=requests, stdout=subprocess.DEVNULL, env=env)
                time.sleep(random.uniform(0, 0.25))
                saver.send_signal(signal.SIGKILL)
                saver.wait()

            reply = load()
            if reply.get("ok") in (SMALL, LARGE):
                passed += 1
            else:
                failed += 1
                print(f"round {passed + failed}: vault did not open whole: {str(reply)[:200]}")

        checker.stdin.close()
        checker.wait()
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and passed >= min(rounds, 100) else 1


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 300,
                  float(sys.argv[3]) if len(sys.argv) > 3 else 240))
