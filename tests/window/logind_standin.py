#!/usr/bin/python3
"""A stand-in for logind on a private bus, for the window tests.

Owns org.freedesktop.login1 on the bus at ADDRESS, answers GetSession and GetSessionByPID with
one session's object path, and sends logind's signals when told to on standard input, one
command a line:

    sleep        Manager.PrepareForSleep(true)
    wake         Manager.PrepareForSleep(false)
    lock         Session.Lock on the session it gave out
    lock-other   Session.Lock on another session

It prints "ready" once it owns the name, and "asked NAME ARGUMENT" for every question.

    logind_standin.py ADDRESS
"""
import os
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.login1"
PATH = "/org/freedesktop/login1"
OURS = PATH + "/session/_32"     # session "2", escaped as logind does
OTHER = PATH + "/session/_33"
MANAGER = """
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSession"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
    <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
    <signal name="PrepareForSleep"><arg type="b"/></signal>
  </interface>
</node>
"""


def say(text):
    print(text, flush=True)


def main(address):
    loop = GLib.MainLoop()
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        say(f"asked {method} {parameters.unpack()[0]}")
        invocation.return_value(GLib.Variant("(o)", (OURS,)))

    info = Gio.DBusNodeInfo.new_for_xml(MANAGER).interfaces[0]
    bus.register_object(PATH, info, on_call, None, None)
    owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
    if owned.unpack()[0] != 1:
        sys.exit(f"could not own {NAME}")
    say("ready")

    def emit(path, interface, member, parameters=None):
        bus.emit_signal(None, path, interface, member, parameters)
        bus.flush_sync(None)

    commands = {
        "sleep": lambda: emit(PATH, "org.freedesktop.login1.Manager", "PrepareForSleep", GLib.Variant("(b)", (True,))),
        "wake": lambda: emit(PATH, "org.freedesktop.login1.Manager", "PrepareForSleep", GLib.Variant("(b)", (False,))),
        "lock": lambda: emit(OURS, "org.freedesktop.login1.Session", "Lock"),
        "lock-other": lambda: emit(OTHER, "org.freedesktop.login1.Session", "Lock"),
    }

    pending = b""

    def on_input(fd, condition):
        nonlocal pending
        data = os.read(fd, 4096)
        if not data:
            loop.quit()
            return False
        pending += data
        *lines, pending = pending.split(b"\n")
        for line in lines:
            name = line.decode().strip()
            if name in commands:
                commands[name]()
                say(f"sent {name}")
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)
    loop.run()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
