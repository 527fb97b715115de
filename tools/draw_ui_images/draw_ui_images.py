#!/usr/bin/python3
"""Draws the user interface's images from nothing but geometry: the logo, the splash's logo
animation (a GIF without a loop block, so it plays once), the spinner's two rings, the court the
camera dialog shows without a court image of the site, and its camera icons: a disc in the
camera kind's colour with a white body whose lens points the way the camera looks ("up" to the
top of the image, "down" to its bottom).

    draw_ui_images.py OUT_DIR
"""

import math
import os
import struct
import sys
import zlib

BLUE_DARK = (51, 124, 161)
BLUE = (134, 185, 214)
WHITE = (255, 255, 255)


def png(path, width, height, rgba):
    """rgba: one bytes-like row of width * 4 bytes per line."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + bytes(row) for row in rgba)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def coverage(inside, x, y, samples=4):
    hits = 0
    for j in range(samples):
        for i in range(samples):
            if inside(x + (i + 0.5) / samples, y + (j + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def draw_rgba(width, height, layers, samples=4):
    """layers: (inside(x, y), (r, g, b), alpha) drawn in order over a transparent image."""
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            r = g = b = a = 0.0
            for inside, colour, alpha in layers:
                c = coverage(inside, x, y, samples) * alpha
                if c == 0:
                    continue
                out_a = c + a * (1 - c)
                r = (colour[0] * c + r * a * (1 - c)) / out_a
                g = (colour[1] * c + g * a * (1 - c)) / out_a
                b = (colour[2] * c + b * a * (1 - c)) / out_a
                a = out_a
            row += bytes((round(r), round(g), round(b), round(a * 255)))
        rows.append(row)
    return rows


def ring(cx, cy, outer, inner, start=0.0, sweep=2 * math.pi):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if d > outer or d < inner:
            return False
        angle = (math.atan2(y - cy, x - cx) - start) % (2 * math.pi)
        return angle <= sweep
    return inside


def disc(cx, cy, radius):
    return lambda x, y: math.hypot(x - cx, y - cy) <= radius


def bar(x0, y0, x1, y1, half_width):
    """A stroke from (x0, y0) to (x1, y1) with round ends."""
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        return math.hypot(x - (x0 + t * dx), y - (y0 + t * dy)) <= half_width
    return inside


def mark(cx, cy, size, sweep=2 * math.pi, letter=True):
    """The logo's mark: a ring around a letter-like sign of three strokes."""
    layers = [(disc(cx, cy, size * 0.5), BLUE_DARK, 1.0),
              (ring(cx, cy, size * 0.46, size * 0.38, -math.pi / 2, sweep), BLUE, 1.0)]
    if letter:
        w = size * 0.055
        layers += [(bar(cx - size * 0.12, cy - size * 0.2, cx - size * 0.12, cy + size * 0.2, w), WHITE, 1.0),
                   (bar(cx - size * 0.1, cy + size * 0.02, cx + size * 0.14, cy - size * 0.2, w), WHITE, 1.0),
                   (bar(cx - size * 0.02, cy - size * 0.05, cx + size * 0.15, cy + size * 0.2, w), WHITE, 1.0)]
    return layers


