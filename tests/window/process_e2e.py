#!/usr/bin/python3
"""The program as a process among others, tried as a user's machine would try it.

Without WebDriver (which ends its session when the page's process dies): the binary runs under
Xvfb, keys and clicks come from xdotool, the screen is read with ImageMagick's `import`, the
clipboard with xclip. Each scenario has its own temporary data folder.

- a second start, with a private session bus (dbus-run-session) and without any bus: it ends
  with status 0, the first window stays the only one and keeps running; the same without a bus
  when instance.lock was replaced by a symbolic link (the link is replaced, never followed);
- instance.lock a folder with a file in it: every start shows a native dialog, opens no page and
  ends with status 1;
- the page's web process killed with SIGKILL: the unlock screen is back, unlocking shows the
  entries saved before; a page that keeps dying ends in an error dialog and status 1;
- the window closed with its close control while a copied password waits for its clearing: the
  clipboard is cleared (also when another program had taken the text over), and left alone when
  clearing is off;
- run as an unprivileged user: soft and hard core-file limits of 0 in the program and its web
  process, no core file from a crash, and gdb cannot attach to the program or its web process;
- a lock (Ctrl+L) with no entry editor open: a fresh web process, the old one gone, the unlock
  screen back at once; a lock (the screen saver) with an editor open: the unlock screen exactly
  as without it, a fresh web process too, and the editor with its draft after unlocking.

    process_e2e.py KUREDORA_BINARY ARTIFACTS_FOLDER

KUREDORA_ONLY=NAME[,NAME...] runs only the scenarios whose names contain one of the NAMEs.
"""
import ctypes
import ctypes.util
import json
import os
import pwd
import resource
import shutil
import signal
import subprocess
import sys
import time

# No bytecode left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (TITLE, Failure, children, invoke_back_end, report, script_main, wait_for,  # noqa: E402
                     web_process)
from harness import Run as Display  # noqa: E402

MASTER = "horse battery staple"
ENTRIES = [
    {"id": "1", "title": "GitHub テスト", "account": "taro@example.jp", "password": "pa$$ wörd/123"},
    {"id": "2", "title": "銀行", "account": "hanako", "password": "S3cret-Bank"},
]
# Where the page's controls are in the 800 x 600 window (the layout at that width is fixed).
FIRST_MENU_CARD = (146, 245)          # "すべてのパスワード"
FIRST_PASSWORD_REVEAL = (283, 402)    # "表示" on the first card's password row
FIRST_PASSWORD_COPY = (337, 402)      # "コピー" on the first card's password row
EDITOR_TITLE_END = (560, 134)         # the new-entry editor's title field, right of its text
# Pixels that may differ between two pictures of the same screen (a blinking caret).
SAME_SCREEN_PIXELS = 150


