#!/usr/bin/python3
# A small GTK 3 application for the display tests: one window with a known
# colour, two buttons, a text field and a password field. It prints "ready"
# once its window is on screen, "pressed N" when its first button is pressed
# (the Nth time), "pressed other" for the second, and "key:NAME" for each key
# pressed in its window.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, Gdk  # noqa: E402

app_id, title, colour = sys.argv[1], sys.argv[2], sys.argv[3]


def activate(app):
    window = Gtk.ApplicationWindow(application=app, title=title)
    window.set_default_size(320, 240)
    css = Gtk.CssProvider()
    css.load_from_data(("window { background: %s; }" % colour).encode())
    Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css,
                                             Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
    presses = [0]

    def pressed(_button):
        presses[0] += 1
        print("pressed %d" % presses[0], flush=True)

    button = Gtk.Button(label="Press me")
    button.connect("clicked", pressed)
    other = Gtk.Button(label="Other")
    other.connect("clicked", lambda _b: print("pressed other", flush=True))
    entry = Gtk.Entry()
    entry.set_text("hello")
    secret = Gtk.Entry()
    secret.set_visibility(False)
    secret.set_text("hunter2")
    for child in (button, other, entry, secret):
        box.pack_start(child, False, False, 0)
    window.add(box)
    window.connect("map-event", lambda *_a: print("ready", flush=True))

    def key_pressed(_window, event):
        print("key:" + Gdk.keyval_name(event.keyval), flush=True)
        return False  # the focused field still gets it

    window.connect("key-press-event", key_pressed)
    window.show_all()


application = Gtk.Application(application_id=app_id)
application.connect("activate", activate)
application.run([sys.argv[0]])
