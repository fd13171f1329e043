#!/usr/bin/python3
"""The whole program in a real window, driven like a user would.

Runs kuredora under Xvfb through WebKitWebDriver (every WebDriver call has a timeout), answers
the native exit dialog with xdotool and reads the clipboard with xclip. A clipboard manager
(CopyQ, told to ignore data marked with x-kde-passwordManagerHint, as newer versions and KDE's
Klipper do by themselves) records the clipboard's history meanwhile, and the page's notice that
names it is read once. A screenshot of the window goes to ARTIFACTS/window.png.

    window_e2e.py KUREDORA_BINARY ARTIFACTS_FOLDER
"""
import base64
import fcntl
import json
import os
import subprocess
import sys
import time

# No bytecode left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Checks, Failure, Run, WebDriver, button, free_port, report, script_main,  # noqa: E402
                     set_up_vault, unlock, wait_for, x)

# Other scripts take the WebDriver client and helpers from here.
__all__ = ["Failure", "WebDriver", "button", "free_port", "wait_for", "x"]

MASTER = "correct horse 🐎"
# What the typed master password becomes: WebKitWebDriver types no character outside the Basic
# Multilingual Plane, so the 🐎 never reaches the field and the vault is sealed with the rest. A
# save sent past the page must carry the vault's real password, or the back end refuses it.
TYPED_MASTER = "".join(c for c in MASTER if ord(c) <= 0xFFFF)
SETTINGS = '{"clearClipboardSeconds":600}'
LOCKED = "ロック中は保管庫を変更できません。ロックを解除してからもう一度お試しください"
BUSY = "別のプログラムが保管庫に書き込み中です。しばらく待ってから、もう一度お試しください"
# How late the page and the window may answer while a command waits behind another's lock.
RESPONSIVE_SECONDS = 0.2
ENTRY = {"title": "GitHub テスト", "account": "taro@example.jp", "password": "pa$$ wörd/123",
         "url": "https://www.example.co.jp/login?a=1&b=2"}


def put_on_clipboard(display, text):
    """Another program's copy (xclip stays in the background until the clipboard is taken)."""
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], env=dict(os.environ, DISPLAY=display), input=text,
                   text=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=15)


def window_id(display, name):
    found = x(["xdotool", "search", "--name", name], display).stdout.split()
    return found[0] if found else None


class ClipboardManager:
    """CopyQ on the virtual display, with its own configuration in a temporary folder."""

    def __init__(self, display, folder):
        self.session = f"kuredora{os.getpid()}"
        self.env = dict(os.environ, DISPLAY=display, HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"),
                        XDG_DATA_HOME=os.path.join(folder, "data"), XDG_CACHE_HOME=os.path.join(folder, "cache"))
        self.process = subprocess.Popen(["copyq", "-s", self.session, "--start-server"], env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def eval(self, script):
        return subprocess.run(["copyq", "-s", self.session, "eval", script], env=self.env, capture_output=True,
                              text=True, timeout=15)

    def start(self):
        wait_for("CopyQ", lambda: self.eval("1").returncode == 0, timeout=30)
        # Debian 12's CopyQ 6.4 records marked data unless told otherwise. Its plugins (Debian's
        # copyq-plugins) bring commands of their own, so ours is looked for by name.
        configured = self.eval('setCommands([{name: "Ignore password manager copies", automatic: true, '
                               'input: "x-kde-passwordManagerHint", remove: true}]); '
                               'var ours = 0, all = commands(); for (var i = 0; i < all.length; ++i) '
                               '{ if (all[i].name == "Ignore password manager copies") ++ours; } ours')
        if configured.stdout.strip() != "1":
            raise Failure(f"CopyQ did not take the command: {configured.stdout} {configured.stderr}")

    def history(self):
        listed = self.eval("var items = []; for (var i = 0; i < size(); ++i) items.push(str(read(i))); "
                           "JSON.stringify(items)")
        return json.loads(listed.stdout) if listed.returncode == 0 else []

    def stop(self):
        subprocess.run(["copyq", "-s", self.session, "exit"], env=self.env, capture_output=True, timeout=15)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=10)


def settle(driver, call):
    """Runs a call that returns a promise in the page; how it settled, as invoke reports it."""
    return driver.s("POST", "/execute/async", {"script": f"""
        const done = arguments[arguments.length - 1];
        Promise.resolve().then(() => {call}).then((value) => done({{ok: value}}),
            (error) => done({{err: error instanceof Error ? error.message : String(error)}}));
    """, "args": []})


