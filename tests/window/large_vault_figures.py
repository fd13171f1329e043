#!/usr/bin/python3
"""Figures of the real program with large vaults, printed, never asserted.

For each vault size (2,000 and 50,000 entries by default), on a vault written beforehand by
kuredora-invoke: the program started through WebKitWebDriver under Xvfb, the unlock form filled
in and sent, then

- click on すべてのパスワード -> the next paint, and -> the first paint with entries in it
  (an element with data-entry), both timed inside the page from the click event's time stamp to
  just after the paint (a requestAnimationFrame callback runs just before it, a message posted
  from there just after), with the longest gap between two frames meanwhile and in the 5 s after;
- the memory (PSS) of the process tree at the unlock form, once unlocked (the menu) and 5 s
  after the list was drawn;
- keystroke -> next paint in the search field: each key a real X key event (xdotool) into the
  window, the timer armed in the page on keydown (from its time stamp, or from its dispatch where
  the stamp is later); typing narrows the list, Backspace widens it.

With 2,000 among the sizes, the health view (点検) opened from the menu twice on a vault of that
size: click -> its counts painted, -> every password estimated, with the longest frame meanwhile.

Then a CSV file as Chrome exports it, just under the import size limit, imported into a vault of
2,000 entries through the settings screen and GTK's file chooser (the path typed, as the
desktop test does): file chosen (the import button turns busy) -> the preview painted, and the
click on 「N件を追加」 -> 「N件を追加しました」 (or the message of a failure) painted, each with
the longest frame meanwhile.

Every step is bounded (STEP_TIMEOUT seconds, 300 by default): a step that does not finish is
printed as such, and the program is ended with whatever it started.

    large_vault_figures.py KUREDORA_BINARY [SIZES [STEP_TIMEOUT]]     SIZES like 2000,50000

SIZES given as "" runs the import alone.

The display and private folders are the window tests' own (harness.py, desktop_window.py).
"""
import os
import socket
import statistics
import sys
import tempfile
import time
import urllib.error

# No bytecode left in the source tree.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from desktop_window import OPEN_TITLE, Desktop  # noqa: E402
from harness import TITLE, Failure, button, invoke_back_end, kill_tree  # noqa: E402
from window_figures import descendants, pss_kib  # noqa: E402

MASTER = "large vault figures"
# The import size limit (kMaxImportBytes in src/core/import_export.hpp); the file stays just
# under it.
IMPORT_LIMIT = 20 << 20
SERVICES = ("GitHub", "Google", "Amazon", "楽天", "メルカリ", "Slack", "ゆうちょ銀行", "Netflix")
ALPHABET = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!#$%&*+-=?@"
# Typed key by key, then taken back: the list narrows, then widens.
QUERY = "github 3"
ALL_ENTRIES = "//button[starts-with(normalize-space(.), 'すべてのパスワード')]"
SETTINGS_CARD = "//button[.//*[normalize-space(.)='設定']]"
HEALTH_CARD = "//button[.//*[normalize-space(.)='点検']]"


class DidNotFinish(Exception):
    pass


def password(i):
    return "".join(ALPHABET[(i * 31 + j * 7) % len(ALPHABET)] for j in range(16))


def entries(count):
    """Entries as people keep them: some with an address, notes or tags."""
    items = []
    for i in range(count):
        item = {"id": str(1767225600000 + i), "title": f"{SERVICES[i % 8]} {i // 8 + 1}",
                "account": f"user{i}@example.jp", "password": password(i)}
        if i % 3 == 0:
            item["url"] = f"https://login.example{i % 97}.jp/signin"
        if i % 5 == 0:
            item["notes"] = f"秘密の質問: 最初のペットの名前は? 登録 {i}"
        if i % 4 == 0:
            item["tags"] = ["仕事"]
        items.append(item)
    return items


