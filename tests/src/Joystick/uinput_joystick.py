#!/usr/bin/python3
"""A joystick made through the kernel's uinput: four axes, eight buttons and a hat, of an unknown
vendor and product. Prints "ready" and the device's event node once it exists, then takes one
command a line on standard input: "abs CODE VALUE", "key CODE 0|1" or "quit"."""
import sys

import evdev
from evdev import ecodes

name = sys.argv[1] if len(sys.argv) > 1 else "Uinput Test Pad"
axis = evdev.AbsInfo(value=0, min=-32768, max=32767, fuzz=0, flat=0, resolution=0)
hat = evdev.AbsInfo(value=0, min=-1, max=1, fuzz=0, flat=0, resolution=0)
capabilities = {
    ecodes.EV_KEY: [ecodes.BTN_TRIGGER + i for i in range(8)],
    ecodes.EV_ABS: [(ecodes.ABS_X, axis), (ecodes.ABS_Y, axis), (ecodes.ABS_Z, axis), (ecodes.ABS_RZ, axis),
                    (ecodes.ABS_HAT0X, hat), (ecodes.ABS_HAT0Y, hat)],
}
with evdev.UInput(capabilities, name=name, vendor=0xF0F0, product=0x0F0F, version=1) as device:
    print("ready", device.device.path, flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words or words[0] == "quit":
            break
        kind = ecodes.EV_ABS if words[0] == "abs" else ecodes.EV_KEY
        device.write(kind, int(words[1]), int(words[2]))
        device.syn()
        print("done", flush=True)
