#!/usr/bin/python3
"""Counts the copies of the master password and of the entries' secrets left in the program's
memory and in its web process's, after two lock cycles. A measuring helper, not a test: it prints
figures and passes or fails nothing. Needs root (gcore attaches to non-dumpable processes).

The vault holds 20 entries, every value distinct: the first (the one shown and copied) with an
earlier password in its history, each of the others with a secret extra field and a history
version (an earlier password and an earlier field value). Each cycle: unlock (typed
with xdotool), open the list, show the first entry's password, copy it, delete the entry and take
the delete back (two saves of the whole list), lock with Ctrl+L. Then,
locked, `gcore` writes a core image of the program and of the web process showing the page now,
and the images are searched for every secret as UTF-8 (which is also the engine's 8-bit form for
these ASCII texts) and as UTF-16LE. The first entry's password, the one shown and copied, is
counted on its own; the other values are given as the fewest and most copies of one value. A
second line tells where all the copies lie, by the mapping that holds each (the process's maps
read just before the image is written).

    secret_copies.py KUREDORA_BINARY ARTIFACTS_FOLDER
"""
import bisect
import mmap
import os
import re
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, invoke_back_end, script_main, wait_for, web_process  # noqa: E402
from process_e2e import (FIRST_MENU_CARD, FIRST_PASSWORD_COPY, FIRST_PASSWORD_REVEAL, SAME_SCREEN_PIXELS,  # noqa: E402
                         Run)

# Distinctive enough that no library or font holds them by chance.
MASTER = "Qx7-master-Zebra-4711"
ENTRY_PASSWORD = "Vt9-entry-Walrus-0815"
ENTRY_COUNT = 20
CYCLES = 2


def secret(kind, number):
    return f"Kz{kind}-{number:02d}-Narwhal-{7919 * (number + 1) % 10000:04d}"


def entries():
    """The first (shown and copied) sorts first; the others carry a secret field and a history."""
    items = [{"id": "1", "title": "GitHub", "account": "taro@example.jp", "password": ENTRY_PASSWORD,
              "history": [{"changedAt": "1700000000000", "account": "taro@example.jp",
                           "password": secret("Old", 0)}]}]
    for number in range(1, ENTRY_COUNT):
        items.append({
            "id": str(number + 1), "title": f"Site {number:02d}", "account": f"user{number}",
            "password": secret("Pass", number),
            "fields": [{"label": "暗証番号", "value": secret("Field", number), "secret": True}],
            "history": [{"changedAt": "1700000000000", "account": f"user{number}",
                         "password": secret("Old", number),
                         "fields": [{"label": "暗証番号", "value": secret("OldField", number), "secret": True}]}],
        })
    return items


# The secrets counted together, by kind: every value but the first entry's password.
KINDS = {
    "passwords": [secret("Pass", n) for n in range(1, ENTRY_COUNT)],
    "secret fields": [secret("Field", n) for n in range(1, ENTRY_COUNT)],
    "history passwords": [secret("Old", n) for n in range(ENTRY_COUNT)],
    "history fields": [secret("OldField", n) for n in range(1, ENTRY_COUNT)],
}


def regions(pid):
    """The process's mappings, (start, end, what), in address order: a file's path, "[heap]" (the
    C library's main heap), "[stack]", "anonymous, 64 MiB-aligned" (where the C library puts the
    heaps of other threads), or "anonymous" (the engine's own allocator among them)."""
    found = []
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            fields = line.split(maxsplit=5)
            start, end = (int(part, 16) for part in fields[0].split("-"))
            what = fields[5].strip() if len(fields) > 5 else "anonymous"
            # The C library's heaps of other threads each lie in a 64 MiB-aligned mapping.
            if what == "anonymous" and start % (64 << 20) == 0 and end - start <= (64 << 20):
                what = "anonymous, 64 MiB-aligned"
            found.append((start, end, what))
    return found


def load_segments(data):
    """The core image's loaded segments, (file offset, address, size), in file order."""
    (phoff,), (phentsize, phnum) = struct.unpack_from("<Q", data, 32), struct.unpack_from("<HH", data, 54)
    segments = []
    for index in range(phnum):
        kind, _, offset, address, _, size = struct.unpack_from("<IIQQQQ", data, phoff + index * phentsize)
        if kind == 1 and size > 0:  # PT_LOAD
            segments.append((offset, address, size))
    return sorted(segments)