def write_import_csv(path):
    """Chrome's columns, rows until the file is just under the import limit; returns the rows."""
    rows = 0
    with open(path, "w", encoding="utf-8", newline="") as f:
        written = f.write("name,url,username,password,note\r\n")
        while True:
            note = f"imported {rows}" if rows % 5 == 0 else ""
            line = (f"{SERVICES[rows % 8]} import {rows},https://site{rows % 1009}.example.com/login,"
                    f"member{rows}@example.com,{password(rows + 7)},{note}\r\n")
            size = len(line.encode())
            if written + size > IMPORT_LIMIT - 1024:
                return rows
            f.write(line)
            written += size
            rows += 1


# Timers inside the page. Each resolves into window.__figures[name] (milliseconds), read by polling,
# so that a page that is busy for a long time does not hold a WebDriver call open.
PAGE_TIMERS = """
const figures = (window.__figures = window.__figures || {});
const afterNextPaint = (start, done) =>
  requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => done(performance.now() - start);
    channel.port2.postMessage(null);
  });
// The longest gap between two frames from start() until stop().
const frames = {longest: 0, last: 0, running: false};
// Started at the moment asked: the task that asked (a click's own handler) counts too.
const frame = (now) => {
  if (!frames.running) return;
  if (frames.last) frames.longest = Math.max(frames.longest, now - frames.last);
  frames.last = now;
  requestAnimationFrame(frame);
};
window.__frames = {
  start() {
    Object.assign(frames, {longest: 0, last: performance.now(), running: true});
    requestAnimationFrame(frame);
  },
  stop() {
    frames.running = false;
    return frames.longest;
  },
};
// From the next event of `type` to the next paint, and (with `drawn`) to the first paint at which
// drawn() holds, with the longest frame meanwhile.
window.__armEvent = (type, name, drawn) => {
  delete figures[name];
  delete figures[name + ' drawn'];
  delete figures[name + ' longest frame'];
  window.addEventListener(type, (event) => {
    // The time stamp of a key event from the X server can be on a clock a little ahead of the
    // page's (a paint "before" the key, by up to 10 ms, was seen): the event's dispatch, then, is
    // the start.
    const at = Math.min(event.timeStamp, performance.now());
    if (drawn) window.__frames.start();
    afterNextPaint(at, (ms) => (figures[name] = ms));
    if (!drawn) return;
    const poll = () => {
      if (drawn()) {
        afterNextPaint(at, (ms) => {
          figures[name + ' drawn'] = ms;
          figures[name + ' longest frame'] = window.__frames.stop();
        });
      } else requestAnimationFrame(poll);
    };
    poll();
  }, {capture: true, once: true});
};
// A phase that starts when `startTest` holds and ends at the paint after `endTest` holds,
// watched on every change of the page: for what starts without an event of the page's own (a
// file chosen in the native chooser).
window.__armChange = (name, startTest, endTest) => {
  delete figures[name];
  delete figures[name + ' longest frame'];
  let started = null;
  const observer = new MutationObserver(() => {
    if (started === null && startTest()) {
      started = performance.now();
      window.__frames.start();
    }
    if (started !== null && endTest()) {
      observer.disconnect();
      afterNextPaint(started, (ms) => {
        figures[name] = ms;
        figures[name + ' longest frame'] = window.__frames.stop();
      });
    }
  });
  observer.observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
};
// The longest frame over the next `ms` milliseconds: the list going on drawing after its first paint.
window.__framesFor = (name, ms) => {
  delete figures[name];
  window.__frames.start();
  setTimeout(() => (figures[name] = window.__frames.stop()), ms);
};
// The health view, from the click on its menu card: the frame that paints its counts, the frame
// with every password estimated (no progress left, no count still pending), and the longest gap
// between two frames meanwhile, the click's own task included.
window.__armHealth = (name) => {
  delete figures[name];
  const view = () => document.querySelector('[role=dialog]');
  const counts = () => view()?.querySelector('[aria-label="点検の結果"]');
  const estimated = () => counts() && !view().querySelector('progress') && !counts().textContent.includes('…');
  window.addEventListener('click', (event) => {
    const start = Math.min(event.timeStamp, performance.now());
    const figure = {counts: null, all: null, longest: 0};
    let last = start;
    const frame = (now) => {
      figure.longest = Math.max(figure.longest, now - last);
      last = now;
      if (figure.counts === null && counts()) figure.counts = now - start;
      if (estimated()) {
        figure.all = now - start;
        figures[name] = figure;
      } else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }, {capture: true, once: true});
};
// How an import's save ended: its done message or the message of its failure; null before.
window.__importOutcome = () =>
  [...document.querySelectorAll('[role=status], [role=alert]')].map((e) => e.textContent.trim())
    .find((t) => t.endsWith('件を追加しました')) ?? document.querySelector('[role=alert]')?.textContent.trim() ?? null;
window.__buttonText = (test) => [...document.querySelectorAll('button')].some((b) => test(b.textContent.trim()));
"""