def malformed_strings(driver, check):
    """Strings the engine cannot carry whole into UTF-8 (a lone surrogate, which the conversion
    stops at, and NUL, where a C string ends) are refused, through the page's bridge and past it."""
    name_refused = {"err": "malformed call: the command name is not well-formed text"}
    args_refused = {"err": "malformed call: the arguments are not well-formed text"}
    post = "window.webkit.messageHandlers.kuredora.postMessage"
    cases = [
        (r"window.__KUREDORA_HOST__.invoke('load_settings\ud800', '{}')", name_refused),
        (r"window.__KUREDORA_HOST__.invoke('load_settings\udc00x', '{}')", name_refused),
        (post + r"({cmd: 'load_settings\ud800', args: '{}'})", name_refused),
        (post + r"({cmd: 'load_settings\u0000', args: '{}'})", name_refused),
        (post + r"({cmd: 'save_settings', args: '{\"settingsJson\":\"{}\"}\u0000'})", args_refused),
        (r"window.__KUREDORA_HOST__.invoke('save_settings', '{\"settingsJson\":\"\ud800\"}')", args_refused),
    ]
    for call, expected in cases:
        answer = settle(driver, call)
        check(f"malformed string refused: {call}", answer == expected, answer)
    # A well-formed character beyond the BMP passes (two UTF-16 units, four UTF-8 bytes).
    answer = settle(driver, r"window.__KUREDORA_HOST__.invoke('no_such_\ud83d\udc0e', '{}')")
    check("a well-formed name reaches the dispatcher", answer == {"err": "Command no_such_🐎 not found"}, answer)


def page_policy(driver, check):
    """The page runs no script but its own files: an inline script does not run, eval throws,
    and the scheme sends the policy with its responses too."""
    ran = settle(driver, """new Promise((resolve) => {
        const script = document.createElement('script');
        script.textContent = 'window.__inlineRan = true';
        document.head.append(script);
        setTimeout(() => resolve(window.__inlineRan === true), 100);
    })""")
    check("an inline script is not run", ran == {"ok": False}, ran)
    evaluated = settle(driver, "eval('1 + 1')")
    check("eval is refused", "err" in evaluated, evaluated)
    header = settle(driver, "fetch(document.querySelector('script[src]').src)"
                            ".then((r) => r.headers.get('content-security-policy'))")
    check("the scheme sends the policy", "script-src 'self';" in str(header.get("ok"))
          and "frame-ancestors 'none'" in str(header.get("ok")), header)
    meta = settle(driver, "document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]')?.content")
    check("the document carries the policy", "script-src 'self';" in str(meta.get("ok")), meta)


def responsive_while_busy(driver, check, data_folder):
    """Another program holds the data folder's write lock: a save from the page waits for it
    while the window goes on answering, then answers that the vault is busy; once the lock is
    let go, saving works."""
    probe = """
        const done = arguments[arguments.length - 1];
        const asked = performance.now();
        requestAnimationFrame(() => setTimeout(() => done([performance.now() - asked, window.__busySave]), 0));
    """
    with open(os.path.join(data_folder, "write.lock"), "a+") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        driver.script("""
            window.__busySave = null;
            window.__KUREDORA_HOST__.invoke('save_settings', arguments[0]).then(
              (value) => { window.__busySave = {ok: value}; },
              (error) => { window.__busySave = {err: error}; });
        """, json.dumps({"settingsJson": SETTINGS}))
        sent = time.monotonic()
        round_trips, pending = [], []
        while time.monotonic() - sent < 3:
            asked = time.monotonic()
            _, outcome = driver.s("POST", "/execute/async", {"script": probe, "args": []})
            round_trips.append(round(time.monotonic() - asked, 3))
            pending.append(outcome is None)
            time.sleep(0.1)
        check("the save waits for the other program's lock", all(pending), pending)
        check("the window answers while a save waits", max(round_trips) < RESPONSIVE_SECONDS, round_trips)
        outcome = wait_for("the busy answer", lambda: driver.script("return window.__busySave"), timeout=20)
        answered_after = time.monotonic() - sent
        check("the save answers that the vault is busy", outcome == {"err": BUSY}, outcome)
    saved = driver.invoke("save_settings", {"settingsJson": SETTINGS})
    check("saving works once the lock is let go", saved == {"ok": None}, saved)
    print(f"save behind another program's lock: {len(round_trips)} WebDriver round trips through a frame and a "
          f"timer while it waited, longest {max(round_trips) * 1000:.0f} ms; busy answer after {answered_after:.1f} s",
          flush=True)


