#!/usr/bin/python3
# A small GTK 3 application for the display tests: one window with a known
# colour, a button, a text field and a password field. It prints "ready"
# once its window is on screen and "pressed" when its button is pressed.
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
    button = Gtk.Button(label="Press me")
    button.connect("clicked", lambda _b: print("pressed", flush=True))
    entry = Gtk.Entry()
    entry.set_text("hello")
    secret = Gtk.Entry()
    secret.set_visibility(False)
    secret.set_text("hunter2")
    for child in (button, entry, secret):
        box.pack_start(child, False, False, 0)
    window.add(box)
    window.connect("map-event", lambda *_a: print("ready", flush=True))
    window.show_all()


application = Gtk.Application(application_id=app_id)
application.connect("activate", activate)
application.run([sys.argv[0]])
