#!/usr/bin/python3
"""The program with the desktop around it: the native file choosers and the desktop's lock.

Runs kuredora under Xvfb through WebKitWebDriver (every call has a timeout) with a private
session bus (dbus-run-session) and, as its system bus, a private bus on which a stand-in for
logind (logind_standin.py) owns org.freedesktop.login1. The file choosers, which WebDriver
cannot see, are answered with xdotool: the path typed, as a user may.

- without any bus the program runs and says nothing about buses;
- import: "インポート..." opens the chooser (cancelled: nothing happens), a CSV file chosen by
  its path is offered as "2件を追加" and its entries are then listed;
- export: the save chooser takes a typed path; the file is there with mode 0600 and holds the
  entries; choosing it again asks before replacing it (Escape keeps it, Return replaces it);
- each of the desktop's signs (the screen saver coming on, freedesktop's and GNOME's; logind's
  PrepareForSleep(true) and Lock on this session) locks the unlocked session within 3 s (the
  times are printed); their opposites, another session's Lock and logind's signals sent by
  someone other than logind do not;
- with "画面ロック・スリープ時に自動ロック" turned off on the settings screen none of them locks;
- the web process killed while a chooser is open: the chooser closes, the program goes on.

Pictures of the choosers go to ARTIFACTS/desktop-*.png.

    desktop_window.py KUREDORA_BINARY ARTIFACTS_FOLDER
"""
import json
import os
import signal
import stat
import subprocess
import sys
import threading
import time

# No bytecode left in the source tree.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import (Checks, Failure, Run, button, children, end_process, invoke_back_end, report,  # noqa: E402
                     script_main, unlock, wait_for, web_process, x)

# Basic Multilingual Plane only: WebKitWebDriver drops characters beyond it when typing.
MASTER = "desktop 鍵 window"
ENTRY = {"id": "1", "title": "GitHub テスト", "account": "taro@example.jp", "password": "pa$$ wörd/123"}
# As Chrome exports; ASCII, since xdotool types the path and WebDriver never sees the file.
IMPORT_CSV = ("name,url,username,password,note\r\n"
              "Example Mail,https://mail.example.com/,hanako@example.jp,Mail-Pass-1,\r\n"
              "Example Shop,https://shop.example.com/,taro,Shop-Pass-2,first order\r\n")
IMPORTED_TITLES = ("Example Mail", "Example Shop")
OPEN_TITLE = "インポートする CSV ファイルを選択"
SAVE_TITLE = "エクスポート先を選択"
LOCKED_TEXT = "未ログイン"
# A bound on the behaviour, not a speed figure: the lock is seen in well under a second.
LOCK_WITHIN = 3.0
# How long a sign that must not lock is given to do so anyway.
QUIET_FOR = 2.5