def calls_in_parts(driver, check):
    """Argument texts and answers longer than one message cross in parts and arrive whole, with
    characters of every width and escapes wherever a part ends: settings given as pieces, read
    back as a text, and entries saved and loaded as JSON."""
    answer = driver.s("POST", "/execute/async", {"script": r"""
        const [master, done] = arguments;
        const host = window.__KUREDORA_HOST__;
        const unit = '名前,"引用"\\ 🐎\r\n\t\u0001 Ｕ+ｶﾅ/';
        (async () => {
          const before = await host.invoke('load_settings', '{}');
          const settingsJson = JSON.stringify({ note: unit.repeat(40000) });
          await host.invoke('save_settings', ['{"settingsJson":', JSON.stringify(settingsJson), '}']);
          const back = await host.invoke('load_settings', '{}');
          await host.invoke('save_settings', JSON.stringify({ settingsJson: before }));
          const items = Array.from({ length: 3000 }, (_, i) =>
            ({ id: String(i), title: unit + i, account: 'a' + i, password: 'p' + i }));
          await host.invoke('save_passwords', JSON.stringify({ masterPassword: master, items }));
          const loaded = await host.invoke('load_passwords', JSON.stringify({ masterPassword: master }));
          return { settings: back === settingsJson, length: back.length,
                   entries: JSON.stringify(loaded) === JSON.stringify(items) };
        })().then(done, (error) => done({ err: String(error) }));
    """, "args": [TYPED_MASTER]}, timeout=120)
    check("long calls and answers cross in parts, whole",
          answer.get("settings") is True and answer.get("entries") is True, answer)
    print(f"calls in parts: settings of {answer.get('length')} characters and 3,000 entries back whole", flush=True)


