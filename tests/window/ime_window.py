#!/usr/bin/python3
"""Secrets and a real Japanese input method (IBus with Mozc), in the real window.

A plain text field hands every key to the input method, which in kana mode composes it
(mzpass5 becomes 「ｍｚぱっｓ５」), shows it in its candidate window and learns it in a history on
disk that every program shares. A secret must never go there: this runs the program under Xvfb
with IBus and Mozc, switches Mozc to hiragana in the entry's title (where it composes, which
shows that the input method is alive), then types with xdotool, as a keyboard would, into the
entry's password field, into a secret extra field while shown and while masked, and checks that
not one key event reached the input method (dbus-monitor on IBus's bus sees every
ProcessKeyEvent), that each field holds exactly what was typed, and that the password field,
though a password input, shows its characters as a text field would.

Mozc's server refuses to run as root (it exits, and Mozc then passes every key through, which
would make this test pass for nothing), so the display's clients, the session bus, IBus and the
program run as an ordinary user: the current one, or, under root, kuredora-ime-test, created if
absent. Pictures go to ARTIFACTS/ime-window*.png.

    ime_window.py KUREDORA_BINARY ARTIFACTS_FOLDER
"""
import base64
import os
import pwd
import shutil
import socket
import subprocess
import sys
import time

# No bytecode left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (ELEMENT, Checks, Failure, Run, WebDriver, Wrapper, button, free_port, report,  # noqa: E402
                     script_main, set_up_vault, wait_for)

USER = "kuredora-ime-test"
MASTER = "ime window master"
TYPED = "mzpass5"
PANEL = "/usr/libexec/ibus-ui-gtk3"
MOZC = "/usr/lib/ibus-mozc/ibus-engine-mozc"


def test_user():
    """The user the desktop runs as, and the command prefix that runs a program as that user."""
    if os.geteuid() != 0:
        return pwd.getpwuid(os.geteuid()), []
    try:
        user = pwd.getpwnam(USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", USER],
                       check=True, capture_output=True, timeout=30)
        user = pwd.getpwnam(USER)
    return user, ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--init-groups", "--"]


