#!/usr/bin/env python3
"""Checks that SVG files written by psinspect --plot can be shown by any viewer.

usage: check_svg.py FILE.svg [FILE.svg ...]

Each file must be well-formed XML with an <svg> root of the SVG namespace, need
nothing outside itself (no script, event handler, external reference, embedded
image or font), and render with rsvg-convert (Debian librsvg2-bin) to a PNG of the
size it declares that is not blank: more than one colour, and a fair share of the
pixels away from the background. The PNG is decoded here with zlib alone.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib
from collections import Counter

SVG_NS = "{http://www.w3.org/2000/svg}"
XLINK_HREF = "{http://www.w3.org/1999/xlink}href"
FORBIDDEN_ELEMENTS = {"script", "image", "foreignObject", "font", "font-face", "use", "iframe"}
MIN_FOREGROUND_SHARE = 0.01  # of the pixels not in the most common colour


def check_document(path):
    """The parsed root, after the well-formedness and self-containment checks."""
    root = ET.parse(path).getroot()
    if root.tag != SVG_NS + "svg":
        raise ValueError(f"root element is {root.tag}, not an SVG <svg>")
    for element in root.iter():
        name = element.tag.replace(SVG_NS, "")
        if name in FORBIDDEN_ELEMENTS:
            raise ValueError(f"<{name}> makes the picture depend on more than itself")
        for attribute, value in element.attrib.items():
            if attribute.lower().startswith("on"):
                raise ValueError(f"event handler {attribute} on <{name}>")
            if attribute in ("href", XLINK_HREF) and not value.startswith("#"):
                raise ValueError(f"external reference {value!r} on <{name}>")
            if re.search(r"url\(\s*['\"]?(?!#)", value) or "@import" in value:
                raise ValueError(f"external resource in {attribute}={value!r} on <{name}>")
        if name == "style" and element.text and ("@import" in element.text or "@font-face" in element.text):
            raise ValueError("style sheet loads something from outside")
    return root


def read_png(data):
    """(width, height, rows of pixel tuples) of an 8-bit RGB or RGBA PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos = 8
    idat = b""
    width = height = channels = None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos : pos + 4])
        kind = data[pos + 4 : pos + 8]
        body = data[pos + 8 : pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace != 0:
                raise ValueError(f"PNG of depth {depth}, colour type {colour}, interlace {interlace} not handled")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    pos = 0
    for _ in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1 : pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                estimate = left + up - corner
                pa, pb, pc = abs(estimate - left), abs(estimate - up), abs(estimate - corner)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + predictor) & 0xFF
        rows.append(bytes(line))
        previous = line
    pixels = [[row[i : i + channels] for i in range(0, stride, channels)] for row in rows]
    return width, height, pixels


def declared_size(root):
    def number(attribute):
        match = re.match(r"\s*([0-9.]+)", root.get(attribute, ""))
        return round(float(match.group(1))) if match else None

    return number("width"), number("height")


def check_file(path, renderer):
    root = check_document(path)
    with tempfile.TemporaryDirectory() as scratch:
        png_path = os.path.join(scratch, "render.png")
        run = subprocess.run([renderer, "-o", png_path, path], capture_output=True, text=True, timeout=120)
        if run.returncode != 0 or not os.path.exists(png_path):
            raise ValueError(f"rsvg-convert failed: {run.stderr.strip()}")
        if run.stderr.strip():
            raise ValueError(f"rsvg-convert complained: {run.stderr.strip()}")
        with open(png_path, "rb") as png:
            width, height, pixels = read_png(png.read())
    expected = declared_size(root)
    if expected != (width, height):
        raise ValueError(f"rendered {width}x{height}, the document declares {expected[0]}x{expected[1]}")
    colours = Counter(pixel for row in pixels for pixel in row)
    if len(colours) < 2:
        raise ValueError("the rendering is one flat colour")
    background = colours.most_common(1)[0][1]
    foreground = 1 - background / (width * height)
    if foreground < MIN_FOREGROUND_SHARE:
        raise ValueError(f"only {foreground:.2%} of the rendering differs from the background")
    return f"{width}x{height}, {len(colours)} colours, {foreground:.1%} drawn"


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    renderer = shutil.which("rsvg-convert")
    if renderer is None:
        print("rsvg-convert not found: install the Debian package librsvg2-bin", file=sys.stderr)
        return 1
    failed = 0
    for path in argv[1:]:
        try:
            print(f"{path}: ok, {check_file(path, renderer)}")
        except (ET.ParseError, ValueError, OSError, zlib.error, subprocess.TimeoutExpired) as error:
            print(f"{path}: {error}", file=sys.stderr)
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
