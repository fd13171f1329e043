#!/usr/bin/python3
"""Start-up and size figures of the real program, printed, never asserted.

For each of several runs under Xvfb: the time from process start to the frame that first shows
the unlock screen, beside the same shell showing an empty page, and the process tree's memory
(PSS) once the page has settled, and the web process's share of it by what is mapped (libraries,
fonts, heap and anonymous memory); then the executable's size and the bridge's round trip for
load_settings. The runs of every kind are interleaved, so that a change in the machine's
load falls on all of them alike.

    window_figures.py KUREDORA_BINARY EMPTY_PAGE_BINARY [RUNS [MARKUP_ONLY_BINARY]]

The unlock screen is timed twice: on a first start (no vault yet: the set-up form) and on a
later start (a vault exists: the unlock form), the vault made beforehand by kuredora-invoke from
the same build folder. With a third shell that shows the pre-rendered start documents without
the page's script, both modes are also timed and measured there: the floor of what the start
page's content itself costs over the empty page.

The display, the private folders and the environment are the window tests' own (harness.py):
a private HOME and XDG folders (a data folder of its own for each start), no session or
accessibility bus, and every process started is ended, the program included, so nothing
outlives the run holding its output or its display. The figures go to stdout line by line, and
a line for each start to stderr, so that a reader at the other end of a pipe sees them as they
come.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Run, WebDriver, free_port, kill_tree, wait_for  # noqa: E402

MARK = "unlock-screen-painted"


def descendants(pid):
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        children = subprocess.run(["ps", "-o", "pid=", "--ppid", str(current)], capture_output=True,
                                  text=True).stdout.split()
        queue.extend(int(child) for child in children)
    return found


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            return sum(int(line.split()[1]) for line in f if line.startswith("Pss:"))
    except OSError:
        return 0


# What each kind of start is called in the printed figures.
LABELS = {"empty": "empty page", "markup-unlock": "unlock markup alone", "unlock": "unlock form",
          "markup-setup": "set-up markup alone", "app": "set-up form"}

MEMORY_KINDS = ("libraries", "fonts", "heap and anonymous", "other")


def memory_kind(mapped):
    """What a mapping of /proc/PID/smaps holds, by the name it is mapped from."""
    if mapped.endswith((".ttf", ".ttc", ".otf")):
        return "fonts"
    if mapped.startswith("/") and ".so" in os.path.basename(mapped):
        return "libraries"
    if mapped in ("", "[heap]"):
        return "heap and anonymous"
    return "other"


def web_process_pss_by_kind(pids):
    """The web process's PSS in MiB by what is mapped: where a page's memory goes."""
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            kinds, current = dict.fromkeys(MEMORY_KINDS, 0), "other"
            with open(f"/proc/{pid}/smaps") as f:
                for line in f:
                    fields = line.split()
                    if fields[0] == "Pss:":
                        kinds[current] += int(fields[1]) / 1024
                    elif "-" in fields[0] and not fields[0].endswith(":"):
                        current = memory_kind(fields[5] if len(fields) > 5 else "")
            return kinds
        except OSError:
            continue
    return None


def make_vault(binary, env):
    invoke = os.path.join(os.path.dirname(binary), "kuredora-invoke")
    request = '{"cmd":"save_passwords","args":{"masterPassword":"figures","items":[]}}\n'
    subprocess.run([invoke], input=request, text=True, check=True, capture_output=True,
                   env=env, timeout=30)


def end_program(pid_file):
    """The program and whatever it started, if the ended session left any of it running."""
    try:
        with open(pid_file) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return
    kill_tree(pid)


def one_run(binary, run, home, work, measure_more=False, with_vault=False, vault_from=None):
    stamp = os.path.join(work, "started")
    pid_file = os.path.join(work, "pid")
    wrapper = os.path.join(work, "wrapper")
    with open(wrapper, "w") as f:
        f.write(f'#!/bin/sh\ndate +%s%N > "{stamp}"\necho $$ > "{pid_file}"\nexec "{binary}" "$@"\n')
    os.chmod(wrapper, 0o755)
    # A data folder of its own for each start; the home, configuration and caches are shared by
    # the whole run, as a user's are by their starts.
    env = run.env(home, XDG_DATA_HOME=os.path.join(work, "data"))
    if with_vault:
        make_vault(vault_from or binary, env)
    port = free_port()
    webdriver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        import socket
        wait_for("WebKitWebDriver", lambda: socket.socket().connect_ex(("127.0.0.1", port)) == 0)
        driver = WebDriver(port)
        driver.start(wrapper)
        painted = wait_for("the first frame", lambda: driver.script(
            "const m = performance.getEntriesByName(arguments[0]);"
            "return m.length ? performance.timeOrigin + m[0].startTime : null;", MARK), timeout=30)
        # The engine's own first contentful paint, where it reports one: a cross-check of the mark.
        contentful = driver.script(
            "const p = performance.getEntriesByName('first-contentful-paint');"
            "return p.length ? performance.timeOrigin + p[0].startTime : null;")
        started = int(open(stamp).read()) / 1e6
        figures = {"paint_ms": painted - started}
        if contentful is not None:
            figures["contentful_ms"] = contentful - started
        time.sleep(2)  # let the page settle before reading memory
        pid = int(open(pid_file).read())
        tree = descendants(pid)
        figures["pss_mib"] = sum(pss_kib(p) for p in tree) / 1024
        by_kind = web_process_pss_by_kind(tree)
        if by_kind is not None:
            figures.update({f"web {kind}": mib for kind, mib in by_kind.items()})
        if measure_more:
            figures["round_trip_ms"] = driver.s("POST", "/execute/async", {"script": """
                const done = arguments[arguments.length - 1];
                (async () => {
                  // The engine's clock is coarse; time the whole series instead of each call.
                  const start = performance.now();
                  for (let i = 0; i < 500; i++) {
                    await window.__KUREDORA_HOST__.invoke('load_settings', '{}');
                  }
                  done((performance.now() - start) / 500);
                })();
            """, "args": []})
        try:
            driver.s("DELETE", "", timeout=10)
        except Exception:  # noqa: BLE001 - the window may already be gone
            pass
        return figures
    finally:
        webdriver.terminate()
        webdriver.wait(timeout=10)
        # The wrapper has become the program (exec): it is found by the process id it wrote.
        end_program(pid_file)
        time.sleep(0.5)


def main(binary, empty_binary, runs, markup_binary=None):
    sys.stdout.reconfigure(line_buffering=True)
    with tempfile.TemporaryDirectory(prefix="kuredora-figures-") as artifacts, \
            Run(binary, artifacts, "kuredora-figures-") as run:
        run.start_display()
        home = run.folder("home")
        # name: (binary, with a vault)
        kinds = {"empty": (empty_binary, False), "app": (binary, False), "unlock": (binary, True)}
        if markup_binary:
            kinds.update({"markup-setup": (markup_binary, False),
                          "markup-unlock": (markup_binary, True)})
        keys = ["paint_ms", "contentful_ms", "pss_mib"] + [f"web {kind}" for kind in MEMORY_KINDS]
        results = {name: {key: [] for key in keys} for name in kinds}
        extra = {}
        for number in range(runs):
            for name, (path, with_vault) in kinds.items():
                with tempfile.TemporaryDirectory(dir=run.work) as work:
                    figures = one_run(path, run, home, work, measure_more=(name == "app" and number == 0),
                                      with_vault=with_vault, vault_from=binary)
                print(f"run {number + 1}/{runs}, {LABELS[name]}: first frame "
                      f"{figures.get('paint_ms', float('nan')):.0f} ms", file=sys.stderr, flush=True)
                for key, series in results[name].items():
                    if key in figures:
                        series.append(figures.pop(key))
                extra.update(figures)

    def median(name, key):
        series = results[name][key]
        return statistics.median(series) if series else float("nan")

    def spread(name, key):
        series = results[name][key]
        return f"min {min(series):.0f}, max {max(series):.0f}" if series else "none"

    app, unlock, empty = (median(name, "paint_ms") for name in ("app", "unlock", "empty"))
    print(f"process start to first frame of the unlock screen, first start (set-up form): median "
          f"{app:.0f} ms over {runs} runs ({spread('app', 'paint_ms')})")
    print(f"process start to first frame of the unlock screen, vault present (unlock form): median "
          f"{unlock:.0f} ms ({spread('unlock', 'paint_ms')})")
    print(f"process start to first frame of an empty page, same shell: median {empty:.0f} ms "
          f"({spread('empty', 'paint_ms')})")
    print(f"ratio: {app / empty:.2f} first start, {unlock / empty:.2f} vault present (goal <= 1.10)")
    print("first contentful paint as the engine reports it (medians): "
          + ", ".join(f"{LABELS[name]} {median(name, 'contentful_ms'):.0f} ms"
                      for name in ("empty", "app", "unlock")))
    pss = {name: median(name, "pss_mib") for name in kinds}
    print(f"memory of the process tree (PSS, median): set-up form {pss['app']:.1f} MiB, unlock form "
          f"{pss['unlock']:.1f} MiB, empty page {pss['empty']:.1f} MiB")
    print(f"memory ratio: {pss['app'] / pss['empty']:.3f} set-up form, "
          f"{pss['unlock'] / pss['empty']:.3f} unlock form (goal <= 1.05)")
    if markup_binary:
        floor_setup, floor_unlock = (median(name, "paint_ms")
                                     for name in ("markup-setup", "markup-unlock"))
        print(f"the start documents' markup alone, no page script (the content's floor): first "
              f"frame set-up form {floor_setup:.0f} ms = {floor_setup / empty:.2f}, unlock form "
              f"{floor_unlock:.0f} ms = {floor_unlock / empty:.2f} x the empty page; memory "
              f"{pss['markup-setup']:.1f} MiB = {pss['markup-setup'] / pss['empty']:.3f}, "
              f"{pss['markup-unlock']:.1f} MiB = {pss['markup-unlock'] / pss['empty']:.3f} x")
    print("the web process's memory by what is mapped (PSS medians, MiB: "
          + ", ".join(MEMORY_KINDS) + "):")
    for name, label in LABELS.items():
        if name in kinds:
            print(f"  {label}: " + ", ".join(f"{median(name, 'web ' + kind):.1f}" for kind in MEMORY_KINDS))
    print(f"executable size: {os.path.getsize(binary) / 1024:.0f} KiB")
    print(f"bridge round trip, load_settings: {extra['round_trip_ms']:.2f} ms per call (mean of 500 in a row)")


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4, 5):
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) >= 4 else 7,
         sys.argv[4] if len(sys.argv) == 5 else None)
