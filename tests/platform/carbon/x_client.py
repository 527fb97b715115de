#!/usr/bin/python3
"""Another X client for the hot-key tests: a window of its own, reporting the keys it gets.

Commands on standard input, one a line, each answered "ok": "focus" (its window takes the
keyboard focus), "grab KEYSYM MODIFIERS" (a passive grab on the root window with every Lock and
NumLock variant), "ungrab", "move KEYSYM KEYCODE" (the server's keymap gives the symbol on that
key code instead of its own), "restore" (undoes the moves). Each key press it gets is written as
"press KEYSYM STATE".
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
moved = []


def restore():
    for old, old_syms, code, code_syms in reversed(moved):
        d.change_keyboard_mapping(old, [old_syms])
        d.change_keyboard_mapping(code, [code_syms])
    moved.clear()


def set_keysym(code, keysym):
    width = len(d.get_keyboard_mapping(code, 1)[0])
    d.change_keyboard_mapping(code, [[keysym] * width])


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
        # A test that stopped half-way leaves the server's keymap as it found it.
        restore()
        d.sync()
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
    elif words[0] == "move":
        keysym, code = int(words[1]), int(words[2])
        old = d.keysym_to_keycode(keysym)
        moved.append((old, d.get_keyboard_mapping(old, 1)[0], code, d.get_keyboard_mapping(code, 1)[0]))
        set_keysym(code, keysym)
        set_keysym(old, X.NoSymbol)
    elif words[0] == "restore":
        restore()
    d.sync()
    say("ok")