def stand_in_browser(folder, record):
    """The desktop's browser for http and https in this run's private folders: a script that
    writes down the address it was given."""
    script = os.path.join(os.path.dirname(record), "browser.sh")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
    os.chmod(script, 0o755)
    applications = os.path.join(folder, "data", "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "kuredora-test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    with open(os.path.join(folder, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=kuredora-test-browser.desktop\n"
                "x-scheme-handler/https=kuredora-test-browser.desktop\n")


def opens_only_web_addresses(driver, check, record):
    """An entry's address reaches the desktop's browser (once from the card, once asked for
    here); nothing else is ever opened."""
    address = ENTRY["url"]
    answer = driver.invoke("plugin:opener|open_url", {"url": address})
    check("an https address is opened", answer == {"ok": None}, answer)
    wait_for("the stand-in browser", lambda: open(record).read().count(address) == 2)
    for other in ("javascript:alert(1)", "file:///etc/passwd", "data:text/html,<b>x</b>", "example.jp"):
        answer = driver.invoke("plugin:opener|open_url", {"url": other})
        check(f"not opened: {other}", "expected an http or https address" in str(answer.get("err")), answer)
    time.sleep(0.5)
    with open(record) as f:
        check("only the web address reached the browser", f.read().splitlines() == [address, address])


def opened_record(run):
    """What the stand-in browser writes down, one address a line."""
    return os.path.join(run.work, "opened.txt")


def scenario(run, driver, manager, check, data_folder):
    display, artifacts, opened = run.display, run.artifacts, opened_record(run)
    driver.wait_text("マスターパスワードの設定", timeout=30)
    main = window_id(display, "^クレドラ$")
    check("window title", main is not None, "no window titled クレドラ")
    geometry = x(["xdotool", "getwindowgeometry", main], display).stdout
    check("window size", "800x600" in geometry, geometry)
    # The set-up screen lists the backups: none of the planted files is one, and none stops it.
    listed = driver.invoke("list_backups", {})
    check("hostile backup names are not listed", listed == {"ok": []}, listed)
    # Locked, the page cannot change the vault: the shell answers before the core sees the call.
    for name, args in (("restore_backup", {"masterPassword": MASTER, "name": "vault_20200101_000002.bak"}),
                       ("save_passwords", {"masterPassword": MASTER, "items": []})):
        refused = driver.invoke(name, args)
        check(f"{name} refused while locked", refused == {"err": LOCKED}, refused)
    check("nothing was written while locked", not os.path.exists(os.path.join(data_folder, "vault.enc")))

    # First start: the vault is created.
    set_up_vault(driver, MASTER)
    check("unlocked", "解除中" in driver.page_text())
    refused = driver.invoke("restore_backup", {"masterPassword": MASTER, "name": "vault_20200101_000002.bak"})
    check("a FIFO is not restored", "not a regular file" in str(refused.get("err")), refused)
    page_policy(driver, check)

    # Add an entry through the editor.
    driver.click("//*[normalize-space(.)='パスワード追加']")
    driver.wait_text("新しいパスワードを追加")
    driver.type("//input[@placeholder='例: GitHub / LINE / Google']", ENTRY["title"])
    driver.type("//input[@placeholder='アカウントを入力']", ENTRY["account"])
    driver.type("//input[@placeholder='パスワードを入力']", ENTRY["password"])
    driver.type("//label[normalize-space(.)='URL：']/following::input[1]", ENTRY["url"])
    driver.click(button("保存する"))
    wait_for("editor to close", lambda: "新しいパスワードを追加" not in driver.page_text())

    # Lock, then unlock with the master password.
    driver.click(button("解除中"))
    driver.wait_text("未ログイン")
    unlock(driver, MASTER)
    driver.wait_text("機能メニュー")

    # A copy that is no secret (the about dialog's) reaches the clipboard manager's history.
    driver.click(button("このソフトについて"))
    driver.click(button("バージョン情報をすべてコピー"))
    driver.wait_text("詳細情報をコピーしました")
    driver.click(button("確認"))
    wait_for("the about text in CopyQ", lambda: any("v1.0.0" in item for item in manager.history()), timeout=10)

    # Copy the password from the list and read the system clipboard back.
    driver.click("//*[normalize-space(.)='すべてのパスワード']")
    driver.wait_text(ENTRY["title"])
    # The card's 開く hands the address to the desktop's browser.
    driver.click(button("開く"))
    wait_for("the stand-in browser", lambda: os.path.exists(opened) and ENTRY["url"] in open(opened).read())
    driver.click("(//*[normalize-space(.)='パスワード']/ancestor::*[.//button][1]//button[normalize-space(.)='コピー'])[1]")
    driver.wait_text("コピー済み")
    clipboard = wait_for("clipboard", lambda: x(["xclip", "-selection", "clipboard", "-o"], display).stdout)
    check("clipboard holds the password", clipboard == ENTRY["password"], repr(clipboard))
    targets = x(["xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"], display).stdout.split()
    hint = x(["xclip", "-selection", "clipboard", "-t", "x-kde-passwordManagerHint", "-o"], display).stdout
    check("the copy offers plain text and the password-manager hint",
          all(t in targets for t in ("UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING",
                                     "x-kde-passwordManagerHint")) and hint == "secret", f"{targets} {hint!r}")
    # CopyQ handles the clipboard in order: once a later plain copy is in its history, the
    # password had its turn.
    put_on_clipboard(display, "a later plain copy")
    wait_for("the later copy in CopyQ", lambda: "a later plain copy" in manager.history(), timeout=10)
    history = manager.history()
    check("the password stays out of the clipboard manager's history",
          not any(ENTRY["password"] in item for item in history), history)
    print("clipboard: targets", " ".join(targets), f"hint {hint!r}; CopyQ history {history}", flush=True)
    # CopyQ runs: the run's first copy names it once, with how to keep passwords out of it, and
    # the notice read is remembered beside the settings the file held.
    driver.wait_text("クリップボードの履歴について")
    notice = driver.page_text()
    check("the running clipboard manager is named", "「CopyQ」" in notice and "x-kde-passwordManagerHint" in notice,
          notice[-400:])
    driver.click(button("OK"))

    def remembered():
        with open(os.path.join(data_folder, "settings.json")) as f:
            return json.load(f).get("clipboardManagerNoticeSeen") is True
    wait_for("the notice remembered in settings.json", remembered, timeout=10)
    with open(os.path.join(data_folder, "settings.json")) as f:
        kept = json.load(f).get("clearClipboardSeconds")
    check("the settings kept beside it", kept == 600, kept)

    # The password again, and a program that takes the text over while the program runs (as
    # clipboard managers that keep the clipboard filled do), so that the text would outlive us.
    driver.click("(//*[normalize-space(.)='パスワード']/ancestor::*[.//button][1]//button[normalize-space(.)='コピー'])[1]")
    wait_for("clipboard", lambda: x(["xclip", "-selection", "clipboard", "-o"], display).stdout == ENTRY["password"])
    put_on_clipboard(display, ENTRY["password"])

    # The bridge refuses what the page may not do.
    refused = driver.invoke("plugin:window|set_size", {"width": 10, "height": 10})
    check("refused service", refused == {"err": 'plugin:window|set_size not allowed on window "main"'}, refused)
    unknown = driver.invoke("no_such_command", {})
    check("unknown command", unknown == {"err": "Command no_such_command not found"}, unknown)
    for malformed in ("load_settings", {"cmd": "load_settings", "args": {}}, {"cmd": "load_settings"}):
        answer = driver.s("POST", "/execute/async", {"script": """
            const done = arguments[arguments.length - 1];
            window.webkit.messageHandlers.kuredora.postMessage(arguments[0])
              .then((value) => done({ok: value}), (error) => done({err: String(error.message)}));
        """, "args": [malformed]})
        check("malformed message refused", str(answer.get("err", "")).startswith("malformed call"), answer)
    malformed_strings(driver, check)
    opens_only_web_addresses(driver, check, opened)
    check("window unchanged", "800x600" in x(["xdotool", "getwindowgeometry", main], display).stdout)
    responsive_while_busy(driver, check, data_folder)
    # Last: it replaces the vault's entries behind the page's back.
    calls_in_parts(driver, check)

    shot = driver.s("GET", "/screenshot")
    with open(os.path.join(artifacts, "window-page.png"), "wb") as f:
        f.write(base64.b64decode(shot))
    x(["import", "-window", "root", os.path.join(artifacts, "window.png")], display)

    # Exit, answered No: nothing changes.
    driver.click(button("終了"))
    dialog = wait_for("exit dialog", lambda: window_id(display, "^終了確認$"))
    x(["import", "-window", "root", os.path.join(artifacts, "exit-dialog.png")], display)
    # No window manager runs under Xvfb: focus the dialog directly, then press its keys.
    x(["xdotool", "windowfocus", "--sync", dialog, "key", "Escape"], display)
    wait_for("dialog to close", lambda: window_id(display, "^終了確認$") is None)
    time.sleep(0.5)
    check("No keeps the program", run.wrapper.status() is None and "解除中" in driver.page_text())

    # Exit, answered Yes: the process ends with status 0.
    driver.click(button("終了"))
    dialog = wait_for("exit dialog", lambda: window_id(display, "^終了確認$"))
    x(["xdotool", "windowfocus", "--sync", dialog, "key", "Return"], display)
    status = wait_for("the program to end", run.wrapper.status)
    check("exit status 0", status == "0", status)
    # The clearing was still pending (600 s): the program cleared the clipboard on its way out.
    left = x(["xclip", "-selection", "clipboard", "-o"], display)
    check("the clipboard no longer holds the password after exit",
          left.returncode != 0 or left.stdout != ENTRY["password"], repr(left.stdout))
    print(f"after exit: xclip -o status {left.returncode}, text {left.stdout!r}", flush=True)


def main(binary, artifacts):
    passed, failures = Checks(), []
    with Run(binary, artifacts, "kuredora-window-") as run:
        folder = run.folder("window")
        # A clearing that is still pending when the program exits (the default 30 s could run
        # out during the test and hide whether the exit clears).
        data_folder = os.path.join(folder, "data", "jp.kozokura.kuredora")
        os.makedirs(data_folder)
        with open(os.path.join(data_folder, "settings.json"), "w") as f:
            f.write(SETTINGS)
        # What a shared backup folder may hold beside real backups, there before any vault is:
        # a copy named in code page 932, a FIFO and a link under backup names.
        backups = os.path.join(data_folder, "backups")
        os.makedirs(backups)
        with open(os.path.join(os.fsencode(backups), b"vault_\x83\x52\x83\x73\x81\x5b.bak"), "wb") as f:
            f.write(b"\0" * 64)
        os.mkfifo(os.path.join(backups, "vault_20200101_000002.bak"))
        os.symlink("/etc/hostname", os.path.join(backups, "vault_20200101_000001.bak"))
        stand_in_browser(folder, opened_record(run))
        manager = None
        try:
            run.start_display()
            manager = ClipboardManager(run.display, os.path.join(run.work, "copyq"))
            manager.start()
            # The wrapper records the exit status, which the scenario checks.
            driver = run.start_driven(run.env(folder), keep_status=True)
            scenario(run, driver, manager, passed, data_folder)
        except Failure as failure:
            failures.append(str(failure))
            run.failure_picture("window-failure.png")
        finally:
            if manager is not None:
                manager.stop()
    return report(passed, failures)


if __name__ == "__main__":
    script_main(main, __doc__)
