#!/usr/bin/python3
"""Another X client for the hot-key tests: a window of its own, reporting the keys it gets.

Commands on standard input, one a line, each answered "ok": "focus" (its window takes the
keyboard focus), "grab KEYSYM MODIFIERS" (a passive grab on the root window with every Lock and
NumLock variant), "ungrab". Each key press it gets is written as "press KEYSYM STATE".
"""
import select
import sys

from Xlib import X, display

d = display.Display()
screen = d.screen()
root = screen.root
window = root.create_window(0, 0, 80, 60, 0, screen.root_depth,
                            event_mask=X.KeyPressMask | X.KeyReleaseMask)
window.map()
d.sync()
grabbed = []


def say(text):
    print(text, flush=True)


say("ready")
while True:
    while d.pending_events():
        event = d.next_event()
        if event.type == X.KeyPress:
            say("press %d %d" % (d.keycode_to_keysym(event.detail, 0), event.state))
    readable, _, _ = select.select([sys.stdin, d.fileno()], [], [], 0.05)
    if sys.stdin not in readable:
        continue
    line = sys.stdin.readline()
    if not line:
        break
    words = line.split()
    if words[0] == "focus":
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
    elif words[0] == "grab":
        code = d.keysym_to_keycode(int(words[1]))
        for variant in (0, X.LockMask, X.Mod2Mask, X.LockMask | X.Mod2Mask):
            root.grab_key(code, int(words[2]) | variant, False, X.GrabModeAsync, X.GrabModeAsync)
            grabbed.append((code, int(words[2]) | variant))
    elif words[0] == "ungrab":
        for code, modifiers in grabbed:
            root.ungrab_key(code, modifiers)
        grabbed.clear()
    d.sync()
    say("ok")