class Desktop:
    """A session bus, IBus with Mozc as its engine and a monitor of IBus's own bus, all as the
    test user, on the run's display."""

    def __init__(self, run, user, as_user):
        self.run = run
        self.as_user = as_user
        # The work folder is root's: the user may pass through it to its own folder and the
        # wrapper script, and read nothing else there.
        os.chmod(run.work, 0o711)
        self.folder = run.folder("ime", owner=user)
        self.monitor_log = os.path.join(self.folder, "ibus-bus.log")
        bus = run.spawn(as_user + ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, cwd=self.folder)
        address = bus.stdout.readline().strip()
        if not address:
            raise Failure("the session bus did not start")
        self.env = run.env(self.folder, DBUS_SESSION_BUS_ADDRESS=address, GTK_IM_MODULE="ibus",
                           XMODIFIERS="@im=ibus", QT_IM_MODULE="ibus")
        # ibus-daemon ends itself when its parent goes: its parent is this test, alive throughout.
        run.spawn(as_user + ["ibus-daemon", "--xim", "--replace", f"--panel={PANEL}"], env=self.env,
                  cwd=self.folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.ibus_address = wait_for("IBus's bus", self.address, timeout=30)
        # Setting the engine answers 1 while no input context has the focus, and is done all the
        # same: what tells is the engine asked for afterwards.
        wait_for("Mozc as the engine", lambda: self.ibus("engine", "mozc-jp")
                 and self.ibus("engine").stdout.strip() == "mozc-jp", timeout=30)
        with open(self.monitor_log, "w") as log:
            os.chown(self.monitor_log, user.pw_uid, user.pw_gid)
            # The keys IBus hands its engine, and every answer (the engine's among them).
            run.spawn(as_user + ["dbus-monitor", "--address", self.ibus_address,
                                 "type='method_call',interface='org.freedesktop.IBus.Engine',"
                                 "member='ProcessKeyEvent'", "type='method_return'"],
                      env=self.env, stdout=log, stderr=subprocess.STDOUT, cwd=self.folder)
        wait_for("the monitor", lambda: os.path.getsize(self.monitor_log) > 0, timeout=15)

    def ibus(self, *args):
        return subprocess.run(self.as_user + ["ibus", *args], env=self.env, capture_output=True, text=True,
                              timeout=15, cwd=self.folder)

    def address(self):
        result = self.ibus("address")
        answer = result.stdout.strip()
        return answer if result.returncode == 0 and answer.startswith("unix:") else None

    def key_events(self):
        """The key events IBus has handed its engine so far, as the engine answered each: True
        for a key it took (composing, converting), False for one it passed back untouched,
        None while unanswered."""
        with open(self.monitor_log, errors="replace") as log:
            messages = log.read().split("\n" + "method ")
        asked, answers = [], {}
        for message in messages:
            head = message.split("\n", 1)[0]
            fields = dict(part.split("=", 1) for part in head.replace(";", " ").split() if "=" in part)
            if "member" in fields and fields["member"] == "ProcessKeyEvent":
                asked.append(fields["serial"])
            elif head.startswith("return") and fields.get("destination") == "org.freedesktop.DBus":
                answers[fields["reply_serial"]] = "boolean true" in message
        return [answers.get(serial) for serial in asked]

    def keys_since(self, before):
        """The engine's answers to the keys it was handed since key_events() gave `before`."""
        def answered():
            now = self.key_events()
            return None if None in now else [now[len(before):]]
        return wait_for("the engine's answers", answered, timeout=10)[0]

    def clipboard(self):
        return subprocess.run(self.as_user + ["xclip", "-o", "-selection", "clipboard"], env=self.env,
                              capture_output=True, text=True, timeout=10, cwd=self.folder).stdout

    def start_driven(self):
        """WebKitWebDriver as the user, starting the program through a wrapper; the run ends both."""
        run = self.run
        # In the user's folder: the wrapper writes the program's process id beside itself.
        run.wrapper = Wrapper(self.folder, run.binary)
        port = free_port()
        run.webdriver = subprocess.Popen(self.as_user + ["WebKitWebDriver", f"--port={port}"], env=self.env,
                                         cwd=self.folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        run.driver = WebDriver(port)

        def listening():
            with socket.socket() as probe:
                return probe.connect_ex(("127.0.0.1", port)) == 0
        wait_for("WebKitWebDriver", listening, timeout=15)
        run.driver.start(run.wrapper.path)
        return run.driver


def focus(driver, xpath):
    element = driver.find(xpath)
    driver.script("arguments[0].focus(); arguments[0].select();", {ELEMENT: element})
    return element


def value_of(driver, element):
    return driver.script("return arguments[0].value;", {ELEMENT: element})


def type_keys(run, window, text):
    """Typed as a keyboard would, into the window's focused field, so that the input method
    sees the keys as it would a person's."""
    result = run.x("xdotool", "type", "--window", window, "--delay", "60", text)
    if result.returncode != 0:
        raise Failure(f"xdotool type: {result.stderr.strip()}")
    time.sleep(0.5)


def press(run, *keys):
    result = run.x("xdotool", "key", "--delay", "60", *keys)
    if result.returncode != 0:
        raise Failure(f"xdotool key: {result.stderr.strip()}")
    time.sleep(0.3)


def scenario(run, desktop, driver, check):
    set_up_vault(driver, MASTER)
    window = run.window("^クレドラ$")
    run.x("xdotool", "windowactivate", "--sync", window)
    run.x("xdotool", "windowfocus", "--sync", window)
    driver.click(button("パスワード追加 (Ctrl+N)"))
    driver.wait_text("新しいパスワードを追加")

    # The title is plain text, where the input method is welcome: Mozc switched to hiragana there
    # composes what is typed, which shows that it is alive and listening.
    title = focus(driver, "//input[@placeholder='例: GitHub / LINE / Google']")
    before = desktop.key_events()
    press(run, "Zenkaku_Hankaku")
    type_keys(run, window, "a")
    wait_for("Mozc composing in the title", lambda: "あ" in (value_of(driver, title) or ""), timeout=10)
    check("the input method takes the keys of a plain text field", any(desktop.keys_since(before)),
          "Mozc took no key from the title")
    press(run, "Return")
    check("the title holds what Mozc composed", value_of(driver, title) == "あ", value_of(driver, title))

    password = focus(driver, "//label[normalize-space(.)='パスワード：']/following::input[1]")
    before = desktop.key_events()
    type_keys(run, window, TYPED)
    typed = value_of(driver, password)
    check("the password field holds exactly the keys typed", typed == TYPED, repr(typed))
    reached = desktop.keys_since(before)
    check("no key from the password field reached the input method", not reached,
          f"{len(reached)} key events, {reached.count(True)} taken by Mozc")

    driver.click(button("＋ 項目を追加"))
    for shown in (False, True):
        if shown:
            driver.click("//button[@aria-label='項目1を表示']")
        field = focus(driver, "//label[normalize-space(.)='値：']/following::input[1]")
        before = desktop.key_events()
        type_keys(run, window, TYPED)
        typed = value_of(driver, field)
        state = "shown" if shown else "masked"
        check(f"a secret field {state} holds exactly the keys typed", typed == TYPED,
              repr(typed))
        reached = desktop.keys_since(before)
        check(f"no key from a secret field {state} reached the input method", not reached,
              f"{len(reached)} key events, {reached.count(True)} taken by Mozc")

    # The engine copies nothing out of a password input; the page copies a shown one's selection.
    driver.script("arguments[0].focus(); arguments[0].select();", {ELEMENT: password})
    press(run, "ctrl+c")
    pasted = wait_for("the copied password", lambda: (lambda text: text if text == TYPED else None)(
        desktop.clipboard()), timeout=10)
    check("the copy key copies the shown password", pasted == TYPED)

    # The password field, a password input, shows its characters: drawn exactly as the same field
    # as a text field, and unlike itself masked.
    driver.script("document.activeElement.blur();")
    run.picture("ime-window.png")
    renders = {}
    for look, script in (("as it is", ""), ("as text", "arguments[0].type = 'text';"),
                         ("masked", "arguments[0].style.setProperty('input-security', 'auto');")):
        driver.script(script, {ELEMENT: password})
        renders[look] = settled_picture(driver, password)
        driver.script("arguments[0].type = 'password'; arguments[0].style.removeProperty('input-security');",
                      {ELEMENT: password})
    with open(os.path.join(run.artifacts, "ime-window-password.png"), "wb") as picture:
        picture.write(base64.b64decode(renders["as it is"]))
    check("the password field shows its characters as a text field does", renders["as it is"] == renders["as text"])
    check("the picture of the field tells the characters from the dots", renders["as it is"] != renders["masked"])


def settled_picture(driver, element, timeout=3.0):
    """The element's picture once two taken in a row agree: a change of the field's type or style is
    painted a frame or more later, later still on a loaded machine."""
    last = driver.s("GET", f"/element/{element}/screenshot")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        time.sleep(0.1)
        current = driver.s("GET", f"/element/{element}/screenshot")
        if current == last:
            return current
        last = current
    return last


def main(binary, artifacts):
    passed, failures = Checks(), []
    with Run(binary, artifacts, "kuredora-ime-") as run:
        try:
            tools = ("ibus-daemon", "dbus-monitor", "dbus-daemon", "setpriv", "xdotool", "xclip")
            missing = [tool for tool in tools if shutil.which(tool) is None]
            missing += [path for path in (PANEL, MOZC) if not os.path.exists(path)]
            if missing:
                raise Failure(f"not installed: {', '.join(missing)} (scripts/install-deps.sh installs them)")
            user, as_user = test_user()
            run.start_display()
            desktop = Desktop(run, user, as_user)
            driver = desktop.start_driven()
            scenario(run, desktop, driver, passed)
        except Failure as failure:
            failures.append(str(failure))
            run.failure_picture("ime-window-failure.png")
    return report(passed, failures)


if __name__ == "__main__":
    script_main(main, __doc__)