class Run(Display):
    """The display, and pictures of the screen compared as the program's window changes."""

    def __init__(self, binary, artifacts):
        super().__init__(binary, artifacts, "kuredora-process-")
        # The unprivileged user's folder lies below.
        os.chmod(self.work, 0o755)

    # The program and its window.

    def make_vault(self, folder, settings=None):
        requests = [{"cmd": "save_passwords", "args": {"masterPassword": MASTER, "items": ENTRIES}}]
        if settings is not None:
            requests.append({"cmd": "save_settings", "args": {"settingsJson": json.dumps(settings)}})
        invoke_back_end(self.binary, self.env(folder), requests)

    def screenshot(self, name):
        path = os.path.join(self.work, name + ".png")
        self.x("import", "-window", "root", path)
        return path

    def start_on_the_list(self, name, settings):
        """The entries saved with these settings in a folder of their own, and the program started
        on them, unlocked and showing the list. Returns the folder, the program, its window and
        pictures of the unlock screen and of the list."""
        folder = self.folder(name)
        self.make_vault(folder, settings)
        blank = self.screenshot("blank")
        program, window = self.start_program(folder)
        locked = self.wait_screen_settled("locked", blank)
        self.unlock(window)
        menu = self.wait_screen_settled("menu", locked)
        self.click(window, FIRST_MENU_CARD)
        listed = self.wait_screen_settled("list", menu)
        return folder, program, window, locked, listed

    def different_pixels(self, first, second):
        compared = self.x("compare", "-metric", "AE", "-fuzz", "10%", first, second, "null:")
        try:
            return int(float(compared.stderr.split()[0]))
        except (IndexError, ValueError):
            return sys.maxsize  # no picture to compare: not the same screen

    def wait_screen(self, what, reference, timeout=20):
        """Waits until the screen shows what the reference picture shows; returns the moment
        (time.monotonic) at which the first matching picture was taken."""
        seen = []

        def same():
            taken = time.monotonic()
            differing = self.different_pixels(self.screenshot("now"), reference)
            seen.append((round(taken, 2), differing))
            return taken if differing <= SAME_SCREEN_PIXELS else None
        try:
            return wait_for(what, same, timeout=timeout, interval=0.02)
        except Failure:
            shutil.copy(self.screenshot("now"), os.path.join(self.artifacts, "process-failure.png"))
            raise Failure(f"{what}: differing pixels over time {seen[-12:]}")

    def wait_screen_settled(self, name, differs_from):
        """Waits for the screen to change from a picture and then hold still for about a second
        (so that no passing state is taken for the result); returns the picture."""
        def changed():
            return self.different_pixels(self.screenshot(name), differs_from) > SAME_SCREEN_PIXELS
        wait_for(f"{name}: the screen to change", changed, timeout=20)
        path = os.path.join(self.work, name + ".png")
        shutil.copy(self.screenshot(name), path + ".previous")
        still_for = 0

        def still():
            nonlocal still_for
            now = self.screenshot(name)
            if self.different_pixels(now, path + ".previous") <= SAME_SCREEN_PIXELS:
                still_for += 1
            else:
                still_for = 0
            shutil.copy(now, path + ".previous")
            return still_for >= 3
        wait_for(f"{name}: the screen to settle", still, timeout=20, interval=0.3)
        return path

    def unlock(self, window):
        self.x("xdotool", "windowfocus", "--sync", window)
        self.x("xdotool", "type", "--delay", "15", MASTER)
        self.x("xdotool", "key", "Return")

    def click(self, window, point):
        self.x("xdotool", "mousemove", "--window", window, str(point[0]), str(point[1]), "click", "1")

    def clipboard(self, target=None):
        command = ["xclip", "-selection", "clipboard", "-o"] + (["-t", target] if target else [])
        result = self.x(*command)
        return result.stdout if result.returncode == 0 else None


def core_limits(pid):
    with open(f"/proc/{pid}/limits") as f:
        line = next(line for line in f if line.startswith("Max core file size"))
    return line.split()[4:6], line.rstrip()