def counts(path, maps):
    """Every secret's copies in a core image, UTF-8 and UTF-16LE, in one pass over the mapped file
    (an image runs to gigabytes), and where the copies of all of them lie, by mapping."""
    texts = [MASTER, ENTRY_PASSWORD] + [value for values in KINDS.values() for value in values]
    needles = [text.encode() for text in texts] + [text.encode("utf-16-le") for text in texts]
    found = dict.fromkeys(needles, 0)
    where = {}
    pattern = re.compile(b"|".join(re.escape(needle) for needle in needles))
    starts = [start for start, _, _ in maps]
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as data:
        segments = load_segments(data)
        offsets = [offset for offset, _, _ in segments]
        for match in pattern.finditer(data):
            found[match.group()] += 1
            segment = bisect.bisect_right(offsets, match.start()) - 1
            offset, address, _ = segments[segment]
            at = address + match.start() - offset
            region = bisect.bisect_right(starts, at) - 1
            label = maps[region][2] if region >= 0 and at < maps[region][1] else "?"
            form = "UTF-8" if match.group().decode("latin-1").isascii() and b"\0" not in match.group() else "UTF-16LE"
            where[(label, form)] = where.get((label, form), 0) + 1
    return {text: (found[text.encode()], found[text.encode("utf-16-le")]) for text in texts}, where


def describe(path, maps):
    """Two lines of figures for one core image: the copies, and where they lie."""
    found, where = counts(path, maps)
    (master8, master16), (entry8, entry16) = found[MASTER], found[ENTRY_PASSWORD]
    parts = [f"master password {master8} + {master16}", f"shown password {entry8} + {entry16}"]
    for kind, values in KINDS.items():
        copies = [found[value] for value in values]
        low8, high8 = min(c[0] for c in copies), max(c[0] for c in copies)
        low16, high16 = min(c[1] for c in copies), max(c[1] for c in copies)
        parts.append(f"{kind} {low8}-{high8} + {low16}-{high16}")
    places = ", ".join(f"{label} {form} {number}" for (label, form), number in sorted(where.items()))
    return ", ".join(parts) + "\n    in: " + (places or "nowhere")


def dump(pid, folder, name):
    prefix = os.path.join(folder, name)
    result = subprocess.run(["gcore", "-o", prefix, str(pid)], capture_output=True, text=True, timeout=300)
    image = f"{prefix}.{pid}"
    if result.returncode != 0 or not os.path.exists(image):
        raise Failure(f"gcore {pid}: {result.stderr[-300:]}")
    return image


def main(binary, artifacts):
    if os.geteuid() != 0:
        sys.exit("run as root: gcore must attach to non-dumpable processes")
    with Run(binary, artifacts) as run:
        run.start_display()
        folder = run.folder("secrets")
        invoke_back_end(run.binary, run.env(folder),
                        [{"cmd": "save_passwords", "args": {"masterPassword": MASTER, "items": entries()}}])
        blank = run.screenshot("blank")
        program, window = run.start_program(folder)
        locked = run.wait_screen_settled("locked", blank)
        first_web = web_process(program.pid)
        listed = None
        for cycle in range(CYCLES):
            run.x("xdotool", "windowfocus", "--sync", window)
            run.x("xdotool", "type", "--delay", "15", MASTER)
            run.x("xdotool", "key", "Return")
            shown = run.wait_screen_settled(f"unlocked-{cycle}", locked)
            # A page kept over the lock comes back on the list; a fresh one on the menu.
            if listed is None or run.different_pixels(shown, listed) > SAME_SCREEN_PIXELS:
                run.click(window, FIRST_MENU_CARD)
                listed = run.wait_screen_settled(f"list-{cycle}", shown)
            run.click(window, FIRST_PASSWORD_REVEAL)
            revealed = run.wait_screen_settled(f"revealed-{cycle}", listed)
            run.click(window, FIRST_PASSWORD_COPY)
            time.sleep(1)
            # Two saves of the whole list: Delete on the entry (its copy button has the focus)
            # moves it to the trash, Ctrl+Z puts it back.
            run.x("xdotool", "windowfocus", "--sync", window, "key", "Delete")
            deleted = run.wait_screen_settled(f"deleted-{cycle}", revealed)
            run.x("xdotool", "windowfocus", "--sync", window, "key", "ctrl+z")
            revealed = run.wait_screen_settled(f"restored-{cycle}", deleted)
            run.x("xdotool", "windowfocus", "--sync", window, "key", "ctrl+l")
            locked = run.wait_screen_settled(f"locked-{cycle}", revealed)
            time.sleep(2)  # a renewal, if any, has run; the fresh page has settled
        web = wait_for("the web process", lambda: web_process(program.pid))
        with tempfile.TemporaryDirectory(prefix="kuredora-cores-") as cores:
            lines = []
            for who, pid in (("program", program.pid), ("web process", web)):
                maps = regions(pid)
                image = dump(pid, cores, who.replace(" ", "-"))
                size = os.path.getsize(image) / 2**20
                lines.append(f"{who} (pid {pid}, image {size:.0f} MiB), UTF-8 + UTF-16LE: {describe(image, maps)}")
                os.remove(image)
        program.terminate()
        program.wait(timeout=20)
    print(f"{ENTRY_COUNT} entries, after {CYCLES} lock cycles (web process at start {first_web}, now {web}):")
    for line in lines:
        print("  " + line)
    return 0


if __name__ == "__main__":
    script_main(main, __doc__)