def page_call(driver, source, timeout, *args):
    """A script call that may wait for a busy page, up to timeout seconds; DidNotFinish after it."""
    try:
        return driver.s("POST", "/execute/sync", {"script": source, "args": list(args)}, timeout=timeout)
    except (TimeoutError, socket.timeout, urllib.error.URLError):
        raise DidNotFinish("the page's answer")


def poll_figure(driver, name, deadline):
    """Waits for window.__figures[name] until the deadline; DidNotFinish after it."""
    while time.monotonic() < deadline:
        try:
            value = page_call(driver, "return (window.__figures || {})[arguments[0]] ?? null;",
                              max(1, deadline - time.monotonic()), name)
        except DidNotFinish:
            continue
        if value is not None:
            return value
        time.sleep(0.1)
    raise DidNotFinish(name)


def bounded(driver, method, path, body, deadline):
    """One WebDriver call that may be held up by a busy page, bounded by the deadline."""
    try:
        return driver.s(method, path, body, timeout=max(1, deadline - time.monotonic()))
    except (TimeoutError, socket.timeout, urllib.error.URLError):
        raise DidNotFinish(path)


def tree_pss_mib(run):
    return sum(pss_kib(pid) for pid in descendants(run.wrapper.pid())) / 1024


def median_line(values):
    if not values:
        return "none"
    return (f"median {statistics.median(values):.0f} ms (min {min(values):.0f}, max {max(values):.0f}, "
            f"{len(values)} keys)")


