#!/usr/bin/python3
# Another application for the screen tests: a process of its own that shows
# windows of one colour each, drawn by the X server itself (their background),
# so their pixels are known without waiting for the program to paint.
# Each argument is one window, "X,Y,WIDTH,HEIGHT,RRGGBB,KIND" with KIND
# "managed" (left to a window manager) or "floating" (override-redirect).
# Prints one line "window ID" per window once all are mapped, then "ready",
# and keeps them until it is ended.
import ctypes
import os
import signal
import sys

x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XCreateWindow.restype = ctypes.c_ulong


class SetWindowAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("cursor", ctypes.c_ulong)]


class SizeHints(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_long), ("x", ctypes.c_int), ("y", ctypes.c_int),
                ("width", ctypes.c_int), ("height", ctypes.c_int)] + \
               [(name, ctypes.c_int) for name in ("min_width", "min_height", "max_width", "max_height",
                                                  "width_inc", "height_inc", "min_aspect_x", "min_aspect_y",
                                                  "max_aspect_x", "max_aspect_y", "base_width", "base_height",
                                                  "win_gravity")]


class ClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_char_p), ("res_class", ctypes.c_char_p)]


CW_BACK_PIXEL, CW_OVERRIDE_REDIRECT, CW_EVENT_MASK = 1 << 1, 1 << 9, 1 << 11
US_POSITION, US_SIZE = 1 << 0, 1 << 1
STRUCTURE_NOTIFY, MAP_NOTIFY = 1 << 17, 19
XA_CARDINAL = 6

display = x.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
root = x.XDefaultRootWindow(display)
pid_atom = x.XInternAtom(display, b"_NET_WM_PID", 0)
windows = []
for spec in sys.argv[1:]:
    left, top, width, height, colour, kind = spec.split(",")
    attributes = SetWindowAttributes()
    attributes.background_pixel = int(colour, 16)
    attributes.override_redirect = 1 if kind == "floating" else 0
    attributes.event_mask = STRUCTURE_NOTIFY
    window = x.XCreateWindow(ctypes.c_void_p(display), ctypes.c_ulong(root), int(left), int(top),
                             int(width), int(height), 0, 0, 1, None,
                             ctypes.c_ulong(CW_BACK_PIXEL | CW_OVERRIDE_REDIRECT | CW_EVENT_MASK),
                             ctypes.byref(attributes))
    pid = ctypes.c_ulong(os.getpid())
    x.XChangeProperty(ctypes.c_void_p(display), ctypes.c_ulong(window), ctypes.c_ulong(pid_atom),
                      ctypes.c_ulong(XA_CARDINAL), 32, 0, ctypes.byref(pid), 1)
    size = SizeHints(US_POSITION | US_SIZE, int(left), int(top), int(width), int(height))
    x.XSetWMNormalHints(ctypes.c_void_p(display), ctypes.c_ulong(window), ctypes.byref(size))
    hint = ClassHint(b"other", b"Other")
    x.XSetClassHint(ctypes.c_void_p(display), ctypes.c_ulong(window), ctypes.byref(hint))
    x.XMapWindow(ctypes.c_void_p(display), ctypes.c_ulong(window))
    windows.append(window)

# Mapped once the server (or the window manager) says so.
event = ctypes.create_string_buffer(192)
waiting = set(windows)
while waiting:
    x.XNextEvent(ctypes.c_void_p(display), event)
    kind = ctypes.c_int.from_buffer(event).value
    window = ctypes.c_ulong.from_buffer(event, 40).value  # XMapEvent.window
    if kind == MAP_NOTIFY:
        waiting.discard(window)
x.XSync(ctypes.c_void_p(display), 0)
for window in windows:
    print("window", window, flush=True)
print("ready", flush=True)
signal.pause()
