// Every Xlib header the X11 code uses, in one place: Xlib defines `Status`
// and `Bool` as macros, which collide with our own names, so they are taken
// away once all of them are in (X's own Bool is int).
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#undef Status
#undef Bool
