"""What the window tests share: a display, private folders, the program and a WebDriver client.

Every test run gets its own Xvfb display (Xvfb picks a free one), its own temporary folder with
a private HOME and XDG folders for each start of the program, and ends whatever it started.
WebKitWebDriver starts the program itself, through a small script that tells which process it is
or how it ended. Every WebDriver call and every tool run has a timeout.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
TITLE = "^クレドラ$"


class Failure(Exception):
    pass


class Checks(list):
    """The names of the checks that held; a check that fails raises with its detail."""

    def __call__(self, name, ok, detail=""):
        if not ok:
            raise Failure(f"{name}: {detail}")
        self.append(name)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, timeout=20.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(interval)
    raise Failure(f"timed out waiting for {what}")


def x(command, display, timeout=15, **kwargs):
    # Xvfb now and then refuses a connection when many clients connect at once (a few in 100
    # under load): a tool that could not open the display is run again.
    for _ in range(3):
        result = subprocess.run(command, env=dict(os.environ, DISPLAY=display), capture_output=True,
                                text=True, timeout=timeout, **kwargs)
        if result.returncode == 0 or "display" not in result.stderr.lower():
            break
        time.sleep(0.1)
    return result


def button(label):
    return f"//button[normalize-space(.)='{label}' or @title='{label}']"


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None, timeout=30):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read())["value"]
        except urllib.error.HTTPError as error:
            raise Failure(f"{method} {path}: {error.read().decode(errors='replace')[:300]}")

    def s(self, method, path, body=None, timeout=30):
        return self.call(method, f"/session/{self.session}{path}", body, timeout)

    def start(self, binary):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}}
        self.session = self.call("POST", "/session", caps, timeout=60)["sessionId"]

    def end(self):
        if self.session:
            try:
                self.call("DELETE", f"/session/{self.session}", timeout=15)
            except Exception:  # noqa: BLE001 - the program is ended afterwards either way
                pass
            self.session = None

    def script(self, source, *args):
        return self.s("POST", "/execute/sync", {"script": source, "args": list(args)})

    def invoke(self, name, args):
        """Calls the page's host bridge directly and reports how the promise settled."""
        return self.s("POST", "/execute/async", {"script": """
            const done = arguments[arguments.length - 1];
            window.__KUREDORA_HOST__.invoke(arguments[0], arguments[1])
              .then((value) => done({ok: value}), (error) => done({err: error}));
        """, "args": [name, json.dumps(args)]})

    def present(self, xpath):
        return bool(self.s("POST", "/elements", {"using": "xpath", "value": xpath}))

    def find(self, xpath, timeout=10):
        def attempt():
            try:
                found = self.s("POST", "/elements", {"using": "xpath", "value": xpath})
            except Failure as failure:
                # An element the query met was taken out of the page meanwhile (a screen going
                # away as the page changes): the page is still settling, so ask again.
                if "stale element reference" in str(failure):
                    return None
                raise
            return found[0][ELEMENT] if found else None
        return wait_for(f"element {xpath}", attempt, timeout)

    def click(self, xpath):
        self.s("POST", f"/element/{self.find(xpath)}/click", {})

    def type(self, xpath, text):
        self.s("POST", f"/element/{self.find(xpath)}/value", {"text": text})

    def page_text(self):
        return self.script("return document.body ? document.body.innerText : ''")

    def wait_text(self, text, timeout=20):
        wait_for(f"text {text!r}", lambda: text in self.page_text(), timeout)


def set_up_vault(driver, master):
    """The first start's form filled in and sent; returns once the menu shows."""
    driver.wait_text("マスターパスワードの設定", timeout=30)
    driver.type("(//input[@type='password'])[1]", master)
    driver.type("(//input[@type='password'])[2]", master)
    driver.click(button("匣蔵 (Kozokura) を作成"))
    # The menu is on the page behind the form all along: wait for the session itself.
    wait_unlocked(driver)


def unlock(driver, master):
    """The unlock form filled in and sent; returns once the session shows unlocked."""
    driver.type("//input[@type='password']", master)
    driver.click(button("ロック解除"))
    wait_unlocked(driver)


