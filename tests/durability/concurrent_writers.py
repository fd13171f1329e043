#!/usr/bin/python3
"""Several processes on one data folder, as when a window and kuredora-invoke run side by side.

1. Writers saving at once, with a reader and a settings writer alongside: every save answers
   null, every load answers one of the lists that was saved, whole; at the end the vault holds
   one writer's whole list and no temporary file is left anywhere.
2. A command that runs out of memory answers with its message and the process goes on.

    concurrent_writers.py KUREDORA_INVOKE [WRITERS] [SAVES_PER_WRITER]
"""
import json
import os
import resource
import subprocess
import sys
import tempfile
import threading
import time

PASSWORD = "concurrency test"
TIME_LIMIT = 120  # seconds for the whole run; it takes a fraction of that


def entries(writer, variant):
    count = 1 + writer * 40 + variant * 300  # different sizes make the writes overlap unevenly
    return [{"id": f"{writer}-{i}", "title": f"writer {writer} 日本語 {variant}",
             "account": f"user{i}@example.jp", "password": f"pw-{writer}-{variant}-{i}"}
            for i in range(count)]


def request(cmd, **args):
    return json.dumps({"cmd": cmd, "args": args}, ensure_ascii=False) + "\n"


def save(items):
    return request("save_passwords", masterPassword=PASSWORD, items=items, maxBackups=3)


def run_batch(binary, env, lines, answers, index):
    """Runs one kuredora-invoke over a batch of request lines; keeps its answer lines."""
    result = subprocess.run([binary], input="".join(lines), capture_output=True, text=True,
                            env=env, timeout=TIME_LIMIT)
    answers[index] = [json.loads(line) for line in result.stdout.splitlines()]


def concurrent_writers(binary, writers, saves):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, XDG_DATA_HOME=home)
        known = {json.dumps(entries(0, 0))}
        first = subprocess.run([binary], input=save(entries(0, 0)), capture_output=True,
                               text=True, env=env, timeout=TIME_LIMIT)
        assert json.loads(first.stdout) == {"ok": None}, first.stdout

        batches = []
        for writer in range(1, writers + 1):
            lists = [entries(writer, i % 2) for i in range(saves)]
            known.update(json.dumps(items) for items in lists)
            batches.append([save(items) for items in lists])
        batches.append([request("save_settings", settingsJson=json.dumps({"autoLockMinutes": i}))
                        for i in range(saves * 2)])

        answers = [None] * len(batches)
        threads = [threading.Thread(target=run_batch, args=(binary, env, lines, answers, i))
                   for i, lines in enumerate(batches)]
        started = time.monotonic()
        for thread in threads:
            thread.start()

        # The reader: loads while the writers run.
        loads, bad_loads = 0, []
        reader = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  env=env, text=True)
        while any(thread.is_alive() for thread in threads):
            reader.stdin.write(request("load_passwords", masterPassword=PASSWORD))
            reader.stdin.write(request("load_settings"))
            reader.stdin.flush()
            loaded = json.loads(reader.stdout.readline())
            settings = json.loads(reader.stdout.readline())
            loads += 1
            if "ok" not in loaded or json.dumps(loaded["ok"]) not in known:
                bad_loads.append(str(loaded)[:200])
            if "ok" not in settings or not settings["ok"].startswith("{"):
                bad_loads.append(str(settings)[:200])
            if time.monotonic() - started > TIME_LIMIT:
                raise SystemExit("FAIL: the writers did not finish in time")
        for thread in threads:
            thread.join()
        reader.stdin.close()
        reader.wait(timeout=10)
        elapsed = time.monotonic() - started

        replies = [reply for batch in answers for reply in batch]
        failed = [reply for reply in replies if reply != {"ok": None}]
        expected = writers * saves + saves * 2
        final = subprocess.run([binary], input=request("load_passwords", masterPassword=PASSWORD),
                               capture_output=True, text=True, env=env, timeout=TIME_LIMIT)
        final_list = json.loads(final.stdout).get("ok")
        leftovers = [os.path.join(folder, name) for folder, _, names in os.walk(home)
                     for name in names if name.endswith(".tmp")]

        print(f"concurrent writers: {writers} writers x {saves} saves + {saves * 2} settings "
              f"saves in {elapsed:.1f} s; {len(replies)}/{expected} answered, {len(failed)} failed; "
              f"{loads} loads alongside, {len(bad_loads)} bad; leftovers {len(leftovers)}")
        ok = True
        if len(replies) != expected or failed:
            print("FAIL: saves that did not answer null:", failed[:5])
            ok = False
        if bad_loads:
            print("FAIL: loads that did not read a whole saved list:", bad_loads[:5])
            ok = False
        if json.dumps(final_list) not in known:
            print("FAIL: the final vault holds no writer's whole list")
            ok = False
        if leftovers:
            print("FAIL: temporary files left:", leftovers)
            ok = False
        return ok


def out_of_memory(binary):
    """A vault far larger than the address space allowed: the load fails with its message."""
    limit = 160 << 20

    def limit_memory():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, XDG_DATA_HOME=home)
        folder = os.path.join(home, "jp.kozokura.kuredora")
        os.makedirs(folder)
        with open(os.path.join(folder, "vault.enc"), "wb") as vault:
            vault.truncate(200 << 20)  # sparse: no disk space used
        lines = request("load_passwords", masterPassword=PASSWORD) + request("load_settings")
        result = subprocess.run([binary], input=lines, capture_output=True, text=True, env=env,
                                preexec_fn=limit_memory, timeout=60)
        replies = [json.loads(line) for line in result.stdout.splitlines()]
        print(f"out of memory: exit status {result.returncode}, replies {replies}")
        return (result.returncode == 0 and len(replies) == 2 and
                replies[0] == {"err": "ファイル読み込みに失敗しました: Cannot allocate memory (os error 12)"}
                and replies[1] == {"ok": "{}"})


def main():
    binary = sys.argv[1]
    writers = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    saves = int(sys.argv[3]) if len(sys.argv) > 3 else 12
    results = [concurrent_writers(binary, writers, saves), out_of_memory(binary)]
    if not all(results):
        sys.exit(1)
    print("concurrent writers and memory limit: passed")


if __name__ == "__main__":
    main()