class Session:
    """The program started on a vault of `count` entries and unlocked."""

    def __init__(self, run, count, timeout):
        self.run, self.count, self.timeout = run, count, timeout
        self.folder = run.folder(f"vault-{count}-{time.monotonic_ns()}")
        self.env = run.env(self.folder)
        invoke_back_end(run.binary, self.env, [{"cmd": "save_passwords", "args": {
            "masterPassword": MASTER, "items": entries(count), "clearBackups": True}}])

    def deadline(self):
        return time.monotonic() + self.timeout

    def start(self):
        self.driver = driver = self.run.start_driven(self.env)
        self.window = self.run.window(TITLE, timeout=60)
        driver.wait_text("ロック解除", timeout=60)
        time.sleep(2)  # the unlock screen settled, as the start-up figures read it
        self.memory = {"unlock form": tree_pss_mib(self.run)}
        driver.type("//input[@type='password']", MASTER)
        started, deadline = time.monotonic(), self.deadline()
        self.click(button("ロック解除"), deadline)
        # The header says 解除中 while unlocked.
        while not (lambda text: "未ログイン" not in text and "解除中" in text)(self.text(deadline) or "未ログイン"):
            if time.monotonic() > deadline:
                raise DidNotFinish("unlock")
            time.sleep(0.1)
        unlocked = time.monotonic() - started
        time.sleep(2)
        self.memory["menu, unlocked"] = tree_pss_mib(self.run)
        page_call(driver, PAGE_TIMERS, 30)
        return unlocked

    def text(self, deadline):
        try:
            return page_call(self.driver, "return document.body ? document.body.innerText : ''",
                             max(1, deadline - time.monotonic()))
        except DidNotFinish:
            return None

    def click(self, xpath, deadline):
        element = self.driver.find(xpath)
        bounded(self.driver, "POST", f"/element/{element}/click", {}, deadline)

    def open_list(self):
        """Click -> next paint, -> first paint with entries, and the longest frame meanwhile."""
        page_call(self.driver, "window.__armEvent('click', 'list', () => document.querySelector('[data-entry]'));",
                  30)
        deadline = self.deadline()
        self.click(ALL_ENTRIES, deadline)
        return {key: poll_figure(self.driver, key, deadline) for key in ("list", "list drawn", "list longest frame")}

    def health(self, name):
        """The health view opened from the menu and closed again: its figure."""
        page_call(self.driver, "window.__armHealth(arguments[0]);", 30, name)
        deadline = self.deadline()
        self.click(HEALTH_CARD, deadline)
        figure = poll_figure(self.driver, name, deadline)
        page_call(self.driver, "document.querySelector('[role=dialog] button[aria-label=\"閉じる\"]').click();", 30)
        return figure

    def keystrokes(self):
        """Each key through X into the window, timed in the page, all within one step's time.
        Returns (narrowing, widening) in ms, and what did not finish in time (None: nothing)."""
        deadline = self.deadline()
        narrowing, widening = [], []
        keys = [("space" if key == " " else key, narrowing) for key in QUERY] + [("BackSpace", widening)] * len(QUERY)
        try:
            page_call(self.driver, "document.querySelector('input[type=search]').focus();",
                      max(1, deadline - time.monotonic()))
        except DidNotFinish:
            return narrowing, widening, "the page did not answer the call that puts the focus in the search field"
        try:
            for key, into in keys:
                page_call(self.driver, "window.__armEvent('keydown', 'key');", max(1, deadline - time.monotonic()))
                self.run.x("xdotool", "windowfocus", "--sync", self.window, "key", key)
                into.append(poll_figure(self.driver, "key", deadline))
        except DidNotFinish:
            return narrowing, widening, "the keys did not all paint"
        return narrowing, widening, None

    def import_file(self, path):
        """The settings screen's import: the chooser answered with the path, the preview, the save."""
        driver, run = self.driver, self.run
        driver.click(SETTINGS_CARD)
        driver.wait_text("アプリ設定")
        page_call(driver, """window.__armChange('preview',
            () => window.__buttonText((t) => t === '読み込み中...'),
            () => window.__buttonText((t) => /^\\d+件を追加$/.test(t)) || document.querySelector('[role=alert]'));""",
                  30)
        driver.click(button("インポート..."))
        chooser = run.window(f"^{OPEN_TITLE}$")
        if run.answer_chooser(chooser, path, "ctrl+l") != "closed":
            raise Failure("the chooser did not take the file")
        deadline = self.deadline()
        preview = {key: poll_figure(driver, key, deadline) for key in ("preview", "preview longest frame")}
        offered = page_call(driver, """return [...document.querySelectorAll('button')]
            .map((b) => b.textContent.trim()).find((t) => /^\\d+件を追加$/.test(t));""", 30)
        if offered is None:
            return None, preview, {"outcome": page_call(driver, "return window.__importOutcome();", 30)}
        page_call(driver, "window.__armEvent('click', 'save', () => window.__importOutcome());", 30)
        deadline = self.deadline()
        self.click(button(offered), deadline)
        save = {key: poll_figure(driver, key, deadline) for key in ("save drawn", "save longest frame")}
        save["outcome"] = page_call(driver, "return window.__importOutcome();", 30)
        return offered, preview, save

    def end(self):
        """The program and all it started, even when it is still busy."""
        pid = None
        try:
            pid = self.run.wrapper.pid()
        except (OSError, ValueError, AttributeError):
            pass
        if pid is not None:
            kill_tree(pid)
        self.run.end_driven()