class Buses:
    """A private session bus and a private bus standing in for the system bus, with logind."""

    def __init__(self, work):
        self.processes = []
        session = self.spawn(["dbus-run-session", "--", "sh", "-c",
                              'echo "$DBUS_SESSION_BUS_ADDRESS"; exec sleep 3600'],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.session = session.stdout.readline().strip()
        system = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, cwd=work)
        self.system = system.stdout.readline().strip()
        if not self.session or not self.system:
            raise Failure("the private buses did not start")
        self.logind = self.spawn(["/usr/bin/python3", os.path.join(HERE, "logind_standin.py"), self.system],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.said = []
        threading.Thread(target=self._listen, daemon=True).start()
        wait_for("the logind stand-in", lambda: "ready" in self.said, timeout=15)

    def spawn(self, command, **kwargs):
        process = subprocess.Popen(command, **kwargs)
        self.processes.append(process)
        return process

    def _listen(self):
        for line in self.logind.stdout:
            self.said.append(line.strip())

    def logind_sends(self, command):
        count = self.said.count(f"sent {command}")
        self.logind.stdin.write(command + "\n")
        self.logind.stdin.flush()
        wait_for(f"logind to send {command}", lambda: self.said.count(f"sent {command}") > count, timeout=10,
                 interval=0.01)

    def emit(self, bus, path, signal_name, *arguments):
        """A signal from a process that owns no name, as any program on that bus could send."""
        # --session and --system, not --address: with an address gdbus never says Hello to the
        # bus, which then passes its signal to no one.
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.session, DBUS_SYSTEM_BUS_ADDRESS=self.system)
        sent = subprocess.run(["gdbus", "emit", f"--{bus}", "--object-path", path, "--signal", signal_name,
                               *arguments], capture_output=True, text=True, timeout=15, env=env)
        if sent.returncode != 0:
            raise Failure(f"gdbus emit {signal_name}: {sent.stderr}")

    def end(self):
        if self.logind.poll() is None:
            self.logind.stdin.close()
        for process in reversed(self.processes):
            # dbus-run-session ends its bus when its child ends.
            for child in children(process.pid):
                try:
                    os.kill(child, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            end_process(process)


# The screen savers whose ActiveChanged the program listens to: object path and interface.
SCREEN_SAVERS = {"freedesktop": ("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"),
                 "GNOME": ("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver")}


def screen_saver(buses, which, active):
    path, interface = SCREEN_SAVERS[which]
    return (f"screen saver {'on' if active else 'off'} ({which})",
            lambda: buses.emit("session", path, f"{interface}.ActiveChanged", "true" if active else "false"))


# The desktop's signs: (what, how to send it). Those that must lock, and those that must not.
def locking_signs(buses):
    return [screen_saver(buses, which, active=True) for which in SCREEN_SAVERS] + [
        ("logind: going to sleep", lambda: buses.logind_sends("sleep")),
        ("logind: this session locked", lambda: buses.logind_sends("lock")),
    ]


def quiet_signs(buses):
    return [screen_saver(buses, which, active=False) for which in SCREEN_SAVERS] + [
        ("logind: waking up", lambda: buses.logind_sends("wake")),
        ("logind: another session locked", lambda: buses.logind_sends("lock-other")),
        ("PrepareForSleep(true) not from logind",
         lambda: buses.emit("system", "/org/freedesktop/login1", "org.freedesktop.login1.Manager.PrepareForSleep",
                            "true")),
        ("Lock on this session not from logind",
         lambda: buses.emit("system", "/org/freedesktop/login1/session/_32", "org.freedesktop.login1.Session.Lock")),
    ]


class Desktop(Run):
    """The display and what runs on it for one test run, and the native windows on it."""

    def env(self, folder, **extra):
        # No system bus either, unless a test gives buses, and GTK's chooser keeps its
        # preferences in memory.
        return super().env(folder, **{"DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={folder}/no-system-bus",
                                      "GSETTINGS_BACKEND": "memory", **extra})

    def all_windows(self):
        return set(x(["xdotool", "search", "--onlyvisible", "--name", ""], self.display).stdout.split())

    def keys(self, window, *keys):
        # No window manager runs under Xvfb: the window is focused directly.
        x(["xdotool", "windowfocus", "--sync", window, "key", "--delay", "50", *keys], self.display)

    def type(self, window, text):
        x(["xdotool", "windowfocus", "--sync", window, "type", "--delay", "20", text], self.display)

    def answer_chooser(self, chooser, path, select):
        """Types a path into a file chooser and accepts it; returns the window that came up over
        the chooser (a question), or None when the chooser closed. GTK completes a typed path as
        it comes, and a Return that arrives meanwhile goes to the completion: Return is pressed
        again while nothing has happened."""
        before = self.all_windows()
        self.keys(chooser, select)
        self.type(chooser, path)
        for _ in range(4):
            time.sleep(0.5)
            self.keys(chooser, "Return")
            try:
                return wait_for(f"the chooser to take {path}", lambda: (
                    "closed" if chooser not in self.all_windows() else next(iter(self.all_windows() - before), None)),
                    timeout=2)
            except Failure:
                continue
        raise Failure(f"the chooser did not take {path}")


def make_vault(binary, env):
    invoke_back_end(binary, env, [{"cmd": "save_passwords", "args": {"masterPassword": MASTER, "items": [ENTRY]}}])


def without_buses(desktop):
    """The program without a session or system bus: it runs, and says nothing about buses."""
    folder = desktop.folder("no-bus")
    env = desktop.env(folder)
    make_vault(desktop.binary, env)
    try:
        program, _ = desktop.start_program(folder, env)
    except Failure as failure:
        raise Failure(f"without buses: {failure}")
    try:
        time.sleep(2)  # both buses have been tried and refused by now
    finally:
        ended = program.poll()
        program.terminate()
        program.wait(timeout=20)
    with open(os.path.join(folder, "program.log")) as log:
        said = [line.rstrip() for line in log]
    if ended is not None:
        raise Failure(f"without buses the program ended with {ended}: {said}")
    noise = [line for line in said if any(word in line.lower() for word in ("bus", "login1", "screensaver", "gdbus"))]
    if noise:
        raise Failure(f"without buses the program said: {noise}")
    return f"without buses: ran, {len(said)} line(s) on stderr, none about buses"


class Session:
    """The page, driven through WebDriver, and the checks made on it."""

    def __init__(self, driver, desktop, folder):
        self.driver = driver
        self.desktop = desktop
        self.folder = folder
        self.check = Checks()
        self.figures = []

    def locked(self):
        return LOCKED_TEXT in self.driver.page_text()

    def unlock(self):
        unlock(self.driver, MASTER)

    def open_settings(self):
        card = "//button[.//*[normalize-space(.)='設定']]"
        # The settings card is on the menu; from a list, back to it first.
        if not self.driver.present(card):
            self.driver.click(button("メインメニューへ戻る"))
        self.driver.click(card)
        self.driver.wait_text("アプリ設定")

    def close_settings(self):
        # The screen's own キャンセル, last on the screen.
        self.driver.click("(//button[normalize-space(.)='キャンセル'])[last()]")
        wait_for("the settings screen to close", lambda: "アプリ設定" not in self.driver.page_text())

    def import_through_the_chooser(self, csv_path):
        self.open_settings()
        # Cancelled: the page goes on as before.
        self.driver.click(button("インポート..."))
        chooser = self.desktop.window(f"^{OPEN_TITLE}$")
        self.desktop.picture("desktop-open-chooser.png")
        self.desktop.keys(chooser, "Escape")
        wait_for("the chooser to close", lambda: not self.desktop.windows(f"^{OPEN_TITLE}$"))
        wait_for("the import button back", lambda: "読み込み中" not in self.driver.page_text())
        text = self.driver.page_text()
        self.check("a cancelled chooser changes nothing", "件を追加" not in text and "読み込めません" not in text, text)

        self.driver.click(button("インポート..."))
        chooser = self.desktop.window(f"^{OPEN_TITLE}$")
        # Ctrl+L opens the chooser's location field.
        self.check("the chosen file is taken", self.desktop.answer_chooser(chooser, csv_path, "ctrl+l") == "closed")
        self.driver.wait_text("2件を追加")
        self.check("the chosen file is offered", "import.csv" in self.driver.page_text())
        self.driver.click(button("2件を追加"))
        self.driver.wait_text("2件を追加しました")

    def export_through_the_chooser(self, path):
        submit = button("保存先を選んでエクスポート")

        def start_export():
            # After a cancelled chooser the form is still open, with the password typed.
            if not self.driver.present(submit):
                self.driver.click(button("エクスポート..."))
                self.driver.type(f"//form[.{submit}]//input[@type='password']", MASTER)
                # The master password holds kanji: the hint that appears under the field moves the
                # button down, under the screen's footer, after WebDriver has found where it was.
                self.driver.wait_text("全角文字が含まれています")
            self.driver.script("document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE,"
                               " null).singleNodeValue.scrollIntoView({block: 'center'});", submit)
            self.driver.click(submit)
            return self.desktop.window(f"^{SAVE_TITLE}$")

        def choose(chooser):
            # The focus is in the name field, which takes a whole path too.
            return self.desktop.answer_chooser(chooser, path, "ctrl+a")

        chooser = start_export()
        self.desktop.picture("desktop-save-chooser.png")
        self.check("a new file is taken without a question", choose(chooser) == "closed")
        self.driver.wait_text("3件をエクスポートしました")
        mode = stat.S_IMODE(os.stat(path).st_mode)
        with open(path, "rb") as f:
            written = f.read()
        self.check("the export is private", mode == 0o600, oct(mode))
        self.check("the export holds every entry", written.startswith(b"\xef\xbb\xbf") and all(
            title.encode() in written for title in IMPORTED_TITLES + (ENTRY["title"],)), written[:200])

        # The same file again: the chooser asks before replacing it.
        os.utime(path, (1_000_000_000, 1_000_000_000))
        for answer, replaced in (("Escape", False), ("Return", True)):
            chooser = start_export()
            question = choose(chooser)
            self.check("an existing file is taken only after a question", question not in (None, "closed"), question)
            if not replaced:
                self.desktop.picture("desktop-replace-question.png")
            self.desktop.keys(question, answer)
            if not replaced:
                # Back in the chooser, which is cancelled in turn.
                wait_for("the question to close", lambda: question not in self.desktop.all_windows())
                self.desktop.keys(chooser, "Escape")
                wait_for("the chooser to close", lambda: not self.desktop.windows(f"^{SAVE_TITLE}$"))
                wait_for("the export form to settle", lambda: "エクスポート中" not in self.driver.page_text())
                self.check("kept: the file is untouched", os.stat(path).st_mtime == 1_000_000_000 and
                           "エクスポートしました" not in self.driver.page_text())
            else:
                self.driver.wait_text("3件をエクスポートしました")
                self.check("replaced: the file is written anew, private",
                           os.stat(path).st_mtime != 1_000_000_000 and stat.S_IMODE(os.stat(path).st_mode) == 0o600)

    def listed(self):
        self.driver.click("//*[normalize-space(.)='すべてのパスワード']")
        for title in IMPORTED_TITLES + (ENTRY["title"],):
            self.driver.wait_text(title)

    def lock_by(self, what, send):
        """Sends one sign to the unlocked page; returns the seconds until it shows locked."""
        self.check(f"{what}: unlocked before", not self.locked())
        send()
        sent = time.monotonic()
        try:
            wait_for(f"the lock after {what}", self.locked, timeout=LOCK_WITHIN, interval=0.02)
        except Failure:
            raise Failure(f"{what}: still unlocked {LOCK_WITHIN} s after the signal")
        took = time.monotonic() - sent
        self.unlock()
        return took

    def stays_unlocked(self, signs, why):
        for _, send in signs:
            send()
        time.sleep(QUIET_FOR)
        self.check(f"{why}: still unlocked", not self.locked(), [what for what, _ in signs])

    def turn_off_desktop_lock(self):
        self.open_settings()
        box = "//label[normalize-space(.)='画面ロック・スリープ時に自動ロック']//input[@type='checkbox']"
        self.driver.click(box)
        self.check("the setting is off on the screen",
                   self.driver.s("GET", f"/element/{self.driver.find(box)}/property/checked") is False)
        self.driver.click(button("設定を保存"))
        settings = os.path.join(self.folder, "data", "jp.kozokura.kuredora", "settings.json")

        def stored():
            try:
                with open(settings) as f:
                    return json.load(f).get("lockOnDesktopLock") is False
            except (OSError, ValueError):
                return False
        wait_for("the setting stored", stored, timeout=10)
        # The file is written before the page hears back and applies the setting.
        self.driver.wait_text("設定を保存しました")


def scenario(session, buses):
    driver, desktop = session.driver, session.desktop
    driver.wait_text(LOCKED_TEXT, timeout=30)
    session.unlock()

    csv_path = os.path.join(desktop.work, "files", "import.csv")
    export_path = os.path.join(desktop.work, "files", "exported.csv")
    session.import_through_the_chooser(csv_path)
    session.export_through_the_chooser(export_path)
    session.close_settings()
    session.listed()
    session.figures.append("import through GTK's chooser (path typed) and export through the save chooser: entries "
                           "listed, file 0600, replacing asked")

    # logind was asked for this session before anything below is sent.
    wait_for("the program to ask logind for its session",
             lambda: any(line.startswith("asked ") for line in buses.said), timeout=10)
    times = [(what, session.lock_by(what, send)) for what, send in locking_signs(buses)]
    session.figures.append("locked after: " + ", ".join(f"{what} {took:.2f} s" for what, took in times))
    session.stays_unlocked(quiet_signs(buses), "signs that are no lock")
    session.figures.append(f"no lock within {QUIET_FOR} s after: " + ", ".join(what for what, _ in quiet_signs(buses)))

    session.turn_off_desktop_lock()
    session.stays_unlocked(locking_signs(buses), "the setting off")
    session.figures.append(f"setting off: no lock within {QUIET_FOR} s after any of the four signs")

    # Last, since WebDriver loses the page with it: the web process dies under an open chooser.
    session.open_settings()
    driver.click(button("インポート..."))
    desktop.window(f"^{OPEN_TITLE}$")
    program = desktop.wrapper.pid()
    victim = web_process(program)
    session.check("a web process under the program", victim is not None)
    os.kill(victim, signal.SIGKILL)
    wait_for("the chooser to close with its page", lambda: not desktop.windows(f"^{OPEN_TITLE}$"), timeout=15)
    wait_for("a new web process", lambda: web_process(program) not in (None, victim), timeout=15)
    session.check("the program goes on", os.path.exists(f"/proc/{program}") and desktop.windows("^クレドラ$"))
    session.figures.append("web process killed under an open chooser: the chooser closed, the program went on")


def main(binary, artifacts):
    passed, failures, figures = [], [], []
    with Desktop(binary, artifacts, "kuredora-desktop-") as desktop:
        buses = None
        try:
            desktop.start_display()
            try:
                figures.append(without_buses(desktop))
                passed.append("without buses")
            except Failure as failure:
                failures.append(str(failure))

            folder = desktop.folder("with-buses")
            os.makedirs(os.path.join(desktop.work, "files"))
            with open(os.path.join(desktop.work, "files", "import.csv"), "w", newline="") as f:
                f.write(IMPORT_CSV)
            buses = Buses(desktop.work)
            env = desktop.env(folder, DBUS_SESSION_BUS_ADDRESS=buses.session, DBUS_SYSTEM_BUS_ADDRESS=buses.system)
            make_vault(desktop.binary, env)
            with open(os.path.join(folder, "webdriver.log"), "w") as log:
                driver = desktop.start_driven(env, log=log)
            session = Session(driver, desktop, folder)
            try:
                scenario(session, buses)
            finally:
                passed += session.check
                figures += session.figures
        except (Failure, subprocess.TimeoutExpired, OSError) as failure:
            failures.append(str(failure))
            desktop.failure_picture("desktop-failure.png")
        finally:
            # The program and WebDriver before the buses they use.
            desktop.end_driven()
            if buses is not None:
                buses.end()
    return report(passed, failures, figures)


if __name__ == "__main__":
    script_main(main, __doc__)
