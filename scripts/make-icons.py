#!/usr/bin/env python3
"""Draws the device's icons and key caps into data/icons/ and its mock-up
picture into data/mockups/ as PNG files.

Icons: white shapes on a transparent ground, drawn from signed distance
functions so that every edge is anti-aliased. The mock-up: the device's dark
front panel that the pages are drawn over. Run it again after changing a
shape; the PNG files it writes are committed with the project.
"""
import math
import os
import struct
import sys
import zlib

SIZE = 96
STROKE = 9.0


# --- Distance functions (negative inside) ---

def segment(ax, ay, bx, by, width):
    def d(x, y):
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        h = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
        return math.hypot(px - vx * h, py - vy * h) - width / 2
    return d


def polyline(points, width):
    parts = [segment(*points[i], *points[i + 1], width) for i in range(len(points) - 1)]
    return union(*parts)


def disc(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - width / 2


def ellipse_ring(cx, cy, rx, ry, width):
    # Scaled-circle distance: close enough to exact for thin strokes.
    def d(x, y):
        nx, ny = (x - cx) / rx, (y - cy) / ry
        k = math.hypot(nx, ny)
        if k == 0:
            return min(rx, ry) - width / 2
        gx, gy = nx / rx, ny / ry
        grad = math.hypot(gx, gy) / k
        return abs(k - 1) / grad - width / 2
    return d


def box(x0, y0, x1, y1, radius=0.0):
    cx, cy, hx, hy = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius
    def d(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - radius
    return d


def polygon(points):
    def d(x, y):
        dist = (x - points[0][0]) ** 2 + (y - points[0][1]) ** 2
        sign = 1.0
        n = len(points)
        j = n - 1
        for i in range(n):
            ex, ey = points[j][0] - points[i][0], points[j][1] - points[i][1]
            wx, wy = x - points[i][0], y - points[i][1]
            h = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
            bx, by = wx - ex * h, wy - ey * h
            dist = min(dist, bx * bx + by * by)
            c1, c2, c3 = y >= points[i][1], y < points[j][1], ex * wy > ey * wx
            if (c1 and c2 and c3) or (not c1 and not c2 and not c3):
                sign = -sign
            j = i
        return sign * math.sqrt(dist)
    return d


def rounded(shape, radius):
    return lambda x, y: shape(x, y) - radius


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def minus(shape, cut):
    return lambda x, y: max(shape(x, y), -cut(x, y))


def rotated(shape, cx, cy, angle):
    c, s = math.cos(-angle), math.sin(-angle)
    return lambda x, y: shape(cx + (x - cx) * c - (y - cy) * s, cy + (x - cx) * s + (y - cy) * c)


# --- Icons (coordinates on a 96 x 96 canvas, y down) ---

def gear():
    teeth = [rotated(box(42, 8, 54, 24, 2), 48, 48, k * math.pi / 4) for k in range(8)]
    return minus(union(disc(48, 48, 27), *teeth), disc(48, 48, 11))


def lock(open_shackle):
    body = box(24, 44, 72, 82, 5)
    if open_shackle:
        shackle = union(ring(62, 32, 14, STROKE),)
        shackle = minus(shackle, box(30, 32, 90, 60))
        legs = union(segment(48, 32, 48, 46, STROKE), segment(76, 32, 76, 36, STROKE))
        return union(body, shackle, legs)
    shackle = minus(ring(48, 32, 15, STROKE), box(20, 32, 76, 60))
    legs = union(segment(33, 32, 33, 46, STROKE), segment(63, 32, 63, 46, STROKE))
    return union(body, shackle, legs)


ICONS = {
    "play": lambda: rounded(polygon([(30, 18), (30, 78), (78, 48)]), 3),
    "pause": lambda: union(box(26, 18, 42, 78, 3), box(54, 18, 70, 78, 3)),
    "up": lambda: polyline([(22, 62), (48, 34), (74, 62)], STROKE + 2),
    "down": lambda: polyline([(22, 34), (48, 62), (74, 34)], STROKE + 2),
    "back": lambda: union(polyline([(44, 22), (20, 48), (44, 74)], STROKE + 1), segment(22, 48, 78, 48, STROKE + 1)),
    "search": lambda: union(ring(40, 40, 21, STROKE), segment(56, 56, 78, 78, STROKE + 3)),
    "settings": gear,
    "fail": lambda: union(ring(48, 48, 36, STROKE - 2), segment(34, 34, 62, 62, STROKE), segment(62, 34, 34, 62, STROKE)),
    "folder": lambda: union(box(12, 30, 84, 78, 5), box(12, 22, 42, 36, 4)),
    "lock": lambda: lock(False),
    "release": lambda: lock(True),
    "pass": lambda: union(segment(14, 48, 70, 48, STROKE), polygon([(62, 30), (84, 48), (62, 66)]),
                          segment(40, 22, 40, 36, STROKE - 3), segment(40, 60, 40, 74, STROKE - 3)),
    "control": lambda: union(ring(48, 48, 36, STROKE - 3), ring(48, 48, 22, STROKE - 5), disc(48, 48, 6)),
    "zero": lambda: union(ellipse_ring(48, 48, 20, 32, STROKE), segment(34, 74, 62, 22, STROKE - 3)),
    "close": lambda: union(segment(24, 24, 72, 72, STROKE + 2), segment(72, 24, 24, 72, STROKE + 2)),
    "dev": lambda: union(polyline([(32, 26), (12, 48), (32, 70)], STROKE), polyline([(64, 26), (84, 48), (64, 70)], STROKE),
                         segment(56, 20, 40, 76, STROKE - 2)),
    "sleep": lambda: minus(disc(46, 50, 32), disc(64, 36, 28)),
    "key_backspace": lambda: union(
        minus(polygon([(10, 48), (32, 24), (86, 24), (86, 72), (32, 72)]),
              polygon([(20, 48), (36, 31), (79, 31), (79, 65), (36, 65)])),
        segment(46, 38, 66, 58, STROKE - 2), segment(66, 38, 46, 58, STROKE - 2)),
    "key_return": lambda: union(polyline([(76, 20), (76, 60), (30, 60)], STROKE), polygon([(16, 60), (36, 44), (36, 76)])),
    "key_space": lambda: polyline([(16, 46), (16, 66), (80, 66), (80, 46)], STROKE),
}


# --- Mock-up (the front panel behind the pages) ---

MOCKUP_SIZE = 720


def mockup_pixel(x, y):
    """Charcoal panel, a touch lighter at the top, darker towards the corners,
    with a thin bezel line inset from the edge; opaque."""
    n = MOCKUP_SIZE
    u, v = (x + 0.5) / n - 0.5, (y + 0.5) / n - 0.5
    level = 46.0 - 10.0 * (v + 0.5) - 22.0 * (u * u + v * v)
    inset = 6.0
    edge = box(inset, inset, n - inset, n - inset, 18.0)(x + 0.5, y + 0.5)
    line = max(0.0, min(1.0, 1.0 - abs(edge)))
    level += 14.0 * line
    c = int(round(max(0.0, min(255.0, level))))
    return c, c, c, 255


# --- PNG writing ---

def render_mockup():
    rows = []
    for y in range(MOCKUP_SIZE):
        row = bytearray([0])
        for x in range(MOCKUP_SIZE):
            row += bytes(mockup_pixel(x, y))
        rows.append(bytes(row))
    return b"".join(rows)


def render(shape):
    rows = []
    for y in range(SIZE):
        row = bytearray([0])  # filter type: none
        for x in range(SIZE):
            d = shape(x + 0.5, y + 0.5)
            alpha = max(0.0, min(1.0, 0.5 - d))
            row += bytes((255, 255, 255, int(round(alpha * 255))))
        rows.append(bytes(row))
    return b"".join(rows)


def png(pixels, size=SIZE):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


def main():
    data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
    out = os.path.join(data, "icons")
    os.makedirs(out, exist_ok=True)
    names = sys.argv[1:] or sorted(ICONS) + ["mockup"]
    for name in names:
        if name == "mockup":
            os.makedirs(os.path.join(data, "mockups"), exist_ok=True)
            with open(os.path.join(data, "mockups", "panel.png"), "wb") as f:
                f.write(png(render_mockup(), MOCKUP_SIZE))
            print("mockups: panel")
            continue
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(png(render(ICONS[name]())))
        print("icons:", name)


if __name__ == "__main__":
    main()
