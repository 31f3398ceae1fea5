#!/usr/bin/python3
"""Window managers that fail the show in one way each, for its X11 tests.

    x_window_manager.py never       takes the map requests and never answers
    x_window_manager.py late S      maps each window S seconds after its request
    x_window_manager.py first N     maps the first N windows at once, then no more
    x_window_manager.py no-focus    says it is a window manager (EWMH), maps
                                    windows at once and keeps the keyboard's
                                    focus on a window of its own

Prints "ready" once it manages the screen, "asked" at each map request,
"mapped" when it maps a window and "activate" at each _NET_ACTIVE_WINDOW
request. Runs until it is ended.
"""
import sys
import time

from Xlib import X, Xatom, display

MODE = sys.argv[1]
DELAY = float(sys.argv[2]) if MODE == "late" else 0.0
FIRST = int(sys.argv[2]) if MODE == "first" else 0


def say(what):
    print(what, flush=True)


def configure(event):
    # Every change the client asks for, as it asks.
    fields = {}
    for bit, name in ((X.CWX, "x"), (X.CWY, "y"), (X.CWWidth, "width"), (X.CWHeight, "height"),
                      (X.CWBorderWidth, "border_width")):
        if event.value_mask & bit:
            fields[name] = getattr(event, name)
    if fields:
        event.window.configure(**fields)


d = display.Display()
root = d.screen().root
root.change_attributes(event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
own = None
if MODE == "no-focus":
    # The check window of EWMH, which also keeps the focus.
    own = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    own.map()
    check = d.intern_atom("_NET_SUPPORTING_WM_CHECK")
    for window in (root, own):
        window.change_property(check, Xatom.WINDOW, 32, [own.id])
    own.change_property(d.intern_atom("_NET_WM_NAME"), d.intern_atom("UTF8_STRING"), 8, b"no-focus")
    root.change_property(d.intern_atom("_NET_SUPPORTED"), Xatom.ATOM, 32,
                         [d.intern_atom("_NET_ACTIVE_WINDOW"), d.intern_atom("_NET_WM_STATE"),
                          d.intern_atom("_NET_WM_STATE_FULLSCREEN")])
    d.set_input_focus(own, X.RevertToPointerRoot, X.CurrentTime)
d.sync()
say("ready")
active = d.intern_atom("_NET_ACTIVE_WINDOW")
while True:
    event = d.next_event()
    if event.type == X.MapRequest:
        say("asked")
        if MODE == "never" or (MODE == "first" and FIRST == 0):
            continue
        FIRST -= 1
        if MODE == "late":
            time.sleep(DELAY)
        event.window.map()
        d.sync()
        say("mapped")
    elif event.type == X.ConfigureRequest:
        configure(event)
        d.sync()
    elif event.type == X.ClientMessage and event.client_type == active:
        say("activate")
    elif event.type == X.FocusIn or (own is not None and event.type == X.MapNotify):
        d.set_input_focus(own, X.RevertToPointerRoot, X.CurrentTime)
        d.sync()
