#!/usr/bin/env python3
"""Prints the contrast of a tray icon against its panel, from a screenshot.

  icon_contrast.py <screenshot.png> <panel colour, e.g. 212121>

Reads the pixels with ImageMagick's convert. The figure is the WCAG contrast ratio reached by
at least MIN_INK pixels: the ink that makes the shape, not a stray pixel of anti-aliasing.
"""
import subprocess
import sys

MIN_INK = 20


def luminance(r, g, b):
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b)


def contrast(a, b):
    light, dark = max(a, b), min(a, b)
    return (light + 0.05) / (dark + 0.05)


def main():
    path, panel = sys.argv[1], sys.argv[2]
    background = luminance(*(int(panel[i:i + 2], 16) for i in (0, 2, 4)))
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                         capture_output=True).stdout
    ratios = sorted((contrast(luminance(*raw[i:i + 3]), background)
                     for i in range(0, len(raw) - 2, 3)), reverse=True)
    print("%.2f" % (ratios[MIN_INK - 1] if len(ratios) >= MIN_INK else 1.0))


if __name__ == "__main__":
    main()