def wait_unlocked(driver):
    # The header's lock button says 解除中 while unlocked, whichever view comes back.
    wait_for("the session unlocked", lambda: (lambda text: "未ログイン" not in text and "解除中" in text)(
        driver.page_text()))


def children(pid):
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(child) for child in f.read().split()]
        except OSError:
            pass
    return found


def web_process(pid):
    for child in children(pid):
        try:
            with open(f"/proc/{child}/comm") as f:
                if f.read().strip().startswith("WebKitWebProces"):
                    return child
        except OSError:
            pass
    return None


def kill_tree(pid):
    """SIGKILL to a process and everything below it, the lowest first."""
    for child in children(pid):
        kill_tree(child)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def end_process(process):
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=10)


def invoke_back_end(binary, env, requests):
    """Runs requests through the kuredora-invoke beside the binary, as the program would."""
    invoke = os.path.join(os.path.dirname(binary), "kuredora-invoke")
    lines = "".join(json.dumps(request) + "\n" for request in requests)
    answers = subprocess.run([invoke], input=lines, text=True, capture_output=True, timeout=60, env=env,
                             check=True).stdout.splitlines()
    if len(answers) != len(requests) or any("ok" not in json.loads(answer) for answer in answers):
        raise Failure(f"setting up the vault: {answers}")
    return answers


class Wrapper:
    """The program as WebKitWebDriver starts it: a script in between that records either the
    program's process id (it then becomes the program) or, with keep_status, its exit status."""

    def __init__(self, work, binary, keep_status=False):
        self.path = os.path.join(work, "kuredora-under-test")
        self.pid_file = os.path.join(work, "pid")
        self.status_file = os.path.join(work, "status")
        self.keep_status = keep_status
        with open(self.path, "w") as f:
            if keep_status:
                f.write(f'#!/bin/sh\n"{binary}" "$@"\necho $? > "{self.status_file}"\n')
            else:
                f.write(f'#!/bin/sh\necho $$ > "{self.pid_file}"\nexec "{binary}" "$@"\n')
        os.chmod(self.path, 0o755)

    def pid(self):
        with open(self.pid_file) as f:
            return int(f.read().strip())

    def status(self):
        """The exit status as written, once the program has ended; None before."""
        try:
            with open(self.status_file) as f:
                return f.read().strip() or None
        except OSError:
            return None

    def end(self):
        if self.keep_status:
            subprocess.run(["pkill", "-f", self.path], check=False)
            return
        try:
            os.kill(self.pid(), signal.SIGTERM)
        except (OSError, ValueError):
            pass