def send_close(display, window):
    """What a window manager's close button sends: WM_DELETE_WINDOW, through WM_PROTOCOLS."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise Failure("cannot open the display to close the window")
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(window)
    event.xclient.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(connection, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(connection)
    x11.XCloseDisplay(connection)


def exit_status(process, timeout=20):
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failure("the program did not end")


# The scenarios. Each returns the figures it prints.

def plant_link_as_instance_lock(folder):
    """instance.lock replaced by a symbolic link to a file of the user's, which a lock opened
    without following links cannot use; returns the file and its content."""
    data = os.path.join(folder, "data", "jp.kozokura.kuredora")
    os.makedirs(data, exist_ok=True)
    target = os.path.join(folder, "notes.txt")
    with open(target, "w") as f:
        f.write("the user's notes")
    os.symlink(target, os.path.join(data, "instance.lock"))
    return target, "the user's notes"


def second_start(run, with_bus, broken_lock=False):
    name = ("bus" if with_bus else "no-bus") + ("-broken-lock" if broken_lock else "")
    folder = run.folder(f"second-start-{name}")
    env = run.env(folder)
    planted = plant_link_as_instance_lock(folder) if broken_lock else None
    bus = None
    if with_bus:
        # dbus-run-session keeps its bus for as long as its child runs; the child says where it is.
        bus = run.spawn(["dbus-run-session", "--", "sh", "-c", 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec sleep 600'],
                        env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    first, window = run.start_program(folder, env)
    # Something else has the focus, as when the user starts the program again from a launcher.
    other = run.spawn(["xmessage", "-geometry", "300x200+100+100", "another program"],
                      env=dict(os.environ, DISPLAY=run.display), stderr=subprocess.DEVNULL)
    other_window = wait_for("the other window",
                            lambda: run.x("xdotool", "search", "--onlyvisible", "--class", "xmessage").stdout.split(),
                            timeout=15)[0]
    run.x("xdotool", "windowfocus", "--sync", other_window)

    for _ in range(3):
        started = time.monotonic()
        second = subprocess.run([run.binary], env=env, capture_output=True, text=True, timeout=30, cwd=folder)
        took = time.monotonic() - started
        if "no display" not in second.stderr:  # see Run.x
            break
    time.sleep(1)  # a window of its own would have shown by now
    windows = run.windows()
    focused = run.x("xdotool", "getwindowfocus").stdout.strip()
    if second.returncode != 0:
        raise Failure(f"second start ({name}): status {second.returncode}: {second.stderr}")
    if windows != [window]:
        raise Failure(f"second start ({name}): windows {windows}, expected only {window}")
    if first.poll() is not None:
        raise Failure(f"second start ({name}): the first program ended with {first.returncode}")
    if with_bus:
        wait_for("the running window to come to the front",
                 lambda: run.x("xdotool", "getwindowfocus").stdout.strip() == window, timeout=5)
        focused = window
    elif "すでに起動しています" not in second.stderr:
        raise Failure(f"second start (no bus): nothing said on stderr: {second.stderr!r}")
    if planted is not None:
        lock = os.path.join(folder, "data", "jp.kozokura.kuredora", "instance.lock")
        with open(planted[0]) as f:
            kept = f.read()
        if os.path.islink(lock) or not os.path.isfile(lock) or kept != planted[1]:
            raise Failure(f"the planted link: lock is a link {os.path.islink(lock)}, the file it named holds {kept!r}")
    other.terminate()
    first.terminate()
    exit_status(first)
    if bus is not None:
        # Its child ending makes dbus-run-session end the bus and itself.
        for child in children(bus.pid):
            if open(f"/proc/{child}/comm").read().strip() == "sleep":
                os.kill(child, signal.SIGTERM)
        bus.wait(timeout=10)
    said = second.stderr.strip().splitlines()
    return (f"second start {'with dbus-run-session' if with_bus else 'without a session bus'}"
            f"{', instance.lock planted as a link (replaced by a lock file)' if broken_lock else ''}: status "
            f"{second.returncode} after {took:.2f} s, visible windows {len(windows)}, first still running, "
            f"focus on the program's window: {focused == window}, stderr: {said[0] if said else '(nothing)'}")


def unusable_instance_lock(run):
    """instance.lock is a folder with something in it, which the program may not take away: it
    cannot make sure it is the only one on this vault, so it says so and opens no window."""
    folder = run.folder("unusable-instance-lock")
    data = os.path.join(folder, "data", "jp.kozokura.kuredora")
    os.makedirs(os.path.join(data, "instance.lock"))
    with open(os.path.join(data, "instance.lock", "keep.txt"), "w") as f:
        f.write("kept")
    statuses, said = [], ""
    for start in (1, 2):
        log_path = os.path.join(folder, f"start{start}.log")
        with open(log_path, "w") as log:
            program = run.spawn([run.binary], env=run.env(folder), stdout=log, stderr=subprocess.STDOUT, cwd=folder)
        dialog = wait_for("the refusal dialog", lambda: program.poll() is not None or (run.windows() or [None])[0],
                          timeout=30)
        if program.poll() is not None:
            with open(log_path) as log:
                raise Failure(f"start {start} ended without a dialog, status {program.returncode}: {log.read()}")
        if len(run.windows()) != 1 or web_process(program.pid) is not None:
            raise Failure(f"start {start}: windows {run.windows()}, web process {web_process(program.pid)}; "
                          "expected the dialog alone and no page")
        if start == 1:
            shutil.copy(run.screenshot("refused"), os.path.join(run.artifacts, "process-instance-lock-refused.png"))
        run.x("xdotool", "windowfocus", "--sync", dialog, "key", "Return")
        statuses.append(exit_status(program))
        with open(log_path) as log:
            said = log.read().strip()
    if statuses != [1, 1] or "not starting" not in said:
        raise Failure(f"unusable instance lock: statuses {statuses}, stderr {said!r}")
    if not os.path.isfile(os.path.join(data, "instance.lock", "keep.txt")):
        raise Failure("the folder at the lock's name lost its content")
    return (f"instance.lock a folder with a file in it, no session bus: two starts, each a native dialog and no "
            f"page, statuses {statuses}; the folder kept; stderr: {said.splitlines()[-1]!r}")


CLEAR_SECONDS = 8


def web_process_killed(run):
    folder, program, window, locked, listed = run.start_on_the_list("web-process",
                                                                    {"clearClipboardSeconds": CLEAR_SECONDS})
    shutil.copy(listed, os.path.join(run.artifacts, "process-list-before-kill.png"))
    # A revealed password, as the user left it, and a copied one whose clearing is pending.
    run.click(window, FIRST_PASSWORD_REVEAL)
    run.wait_screen_settled("revealed", listed)
    run.click(window, FIRST_PASSWORD_COPY)
    wait_for("the password on the clipboard", lambda: run.clipboard() == ENTRIES[0]["password"], timeout=10)
    copied = time.monotonic()

    victim = web_process(program.pid)
    if victim is None:
        raise Failure("no WebKitWebProcess under the program")
    first_victim = victim
    killed = time.monotonic()
    os.kill(victim, signal.SIGKILL)
    back_after = run.wait_screen("the unlock screen after the kill", locked, timeout=20) - killed
    replacement = wait_for("a new web process", lambda: web_process(program.pid), timeout=10)
    if replacement == first_victim:
        raise Failure("the web process was not replaced")

    run.unlock(window)
    menu_again = run.wait_screen_settled("menu-again", locked)
    run.click(window, FIRST_MENU_CARD)
    run.wait_screen_settled("list-again", menu_again)
    run.wait_screen("the entries saved before", listed, timeout=10)
    # The page that was to clear the clipboard died with its timer; the program clears it on time.
    wait_for("the clipboard to be cleared", lambda: run.clipboard() in ("", None),
             timeout=CLEAR_SECONDS + 10 - (time.monotonic() - copied))
    cleared_after = time.monotonic() - copied
    if cleared_after < CLEAR_SECONDS - 0.5:
        raise Failure(f"the clipboard was cleared {cleared_after:.1f} s after the copy, before its time")

    # A page that keeps dying: the third end within a minute gives up with a native dialog.
    for death in (2, 3):
        victim = wait_for("the web process", lambda: web_process(program.pid), timeout=10)
        os.kill(victim, signal.SIGKILL)
        if death == 2:
            run.wait_screen("the unlock screen after the second kill", locked, timeout=20)
    dialog = wait_for("the error dialog",
                      lambda: [w for w in run.x("xdotool", "search", "--onlyvisible", "--name", TITLE).stdout.split()
                               if w != window],
                      timeout=15)[0]
    shutil.copy(run.screenshot("gave-up"), os.path.join(run.artifacts, "process-gave-up.png"))
    run.x("xdotool", "windowfocus", "--sync", dialog, "key", "Return")
    status = exit_status(program)
    if status != 1:
        raise Failure(f"after giving up, status {status}, expected 1")
    with open(os.path.join(folder, "program.log")) as f:
        log = [line.strip() for line in f if "web process" in line]
    if len(log) != 3 or "crashed" not in log[0]:
        raise Failure(f"the program's reports of the web process: {log}")
    return (f"web process killed: unlock screen back {back_after:.2f} s after SIGKILL (new web process "
            f"{replacement} for {first_victim}), entries shown again after unlocking; the password copied before "
            f"the kill cleared {cleared_after:.1f} s after the copy ({CLEAR_SECONDS} s set); "
            f"third death within a minute: "
            f"error dialog, status {status}; stderr: {log[0]!r}")


def clipboard_on_close(run, clearing):
    settings = {"clearClipboardSeconds": 600} if clearing else {"autoClearClipboard": False}
    _, program, window, _, _ = run.start_on_the_list(f"close-clearing-{'on' if clearing else 'off'}", settings)
    run.click(window, FIRST_PASSWORD_COPY)
    password = ENTRIES[0]["password"]
    wait_for("the password on the clipboard", lambda: run.clipboard() == password, timeout=10)
    targets = run.clipboard("TARGETS").split()
    hint = run.clipboard("x-kde-passwordManagerHint")
    for target in ("UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "x-kde-passwordManagerHint"):
        if target not in targets:
            raise Failure(f"copied password: target {target} missing from {targets}")
    if hint != "secret":
        raise Failure(f"copied password: x-kde-passwordManagerHint is {hint!r}")
    # Another program takes the text over, as clipboard managers that keep the clipboard filled
    # do; then the window is closed with its close control.
    keeper = run.spawn(["xclip", "-quiet", "-selection", "clipboard", "-i"], env=dict(os.environ, DISPLAY=run.display),
                       stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    keeper.stdin.write(password.encode())
    keeper.stdin.close()
    wait_for("the other owner", lambda: "x-kde-passwordManagerHint" not in (run.clipboard("TARGETS") or ""), timeout=10)
    send_close(run.display, window)
    status = exit_status(program)
    left = run.clipboard()
    if status != 0:
        raise Failure(f"closing the window: status {status}")
    if clearing and left == password:
        raise Failure("closed with a clearing pending: the clipboard still holds the password")
    if not clearing and left != password:
        raise Failure(f"closed with clearing off: the clipboard was changed to {left!r}")
    keeper.terminate()
    return (f"window closed, clearing {'on (600 s, pending)' if clearing else 'off'}: status {status}, "
            f"clipboard afterwards {left!r}"
            + (f"; targets of the copy: {' '.join(targets)}; hint {hint!r}" if clearing else ""))


def memory_protection(run):
    # As an unprivileged user: root may attach to anything. Tests run as root in CI, so the
    # program runs as "nobody" there, from a copy that user can reach.
    if os.geteuid() == 0:
        user = pwd.getpwnam("nobody")
        as_user = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups"]
    else:
        user, as_user = pwd.getpwuid(os.geteuid()), []
    folder = run.folder("unprivileged", owner=user if as_user else None)
    binary = os.path.join(folder, "kuredora")
    shutil.copy2(run.binary, binary)
    os.chmod(binary, 0o755)
    # The web-process extension comes along, where the program looks for it beside itself.
    extension = os.path.join(os.path.dirname(run.binary), "web-extension")
    if not os.path.isdir(extension):
        raise Failure(f"no web-process extension at {extension}")
    shutil.copytree(extension, os.path.join(folder, "web-extension"))
    env = run.env(folder)

    def unlimited_cores():
        # The launching shell allows cores ("ulimit -c unlimited"): the program must undo that.
        resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

    program, _ = run.start_program(folder, env, command=as_user + [binary], preexec_fn=unlimited_cores)
    pid = wait_for("the program's process", lambda: next(
        (child for child in [program.pid] + children(program.pid) if open(f"/proc/{child}/comm").read().strip()
         == "kuredora"), None))
    web = wait_for("the web process", lambda: web_process(pid))
    # The extension makes it non-dumpable as it starts up, before it loads the page; the first
    # moments after exec it is still dumpable.
    try:
        wait_for("the web process to turn non-dumpable", lambda: os.stat(f"/proc/{web}/mem").st_uid == 0, timeout=15)
    except Failure:
        pass  # said with the owners below
    lines = []
    for who, process in (("program", pid), ("web process", web)):
        limits, line = core_limits(process)
        lines.append(f"{who}: {line}")
        if limits != ["0", "0"]:
            raise Failure(f"{who}: core limits {limits}, expected soft and hard 0")

    # Not dumpable, the program and its web process alike: the kernel hands the process's /proc
    # files (memory, maps, environment) to root.
    for who, process in (("program", pid), ("web process", web)):
        owners = {name: os.stat(f"/proc/{process}/{name}").st_uid for name in ("mem", "maps", "environ")}
        if any(owner != 0 for owner in owners.values()) or user.pw_uid == 0:
            raise Failure(f"{who}: /proc/{process} files owned by {owners}, expected root's (uid 0) for a "
                          f"process of {user.pw_name}")

    def gdb(target):
        return subprocess.run(as_user + ["gdb", "-nx", "-batch", "-p", str(target), "-ex", "info proc"],
                              env=env, capture_output=True, text=True, timeout=60)
    # The same user may debug its own processes here, as a control shows.
    control = run.spawn(as_user + ["sleep", "60"])
    time.sleep(0.2)
    allowed = gdb(control.pid)
    if f"process {control.pid}" not in allowed.stdout:
        # Yama's ptrace_scope forbids it here already; only the /proc ownership above tells.
        raise Failure(f"gdb cannot attach even to a plain process of the same user, so it proves nothing "
                      f"here (is kernel.yama.ptrace_scope above 0?): {allowed.stderr[-300:]}")
    refusals = []
    for who, process in (("program", pid), ("web process", web)):
        refused = gdb(process)
        refusal = next((line for line in (refused.stdout + refused.stderr).splitlines() if "ptrace" in line), "")
        if "Operation not permitted" not in refusal or f"process {process}" in refused.stdout:
            raise Failure(f"gdb attached to the {who}: {refused.stdout[-300:]} {refused.stderr[-300:]}")
        refusals.append(refusal)
    refusal = refusals[0]

    # A real crash (abort) of the web process and then of the program writes no core file. (A
    # SIGSEGV sent from outside would not do: the web process's engine catches it.)
    with open("/proc/sys/kernel/core_pattern") as f:
        pattern = f.read().strip()
    if os.readlink(f"/proc/{web}/cwd") != folder:
        raise Failure("the web process does not run in the folder where a core file would appear")
    os.kill(web, signal.SIGABRT)
    wait_for("a new web process", lambda: web_process(pid) not in (None, web), timeout=15)
    os.kill(pid, signal.SIGABRT)
    program.wait(timeout=20)
    cores = [name for name in os.listdir(folder) if name.startswith("core")]
    control_crash = subprocess.run(as_user + ["sh", "-c", "ulimit -c unlimited; kill -ABRT $$"], cwd=folder,
                                   timeout=30)
    control_cores = [name for name in os.listdir(folder) if name.startswith("core")]
    if cores:
        raise Failure(f"crashes wrote core files: {cores}")
    control.terminate()
    return (f"as user {user.pw_name}, started with core limits unlimited: " + "; ".join(lines) +
            f"; /proc/PID/mem, maps, environ of the program and of its web process owned by uid 0; gdb -p on "
            f"the program: {refusal!r}, on the web process: {refusals[1]!r} (on a plain process of the same user "
            f"it attaches); "
            f"SIGABRT to the web process, then to the program: no core file in their folder "
            f"(core_pattern {pattern!r}; a plain process crashing there with status {control_crash.returncode} "
            f"left {len(control_cores)} core file(s))")


def session_bus(run, env):
    """A private session bus (dbus-run-session keeps it while its child runs), for the program and
    for the screen saver's signal."""
    bus = run.spawn(["dbus-run-session", "--", "sh", "-c", 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec sleep 600'],
                    env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()


DRAFT_PASSWORD = "Draft-Secret-8412"


def lock_renews_the_page(run):
    """A lock with no entry editor open replaces the web process, and the unlock screen is back at
    once; a lock while an editor is open covers it entirely, replaces the process too, and the
    editor is back with its draft after unlocking."""
    folder = run.folder("renewal")
    # Scroll bars always drawn: an overlay one shows for a moment when a view appears and then
    # fades, so a picture taken while it showed would not match one taken after.
    env = run.env(folder, GTK_OVERLAY_SCROLLING="0")
    session_bus(run, env)
    run.make_vault(folder)
    blank = run.screenshot("blank")
    program, window = run.start_program(folder, env)
    locked = run.wait_screen_settled("locked", blank)
    run.unlock(window)
    menu = run.wait_screen_settled("menu", locked)

    first = wait_for("the web process", lambda: web_process(program.pid))
    run.x("xdotool", "windowfocus", "--sync", window, "key", "ctrl+l")
    pressed = time.monotonic()
    back_after = run.wait_screen("the unlock screen after Ctrl+L", locked, timeout=20) - pressed
    second = wait_for("a fresh web process", lambda: web_process(program.pid) not in (None, first)
                      and web_process(program.pid), timeout=15)
    wait_for("the old web process to be gone", lambda: not os.path.exists(f"/proc/{first}"), timeout=10)

    # Unlocked again, with an entry editor open, a title and a password typed into it.
    run.unlock(window)
    run.wait_screen("the menu again", menu)
    run.x("xdotool", "key", "ctrl+n")
    editor = run.wait_screen_settled("editor", menu)
    run.x("xdotool", "type", "--delay", "15", "draft kept")
    # From the title past the reading, the account and the generator's button.
    run.x("xdotool", "key", "--delay", "50", "Tab", "Tab", "Tab", "Tab")
    run.x("xdotool", "type", "--delay", "15", DRAFT_PASSWORD)
    # Back to the end of the title, where the editor opened again after the unlock has its focus.
    run.click(window, EDITOR_TITLE_END)
    draft = run.wait_screen_settled("draft", editor)
    # The desktop locks (its screen saver starts): the page locks over the open editor, and
    # nothing of the editor shows past the unlock screen.
    sent = subprocess.run(["gdbus", "emit", "--session", "--object-path", "/org/freedesktop/ScreenSaver",
                           "--signal", "org.freedesktop.ScreenSaver.ActiveChanged", "true"],
                          env=env, capture_output=True, text=True, timeout=15)
    if sent.returncode != 0:
        raise Failure(f"gdbus emit: {sent.stderr}")
    run.wait_screen("the unlock screen over the editor, as without it", locked)
    shutil.copy(run.screenshot("locked-over-the-draft"), os.path.join(run.artifacts, "process-locked-over-draft.png"))
    third = wait_for("a fresh web process after the lock over the editor",
                     lambda: web_process(program.pid) not in (None, second) and web_process(program.pid),
                     timeout=15)
    wait_for("the web process that held the draft to be gone", lambda: not os.path.exists(f"/proc/{second}"),
             timeout=10)
    run.unlock(window)
    run.wait_screen("the editor with its draft after unlocking", draft)
    shutil.copy(run.screenshot("draft-after-unlock"), os.path.join(run.artifacts, "process-draft-after-lock.png"))

    program.terminate()
    exit_status(program)
    with open(os.path.join(folder, "program.log")) as f:
        reports = [line.strip() for line in f if "web process" in line]
    if reports:
        raise Failure(f"the program reported: {reports}")
    return (f"lock renews the page: unlock screen back {back_after:.2f} s after Ctrl+L, web process {first} "
            f"replaced by {second} and gone, nothing reported on stderr; locked by the screen saver with an "
            f"editor open: nothing of it shown, web process {second} replaced by {third}, the draft shown again "
            f"after unlocking")


def main(binary, artifacts):
    run = Run(binary, artifacts)
    passed, failures = [], []
    scenarios = [
        ("second start without a session bus", lambda: second_start(run, with_bus=False)),
        ("second start with a session bus", lambda: second_start(run, with_bus=True)),
        ("second start, instance lock a link", lambda: second_start(run, with_bus=False, broken_lock=True)),
        ("instance lock unusable", lambda: unusable_instance_lock(run)),
        ("web process killed", lambda: web_process_killed(run)),
        ("window closed, clearing on", lambda: clipboard_on_close(run, clearing=True)),
        ("window closed, clearing off", lambda: clipboard_on_close(run, clearing=False)),
        ("no core files, no debugger", lambda: memory_protection(run)),
        ("a lock renews the page", lambda: lock_renews_the_page(run)),
    ]
    only = os.environ.get("KUREDORA_ONLY")
    try:
        run.start_display()
        for name, scenario in scenarios:
            if only and not any(o in name for o in only.split(",")):
                continue
            try:
                figure = scenario()
                passed.append(name)
                print("ok:", figure, flush=True)
            except (Failure, subprocess.TimeoutExpired, OSError) as failure:
                failures.append(f"{name}: {failure}")
            finally:
                # Whatever a failed scenario left running ends before the next one starts.
                run.end_leftovers(keep=1)
    finally:
        run.end_all()
    return report(passed, failures)


if __name__ == "__main__":
    script_main(main, __doc__)
