#!/usr/bin/python3
"""Closing the window right after 保存する keeps the change, on a vault large enough that the page
takes a while to build and write the entry list.

A vault of 30,000 entries is made with kuredora-invoke; the program is driven through
WebKitWebDriver: unlocked, an entry added through the editor, 保存する clicked, and at once the
window closed, either as a window manager's close button does (WM_DELETE_WINDOW) or by the page's
own exit (plugin:process|exit, what 終了 calls once confirmed). The program must end with status 0
and the vault, loaded again with kuredora-invoke, must hold the new entry.

    closing_window.py KUREDORA_BINARY ARTIFACTS_FOLDER
"""
import json
import os
import sys
import time

# No bytecode left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, Run, button, invoke_back_end, report, script_main, unlock, wait_for  # noqa: E402
from process_e2e import send_close  # noqa: E402

MASTER = "horse battery staple"
ENTRIES = 30_000
NEW_TITLE = "閉じる直前に保存"


def vault_entries(count):
    return [{"id": str(n), "title": f"サービス {n}", "account": f"user{n}@example.jp", "password": f"pw-{n:06d}"}
            for n in range(count)]


def close_by_window_manager(run, window):
    send_close(run.display, window)


def close_by_page_exit(run, _window):
    # Sent and left: the call never answers, the process ends.
    run.driver.script("window.__KUREDORA_HOST__.invoke('plugin:process|exit', '{\"code\":0}'); return null")


def close_right_after_save(run, name, close):
    folder = run.folder(name)
    env = run.env(folder)
    invoke_back_end(run.binary, env, [
        {"cmd": "save_passwords", "args": {"masterPassword": MASTER, "items": vault_entries(ENTRIES)}}])
    with open(os.path.join(run.artifacts, "closing.log"), "w") as log:
        driver = run.start_driven(env, keep_status=True, log=log)
    # The status file is the wrapper's, in the run's folder: the one of an earlier start goes.
    if os.path.exists(run.wrapper.status_file):
        os.remove(run.wrapper.status_file)
    unlock(driver, MASTER)
    window = run.window("^クレドラ$")
    driver.click("//*[normalize-space(.)='パスワード追加']")
    driver.wait_text("新しいパスワードを追加")
    driver.type("//input[@placeholder='例: GitHub / LINE / Google']", NEW_TITLE)
    driver.type("//input[@placeholder='アカウントを入力']", "closing@example.jp")
    driver.type("//input[@placeholder='パスワードを入力']", "closing-pw")
    driver.click(button("保存する"))
    close(run, window)
    closed_at = time.monotonic()
    status = wait_for("the program to end", run.wrapper.status, timeout=120)
    waited = time.monotonic() - closed_at
    run.end_driven()  # the session ended with the program
    if status != "0":
        raise Failure(f"the program ended with status {status}")
    answer = invoke_back_end(run.binary, env, [{"cmd": "load_passwords", "args": {"masterPassword": MASTER}}])
    loaded = json.loads(answer[0])["ok"]
    titles = [entry["title"] for entry in loaded]
    if NEW_TITLE not in titles:
        raise Failure(f"closed right after 保存する: the new entry is not in the vault ({len(loaded)} entries)")
    if len(loaded) != ENTRIES + 1:
        raise Failure(f"the vault holds {len(loaded)} entries, {ENTRIES + 1} expected")
    return f"{name}: closed right after 保存する on {ENTRIES:,} entries, the entry is in the vault; the program " \
           f"ended {waited:.2f} s after the close"


def main(binary, artifacts):
    passed, failures = [], []
    with Run(binary, artifacts, "kuredora-closing-") as run:
        try:
            run.start_display()
        except Failure as failure:
            return report(passed, [str(failure)])
        for name, close in (("window manager's close", close_by_window_manager), ("page's exit", close_by_page_exit)):
            try:
                print("ok:", close_right_after_save(run, name.replace("'s ", "-").replace(" ", "-"), close),
                      flush=True)
                passed.append(name)
            except Failure as failure:
                failures.append(f"{name}: {failure}")
                run.failure_picture("closing-failure.png")
            finally:
                run.end_driven()
    return report(passed, failures)


if __name__ == "__main__":
    script_main(main, __doc__)