class Run:
    """One Xvfb display, a temporary folder, and the processes started for one test run;
    everything is ended, and the folder removed, at the end."""

    def __init__(self, binary, artifacts, prefix):
        self.binary = os.path.abspath(binary)
        self.artifacts = artifacts
        os.makedirs(artifacts, exist_ok=True)
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.display = None
        self.processes = []
        self.driver = None
        self.wrapper = None
        self.webdriver = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.end_all()

    def env(self, folder, **extra):
        """A private environment: its own home, data, config and cache folders, no session bus."""
        env = {key: value for key, value in os.environ.items() if not key.startswith(("XDG_", "DBUS_"))}
        env.update(DISPLAY=self.display, HOME=folder, XDG_DATA_HOME=os.path.join(folder, "data"),
                   XDG_CONFIG_HOME=os.path.join(folder, "config"), XDG_CACHE_HOME=os.path.join(folder, "cache"),
                   # An address where nothing listens: GLib then has no bus, as on a minimal desktop.
                   DBUS_SESSION_BUS_ADDRESS=f"unix:path={folder}/no-session-bus",
                   # No accessibility bus either.
                   NO_AT_BRIDGE="1")
        env.update(extra)
        return env

    def folder(self, name, owner=None):
        path = os.path.join(self.work, name)
        for sub in ("", "data", "config", "cache"):
            os.makedirs(os.path.join(path, sub), exist_ok=True)
            if owner is not None:
                os.chown(os.path.join(path, sub), owner.pw_uid, owner.pw_gid)
        return path

    def spawn(self, command, **kwargs):
        process = subprocess.Popen(command, **kwargs)
        self.processes.append(process)
        return process

    def x(self, *command, **kwargs):
        return x(list(command), self.display, timeout=30, **kwargs)

    def start_display(self):
        # Xvfb picks a free display itself: other test runs on this machine have their own.
        read_end, write_end = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=[write_end])
        os.close(write_end)
        with os.fdopen(read_end) as announced:
            number = announced.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.display = f":{number}"
        wait_for("Xvfb", lambda: self.x("xdpyinfo").returncode == 0, timeout=15)

    def windows(self, name=TITLE):
        return self.x("xdotool", "search", "--onlyvisible", "--name", name).stdout.split()

    def window(self, name, timeout=15):
        return wait_for(f"the window {name}", lambda: (self.windows(name) or [None])[0], timeout=timeout)

    def picture(self, name):
        """A picture of the whole screen into the artifacts folder."""
        self.x("import", "-window", "root", os.path.join(self.artifacts, name))

    def failure_picture(self, name):
        try:
            self.picture(name)
        except Exception:  # noqa: BLE001 - the picture is only a help
            pass

    def start_program(self, folder, env=None, command=None, **kwargs):
        """Starts the program and waits for its window; returns both. A start that failed only
        because Xvfb refused its connection (see x) is repeated."""
        log_path = os.path.join(folder, "program.log")
        for _ in range(3):
            with open(log_path, "w") as log:
                process = self.spawn(command or [self.binary], env=env or self.env(folder), stdout=log,
                                     stderr=subprocess.STDOUT, cwd=folder, **kwargs)
            window = wait_for("the program's window",
                              lambda: process.poll() is not None or (self.windows() or [None])[0], timeout=30)
            if process.poll() is None:
                return process, window
            with open(log_path) as log:
                said = log.read()
            if "no display" not in said:
                raise Failure(f"the program ended at start with status {process.returncode}: {said}")
        raise Failure("the program could not open the display")

    def start_driven(self, env, keep_status=False, log=None):
        """WebKitWebDriver on a free port, and a session in which it starts the program (through
        a Wrapper); returns the client. Ended, with the program, by end_driven or at the end."""
        self.wrapper = Wrapper(self.work, self.binary, keep_status)
        port = free_port()
        if log:
            output = dict(stdout=log, stderr=subprocess.STDOUT)
        else:
            output = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.webdriver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, **output)
        self.driver = WebDriver(port)

        def listening():
            with socket.socket() as probe:
                return probe.connect_ex(("127.0.0.1", port)) == 0
        wait_for("WebKitWebDriver", listening, timeout=15)
        self.driver.start(self.wrapper.path)
        return self.driver

    def end_driven(self):
        if self.driver is not None:
            self.driver.end()
        if self.wrapper is not None:
            self.wrapper.end()
        if self.webdriver is not None:
            end_process(self.webdriver)
        self.driver = self.wrapper = self.webdriver = None

    def end_leftovers(self, keep=0):
        """Ends every process started after the first `keep`, with whatever they started."""
        for process in reversed(self.processes[keep:]):
            if process.poll() is None:
                kill_tree(process.pid)
                process.wait(timeout=10)
        del self.processes[keep:]

    def end_all(self):
        self.end_driven()
        self.end_leftovers(keep=1)
        # The display last, and let go of gently so that it removes its lock file.
        for process in self.processes:
            end_process(process)
        self.processes = []
        shutil.rmtree(self.work, ignore_errors=True)


def report(passed, failures, figures=()):
    """Prints the outcome; returns the exit status."""
    for figure in figures:
        print("ok:", figure)
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(passed)} passed, {len(failures)} failed")
    return 1 if failures else 0


def script_main(main, usage):
    """The command line every window test takes: BINARY ARTIFACTS_FOLDER."""
    if len(sys.argv) != 3:
        sys.exit(usage)
    sys.exit(main(sys.argv[1], sys.argv[2]))
