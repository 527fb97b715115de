#!/usr/bin/python3
"""Expected values of the lens tests, worked out in float32 with numpy.

Run: /usr/bin/python3 tools/lens_reference/lens_reference.py
"""
import numpy as np

f = np.float32


def newton(rho, k1, k2, steps=10):
    # h <- h - ((k2 h^4 + k1 h^2 + 1) h - rho) / (5 k2 h^4 + 3 k1 h^2 + 1), all in float32.
    rho, k1, k2 = f(rho), f(k1), f(k2)
    h = rho
    for _ in range(steps):
        h2 = h * h
        h4 = h2 * h2
        h = h - ((k2 * h4 + k1 * h2 + f(1)) * h - rho) / (f(5) * k2 * h4 + f(3) * k1 * h2 + f(1))
    return h


def radius(p, aspect):
    d = np.array(p, dtype=np.float32) - f(0.5)
    x = f(aspect) * d[0]
    return np.sqrt((x * x + d[1] * d[1]) * f(4) / (f(aspect) * f(aspect) + f(1)))


def largest_undistortion(k1, k2, aspect):
    probes = [(0, 0), (1, 0), (0, 1), (1, 1), (0.5, 0), (1, 0.5), (0.5, 1), (0, 0.5)]
    return max(newton(radius(p, aspect), k1, k2) / radius(p, aspect) for p in probes)


# A slowly converging case: ten steps stop far short of the root of h + 5 h^5 = 100.
print("ten steps, rho 100, k2 5: %.9g (root %.9g)" % (newton(100, 0, 5), newton(100, 0, 5, 200)))
print("camera_lens_scaling k1 0.1, aspect 1: %.9g" % largest_undistortion(0.1, 0, 1))
print("camera_lens_scaling k1 -0.1, aspect 16/9: %.9g" % largest_undistortion(-0.1, 0, 16 / 9))
print("undistortion_scaling k1 0.1, aspect 1, corner: %.9g" % (newton(radius((1, 1), 1), 0.1, 0) / radius((1, 1), 1)))