def vault_figures(run, count, timeout):
    session = Session(run, count, timeout)
    label = f"{count} entries"
    try:
        unlocked = session.start()
        print(f"{label}: unlock sent -> menu shown (seen from WebDriver): {unlocked * 1000:.0f} ms")
        print(f"{label}: memory of the process tree: " + ", ".join(
            f"{where} {mib:.1f} MiB" for where, mib in session.memory.items()) + " PSS")
        try:
            shown = session.open_list()
        except DidNotFinish:
            print(f"{label}: click on すべてのパスワード -> list drawn: did not finish within {timeout} s; "
                  f"memory then {tree_pss_mib(run):.1f} MiB PSS")
            return
        print(f"{label}: click -> next paint {shown['list']:.0f} ms; click -> list drawn (entries painted) "
              f"{shown['list drawn']:.0f} ms (goal <= 300 ms); longest frame meanwhile "
              f"{shown['list longest frame']:.0f} ms (goal <= 100 ms)")
        page_call(session.driver, "window.__framesFor('settling', 5000);", timeout)
        settling = poll_figure(session.driver, "settling", session.deadline())
        print(f"{label}: longest frame in the 5 s after the list was drawn: {settling:.0f} ms (goal <= 100 ms)")
        print(f"{label}: memory of the process tree 5 s after the list was drawn: {tree_pss_mib(run):.1f} MiB PSS")
        narrowing, widening, unfinished = session.keystrokes()
        ended = f"; stopped there: {unfinished} within {timeout} s" if unfinished else ""
        print(f"{label}: search keystroke (X key event) -> next paint {median_line(narrowing + widening)} "
              f"(goal <= 50 ms); narrowing {median_line(narrowing)}, widening {median_line(widening)}{ended}")
    except DidNotFinish as what:
        print(f"{label}: {what} did not finish within {timeout} s")
    finally:
        session.end()


def health_figures(run, count, timeout):
    session = Session(run, count, timeout)
    try:
        session.start()
        for name, when in (("health", "first opening"), ("health again", "opened again")):
            figure = session.health(name)
            print(f"health view, {count} entries: click -> counts drawn {figure['counts']:.0f} ms (goal <= 1000 ms), "
                  f"all estimated {figure['all']:.0f} ms, longest frame {figure['longest']:.0f} ms ({when})")
    except DidNotFinish as what:
        print(f"health view, {count} entries: {what} did not finish within {timeout} s")
    finally:
        session.end()


def import_figures(run, timeout):
    path = os.path.join(run.work, "large-import.csv")
    rows = write_import_csv(path)
    size = os.path.getsize(path)
    label = f"import of {size / (1 << 20):.1f} MiB ({rows} rows, Chrome's columns) into 2000 entries"
    session = Session(run, 2000, timeout)
    try:
        session.start()
        offered, preview, save = session.import_file(path)
        print(f"{label}: file chosen -> preview painted {preview['preview']:.0f} ms (goal <= 3000 ms), "
              f"longest frame {preview['preview longest frame']:.0f} ms (goal <= 100 ms)")
        if offered is None:
            print(f"{label}: no preview: \"{save['outcome']}\"")
            return
        print(f"{label}: click on {offered} -> \"{save['outcome']}\" painted {save['save drawn']:.0f} ms, "
              f"longest frame {save['save longest frame']:.0f} ms (goal <= 100 ms)")
    except DidNotFinish as what:
        print(f"{label}: {what} did not finish within {timeout} s")
    finally:
        session.end()
        os.remove(path)


def main(binary, sizes, timeout):
    sys.stdout.reconfigure(line_buffering=True)
    with tempfile.TemporaryDirectory(prefix="kuredora-large-figures-") as artifacts, \
            Desktop(binary, artifacts, "kuredora-large-figures-") as run:
        run.start_display()
        for count in sizes:
            vault_figures(run, count, timeout)
        if 2000 in sizes:
            health_figures(run, 2000, timeout)
        import_figures(run, timeout)


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3, 4):
        sys.exit(__doc__)
    main(sys.argv[1], [int(size) for size in (sys.argv[2] if len(sys.argv) > 2 else "2000,50000").split(",")
                       if size.strip() != ""],
         int(sys.argv[3]) if len(sys.argv) > 3 else 300)
