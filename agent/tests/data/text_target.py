#!/usr/bin/python3
# A small GTK 3 application to type into: one window with a text field and a
# password field. Arguments: application id, title, the field that gets the
# focus ("entry" or "password"), the text field's text, and the selection
# in it as start and end characters.
#
# It prints "ready" once its window is on screen, "active" each time the
# window gets the keyboard focus, "key NAME MODIFIERS" for every key that
# reaches the window (MODIFIERS as "control", "shift", "control+shift" or
# "-"), and "text TEXT" each time the text field changes.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

app_id, title, focus = sys.argv[1], sys.argv[2], sys.argv[3]
text, start, end = sys.argv[4], int(sys.argv[5]), int(sys.argv[6])


def modifiers(state):
    names = [name for name, mask in (("control", Gdk.ModifierType.CONTROL_MASK),
                                     ("shift", Gdk.ModifierType.SHIFT_MASK),
                                     ("alt", Gdk.ModifierType.MOD1_MASK)) if state & mask]
    return "+".join(names) or "-"


def activate(app):
    window = Gtk.ApplicationWindow(application=app, title=title)
    window.set_default_size(320, 120)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
    entry = Gtk.Entry()
    entry.set_text(text)
    secret = Gtk.Entry()
    secret.set_visibility(False)
    secret.set_text("hunter2")
    box.pack_start(entry, False, False, 0)
    box.pack_start(secret, False, False, 0)
    window.add(box)

    def on_key(_widget, event):
        print("key %s %s" % (Gdk.keyval_name(event.keyval), modifiers(event.state)), flush=True)
        return False

    def on_active(*_args):
        if window.is_active():
            print("active", flush=True)

    def on_map(*_args):
        target = entry if focus == "entry" else secret
        target.grab_focus()
        # Taking the focus selects the whole text; the asked selection wins.
        if target is entry:
            entry.select_region(start, end)
        print("ready", flush=True)

    window.connect("key-press-event", on_key)
    window.connect("notify::is-active", on_active)
    window.connect("map-event", on_map)
    entry.connect("changed", lambda e: print("text " + e.get_text(), flush=True))
    window.show_all()


application = Gtk.Application(application_id=app_id)
application.connect("activate", activate)
application.run([sys.argv[0]])
