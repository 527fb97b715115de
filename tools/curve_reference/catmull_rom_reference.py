#!/usr/bin/python3
"""Expected samples of a bent curve for the curve tests, in float32 with numpy.

Centripetal Catmull-Rom (alpha 0.5, tension 0) through (0, 0), (1, 0), (1, 1) at a spacing of
0.02, the ends continued by mirroring.
Run: /usr/bin/python3 tools/curve_reference/catmull_rom_reference.py
"""
import numpy as np

f = np.float32


def segment(p0, p1, p2, p3, alpha=f(0.5), tension=f(0)):
    t01 = np.power(np.linalg.norm(p1 - p0).astype(f), alpha)
    t12 = np.power(np.linalg.norm(p2 - p1).astype(f), alpha)
    t23 = np.power(np.linalg.norm(p3 - p2).astype(f), alpha)
    m1 = (f(1) - tension) * (p2 - p1 + t12 * ((p1 - p0) / t01 - (p2 - p0) / (t01 + t12)))
    m2 = (f(1) - tension) * (p2 - p1 + t12 * ((p3 - p2) / t23 - (p3 - p1) / (t12 + t23)))
    a = f(2) * (p1 - p2) + m1 + m2
    b = f(-3) * (p1 - p2) - f(2) * m1 - m2
    return a, b, m1, p1


def samples(points, spacing=f(0.02)):
    points = [np.array(p, dtype=f) for p in points]
    out = [points[0]]
    ends = []
    n = len(points)
    for i in range(n - 1):
        p1, p2 = points[i], points[i + 1]
        p0 = f(2) * p1 - p2 if i == 0 else points[i - 1]
        p3 = f(2) * p2 - p1 if i + 2 == n else points[i + 2]
        a, b, c, d = segment(p0, p1, p2, p3)
        k = int(np.linalg.norm(p2 - p1).astype(f) / spacing + f(1))
        for j in range(1, k + 1):
            t = f(j) / f(k)
            out.append(a * (t * t * t) + b * (t * t) + c * t + d)
        ends.append(len(out) - 1)
    return out, ends


points, ends = samples([(0, 0), (1, 0), (1, 1)])
distance = f(0)
distances = [f(0)]
for p, q in zip(points[1:], points[:-1]):
    distance = distance + np.linalg.norm(p - q).astype(f)
    distances.append(distance)
print("samples: %d" % len(points))
for index in (10, 25, 60, 80):
    print("sample %d: (%.7g, %.7g)" % (index, points[index][0], points[index][1]))
print("distance at the middle point: %.7g, at the end: %.7g" % (distances[ends[0]], distances[ends[1]]))
