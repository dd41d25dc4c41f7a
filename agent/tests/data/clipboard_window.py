#!/usr/bin/python3
# A GTK 3 application for the clipboard tests: another X client that owns,
# reads and selects. One window with a text field; it prints "ready" once
# the window is on screen, then answers one line per command read from the
# FIFO named by its second argument (byte strings as hex):
#   own TARGET HEX [TARGET HEX ...]  takes CLIPBOARD with these targets -> "owned"
#   read TARGET                      the CLIPBOARD's TARGET -> "data HEX" or "none"
#   entry                            the text field's text -> "entry HEX"
#   select HEX                       puts this text in the field and selects it -> "selected"
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

CLIPBOARD = Gdk.Atom.intern("CLIPBOARD", False)
window = entry = None
owner = Gtk.Invisible()
offered = {}


def reply(line):
    print(line, flush=True)


def selection_get(_widget, data, _info, _time):
    name = data.get_target().name()
    if name in offered:
        data.set(Gdk.Atom.intern(name, False), 8, offered[name])


owner.connect("selection-get", selection_get)


def own(words):
    offered.clear()
    Gtk.selection_clear_targets(owner, CLIPBOARD)
    for name, value in zip(words[0::2], words[1::2]):
        offered[name] = bytes.fromhex(value)
        Gtk.selection_add_target(owner, CLIPBOARD, Gdk.Atom.intern(name, False), 0)
    Gtk.selection_owner_set(owner, CLIPBOARD, Gdk.CURRENT_TIME)
    reply("owned")


def read(target):
    clipboard = Gtk.Clipboard.get(CLIPBOARD)
    data = clipboard.wait_for_contents(Gdk.Atom.intern(target, False))
    raw = data.get_data() if data is not None and data.get_length() >= 0 else None
    reply("none" if raw is None else "data " + bytes(raw).hex())


def command(source, _condition):
    line = source.readline()
    if not line:
        Gtk.main_quit()
        return False
    words = line.split()
    if words[0] == "own":
        own(words[1:])
    elif words[0] == "read":
        read(words[1])
    elif words[0] == "entry":
        reply("entry " + entry.get_text().encode().hex())
    elif words[0] == "select":
        entry.set_text(bytes.fromhex(words[1]).decode() if len(words) > 1 else "")
        entry.grab_focus()
        entry.select_region(0, -1)
        reply("selected")
    return True


window = Gtk.Window(title=sys.argv[1] if len(sys.argv) > 1 else "Clipboard")
window.set_default_size(320, 120)
entry = Gtk.Entry()
window.add(entry)
window.connect("map-event", lambda *_a: reply("ready"))
window.connect("destroy", Gtk.main_quit)
window.show_all()
# Opened for writing too, so opening never waits for the test's end.
commands = os.fdopen(os.open(sys.argv[2], os.O_RDWR), "r")
GLib.io_add_watch(commands, GLib.IO_IN | GLib.IO_HUP, command)
Gtk.main()
