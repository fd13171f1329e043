#!/usr/bin/python3
"""The settings screen from the keyboard, in the real window and its web engine.

Runs kuredora under Xvfb through WebKitWebDriver (every call has a timeout), creates a vault,
opens the settings screen and presses Tab and Shift+Tab round it, checking after every key
that the focus is still inside the screen; then that Escape leaves it open and that closing
it gives the focus back to the card that opened it. A picture of the screen goes to
ARTIFACTS/keyboard-window.png.

    keyboard_window.py KUREDORA_BINARY ARTIFACTS_FOLDER
"""
import os
import sys

# No bytecode left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, Failure, Run, report, script_main, set_up_vault, wait_for  # noqa: E402

# Basic Multilingual Plane only: WebKitWebDriver drops characters beyond it when typing.
MASTER = "keyboard 鍵 window"
SETTINGS = "アプリ設定"
TAB, SHIFT, ENTER, ESCAPE = "\ue004", "\ue008", "\ue007", "\ue00c"

# Where the focus is: the title of the modal view around it (None on the page itself) and
# the control's name, as a user would read it.
FOCUS = """
    const element = document.activeElement;
    if (!element || element === document.body) return {dialog: null, label: 'body'};
    const dialog = element.closest('[role="dialog"]');
    const title = dialog && document.getElementById(dialog.getAttribute('aria-labelledby'));
    const label = element.getAttribute('aria-label')
        || (element.labels && element.labels[0] && element.labels[0].textContent)
        || element.textContent || '';
    return {dialog: title ? title.textContent.trim() : null, label: label.trim().slice(0, 40)};
"""


def press(driver, *keys):
    """Presses the keys together (a modifier first), then lets them go, as one user action."""
    down = [{"type": "keyDown", "value": key} for key in keys]
    up = [{"type": "keyUp", "value": key} for key in reversed(keys)]
    driver.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": down + up}]})
    driver.s("DELETE", "/actions")


def focus(driver):
    return driver.script(FOCUS)


def scenario(run, driver, check):
    set_up_vault(driver, MASTER)

    driver.click("//button[.//*[normalize-space(.)='設定']]")
    driver.wait_text(SETTINGS)
    start = wait_for("the focus inside the settings screen", lambda: (
        lambda now: now if now["dialog"] == SETTINGS else None)(focus(driver)))
    check("focus moves into the screen", start["label"] == "保存時にローカルバックアップを自動作成", start)
    check("the page behind is inert", driver.script("return document.getElementById('root').inert") is True)

    # Twice round the screen forwards, then once backwards: no key may take the focus out.
    labels, outside = [start["label"]], []
    for keys in [(TAB,)] * 40 + [(SHIFT, TAB)] * 20:
        press(driver, *keys)
        now = focus(driver)
        if now["dialog"] != SETTINGS:
            outside.append(f"{now} after {labels[-1]!r}")
        labels.append(now["label"])
    check("Tab and Shift+Tab stay inside the settings screen", not outside, outside)
    forwards = labels[:41]
    check("Tab goes round", forwards.count(start["label"]) >= 2, forwards)
    check("Tab reaches the footer and the header",
          {"設定を保存", "免責事項", "マスターパスワードを変更..."} <= set(forwards), forwards)
    run.picture("keyboard-window.png")

    before = focus(driver)
    press(driver, ESCAPE)
    check("Escape leaves the screen open", SETTINGS in driver.page_text() and focus(driver) == before)

    # Out through its own button, from the keyboard; the focus comes back to the card.
    for _ in range(40):
        if focus(driver)["label"] == "キャンセル":
            break
        press(driver, TAB)
    press(driver, ENTER)
    wait_for("the screen to close", lambda: SETTINGS not in driver.page_text())
    back = wait_for("the focus on the page", lambda: (
        lambda now: now if now["label"] != "body" else None)(focus(driver)))
    check("the focus is back on the card", back["dialog"] is None and back["label"].startswith("設定"), back)


def main(binary, artifacts):
    passed, failures = Checks(), []
    with Run(binary, artifacts, "kuredora-keyboard-") as run:
        try:
            run.start_display()
            driver = run.start_driven(run.env(run.folder("keyboard")))
            scenario(run, driver, passed)
        except Failure as failure:
            failures.append(str(failure))
            run.failure_picture("keyboard-window-failure.png")
    return report(passed, failures)


if __name__ == "__main__":
    script_main(main, __doc__)
