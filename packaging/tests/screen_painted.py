#!/usr/bin/env python3
"""Waits until the X display shows a drawn page, and prints how long that took.

A drawn page has text and images: more than LEVELS distinct colours in the top-left 1280x900 of the
screen (every second pixel of every fourth row), where an empty or blank window has a handful. The
screen is read with XGetImage every 50 ms in this one process, so the wait costs little CPU even on
a busy machine. Prints the milliseconds from the start of the wait (or from --since, a Unix time in
milliseconds) and exits 0; exits 1 after --timeout seconds; 2 when the display cannot be opened.

Usage: screen_painted.py [--timeout S] [--levels N] [--since MS]   (uses $DISPLAY)
"""
import argparse
import ctypes
import sys
import time

ZPIXMAP = 2
ALL_PLANES = ctypes.c_ulong(~0 & 0xFFFFFFFFFFFFFFFF)
WIDTH, HEIGHT = 1280, 900


class XImage(ctypes.Structure):
    pass


XImagePtr = ctypes.POINTER(XImage)
XImage._fields_ = [
    ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
    ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
    ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
    ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
    ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p),
    # struct funcs: create_image, destroy_image, get_pixel, put_pixel, sub_image, add_pixel
    ("create_image", ctypes.c_void_p),
    ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, XImagePtr)),
    ("other_funcs", ctypes.c_void_p * 4),
]


def open_x11():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = XImagePtr
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    return x11


def colours(x11, display, root):
    """The number of distinct colours in the sampled pixels of the screen's corner."""
    image = x11.XGetImage(display, root, 0, 0, WIDTH, HEIGHT, ALL_PLANES, ZPIXMAP)
    if not image:
        return 0
    try:
        img = image.contents
        if img.bits_per_pixel != 32:
            raise SystemExit("the display must have 32 bits per pixel")
        raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        seen = set()
        for row in range(0, img.height, 4):
            line = memoryview(raw)[row * img.bytes_per_line:][:img.width * 4].cast("I")
            seen.update(line[::2])
        return len(seen)
    finally:
        img.destroy_image(image)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--levels", type=int, default=16)
    parser.add_argument("--since", type=int, default=None)
    args = parser.parse_args()
    start = args.since if args.since is not None else int(time.time() * 1000)
    x11 = open_x11()
    display = x11.XOpenDisplay(None)
    if not display:
        print("cannot open the display", file=sys.stderr)
        return 2
    root = x11.XDefaultRootWindow(display)
    deadline = time.monotonic() + args.timeout
    while time.monotonic() < deadline:
        if colours(x11, display, root) > args.levels:
            print(int(time.time() * 1000) - start)
            return 0
        time.sleep(0.05)
    return 1


if __name__ == "__main__":
    sys.exit(main())