def box(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def outline(x0, y0, x1, y1, half_width):
    return lambda x, y: (box(x0 - half_width, y0 - half_width, x1 + half_width, y1 + half_width)(x, y) and
                         not box(x0 + half_width, y0 + half_width, x1 - half_width, y1 - half_width)(x, y))


def triangle(a, b, c):
    def side(p, q, x, y):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    def inside(x, y):
        d = (side(a, b, x, y), side(b, c, x, y), side(c, a, x, y))
        return not (min(d) < 0 < max(d))
    return inside


COURT = (58, 122, 84)
COURT_LINE = (236, 240, 236)
CAMERA_COLOURS = {"ptz": BLUE_DARK, "pano": (40, 44, 52), "feed": (214, 120, 20), "tv": (120, 70, 160),
                  "plain": (90, 90, 90)}


def court(path):
    width, height = 320, 200
    line = 1.5
    layers = [(box(0, 0, width, height), COURT, 1.0),
              (outline(16, 14, width - 16, height - 14, line), COURT_LINE, 1.0),
              (bar(width / 2, 14, width / 2, height - 14, line), COURT_LINE, 1.0),
              (ring(width / 2, height / 2, 30 + line, 30 - line), COURT_LINE, 1.0),
              (outline(16, height / 2 - 40, 60, height / 2 + 40, line), COURT_LINE, 1.0),
              (outline(width - 60, height / 2 - 40, width - 16, height / 2 + 40, line), COURT_LINE, 1.0)]
    png(path, width, height, draw_rgba(width, height, layers, samples=2))


def camera_icon(path, colour, up):
    size = 100
    c = size / 2
    sign = -1 if up else 1
    lens_base, lens_tip = c + sign * 8, c + sign * 40
    layers = [(disc(c, c, 46), colour, 1.0),
              (box(c - 18, c - 14, c + 18, c + 14), WHITE, 1.0),
              (triangle((c - 14, lens_base), (c + 14, lens_base), (c, lens_tip)), WHITE, 1.0)]
    png(path, size, size, draw_rgba(size, size, layers, samples=2))


def logo(path):
    width, height = 300, 188
    layers = mark(94, 94, 170)
    # Three bars beside the mark, as a word mark would stand.
    for i, length in enumerate((100, 70, 85)):
        y = 62 + i * 32
        layers.append((bar(196, y, 196 + length * 0.9, y, 9), BLUE_DARK if i != 1 else BLUE, 1.0))
    png(path, width, height, draw_rgba(width, height, layers))


def spinner(path, size, scale, sweep, colour):
    """A ring of that share of the image's half size, open over the rest of a turn; both rings
    share one canvas size, so that they turn about one centre."""
    c = size / 2
    outer, inner = (c - 1) * scale, (c - 1) * scale * 0.78
    middle, half = (outer + inner) / 2, (outer - inner) / 2
    layers = [(ring(c, c, outer, inner, 0.0, sweep), colour, 1.0),
              (disc(c + middle * math.cos(sweep), c + middle * math.sin(sweep), half), colour, 1.0),
              (disc(c + middle, c, half), colour, 1.0)]
    png(path, size, size, draw_rgba(size, size, layers))


def lzw(indices, min_code_size=8):
    """GIF's variable-length LZW, clearing the table when it is full."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out, bits, nbits = bytearray(), 0, 0

    def emit(code, size):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    def fresh():
        return {bytes([i]): i for i in range(1 << min_code_size)}, end + 1, min_code_size + 1

    table, next_code, size = fresh()
    emit(clear, size)
    current = b""
    for value in indices:
        extended = current + bytes([value])
        if extended in table:
            current = extended
            continue
        emit(table[current], size)
        if next_code == 4096:
            emit(clear, size)
            table, next_code, size = fresh()
        else:
            table[extended] = next_code
            if next_code == (1 << size) and size < 12:
                size += 1
            next_code += 1
        current = bytes([value])
    if current:
        emit(table[current], size)
    emit(end, size)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def animation(path, frames=16):
    size = 150
    palette = [(0, 0, 0), BLUE_DARK, BLUE, WHITE] + [(0, 0, 0)] * 252
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", size, size, 0xF7, 0, 0)
    for colour in palette:
        data += bytes(colour)
    # No application extension with a loop count: the animation plays once and stays on its
    # last frame.
    for f in range(frames):
        sweep = 2 * math.pi * (f + 1) / frames
        layers = mark(size / 2, size / 2, 140, sweep, letter=f == frames - 1)
        indices = bytearray()
        for y in range(size):
            for x in range(size):
                index = 0
                for k, (inside, colour, _) in enumerate(layers):
                    if inside(x + 0.5, y + 0.5):
                        index = {BLUE_DARK: 1, BLUE: 2, WHITE: 3}[colour]
                indices.append(index)
        delay = 60 if f == frames - 1 else 6
        # Graphic control: dispose to background, transparent index 0.
        data += b"\x21\xF9\x04" + struct.pack("<BHBB", 0x09, delay, 0, 0)
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, size, size, 0)
        data += b"\x08"
        coded = lzw(indices)
        for i in range(0, len(coded), 255):
            block = coded[i:i + 255]
            data += bytes([len(block)]) + block
        data += b"\x00"
    data += b"\x3B"
    with open(path, "wb") as out:
        out.write(data)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    logo(os.path.join(out, "korvane-logo.png"))
    animation(os.path.join(out, "logo_anim.gif"))
    spinner(os.path.join(out, "spinner-outer.png"), 128, 1.0, 1.5 * math.pi, WHITE)
    spinner(os.path.join(out, "spinner-inner.png"), 128, 0.62, 1.2 * math.pi, BLUE)
    court(os.path.join(out, "fallback-court-landscape.png"))
    for kind in ("ptz", "pano"):
        camera_icon(os.path.join(out, "camera-icon-%s-up.png" % kind), CAMERA_COLOURS[kind], True)
        camera_icon(os.path.join(out, "camera-icon-%s-down.png" % kind), CAMERA_COLOURS[kind], False)
    for kind in ("feed", "tv"):
        camera_icon(os.path.join(out, "camera-icon-%s-up.png" % kind), CAMERA_COLOURS[kind], True)
    camera_icon(os.path.join(out, "camera-icon.png"), CAMERA_COLOURS["plain"], True)


if __name__ == "__main__":
    main()
