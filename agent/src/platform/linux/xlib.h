// Every Xlib header the X11 code uses, in one place: Xlib defines `Status`
// as a macro, which collides with our own `Status`, so it is taken away
// once all of them are in.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#undef Status
