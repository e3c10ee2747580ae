#!/usr/bin/env python3
"""Renders the PNG icons from vorlane-icon.svg, deterministically, with the standard library only.

The drawing is read from the SVG: the disc (circle cx, cy, r, filled with the radial gradient
"disc": centre colour to edge colour) and the round-capped arcs (paths "M x0 y0 A r r 0 0 1 x1 y1"
with the group's stroke colour and width). Each pixel's coverage is computed from its distance
to the shape (anti-aliased over one pixel), so no SVG renderer is needed.

Outputs: vorlane-icon-256.png (256 x 256), tray.png (32 x 32, colour), tray-mono-dark.png and
tray-mono-white.png (32 x 32, the whole picture in one colour). All RGBA.
Usage: render-icons.py [OUTPUT_DIR] (default: the directory of this script).
"""
import math
import os
import re
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

NS = {"s": "http://www.w3.org/2000/svg"}


def hex_rgb(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def read_drawing(path):
    root = ET.parse(path).getroot()
    size = float(root.get("width"))
    stops = [hex_rgb(s.get("stop-color")) for s in root.iterfind(".//s:radialGradient/s:stop", NS)]
    grad = root.find(".//s:radialGradient", NS)
    circle = root.find("s:circle", NS)
    disc = tuple(float(circle.get(k)) for k in ("cx", "cy", "r"))
    group = root.find("s:g", NS)
    stroke = hex_rgb(group.get("stroke"))
    width = float(group.get("stroke-width"))
    arcs = []
    for p in group.iterfind("s:path", NS):
        n = [float(v) for v in re.findall(r"-?\d+(?:\.\d+)?", p.get("d"))]
        x0, y0, r, x1, y1 = n[0], n[1], n[2], n[7], n[8]
        arcs.append((x0, y0, r, x1, y1))
    return size, disc, stops, float(grad.get("r")), arcs, stroke, width


def coverage(distance_inside, pixel):
    return max(0.0, min(1.0, 0.5 + distance_inside / pixel))


def render(drawing, px, mono=None):
    size, (cx, cy, cr), stops, gr, arcs, stroke, width = drawing
    scale = size / px
    # Arcs are centred on the disc; each spans the angles of its two end points.
    spans = []
    for x0, y0, r, x1, y1 in arcs:
        a0 = math.atan2(y0 - cy, x0 - cx)
        a1 = math.atan2(y1 - cy, x1 - cx)
        spans.append((r, min(a0, a1), max(a0, a1), (x0, y0), (x1, y1)))
    rows = []
    for j in range(px):
        row = bytearray()
        for i in range(px):
            x, y = (i + 0.5) * scale, (j + 0.5) * scale
            d = math.hypot(x - cx, y - cy)
            # disc
            a_disc = coverage(cr - d, scale)
            t = min(1.0, d / gr)
            disc_rgb = tuple(stops[0][k] + (stops[1][k] - stops[0][k]) * t for k in range(3))
            # arcs (ring segments with round caps)
            a_arc = 0.0
            ang = math.atan2(y - cy, x - cx)
            for r, lo, hi, p0, p1 in spans:
                if lo <= ang <= hi:
                    dist = abs(d - r)
                else:
                    dist = min(math.hypot(x - p0[0], y - p0[1]), math.hypot(x - p1[0], y - p1[1]))
                a_arc = max(a_arc, coverage(width / 2 - dist, scale))
            # arcs over the disc, "over" compositing
            alpha = a_arc + a_disc * (1 - a_arc)
            if alpha <= 0:
                row += b"\0\0\0\0"
                continue
            if mono is not None:
                rgb = mono
            else:
                rgb = tuple((stroke[k] * a_arc + disc_rgb[k] * a_disc * (1 - a_arc)) / alpha
                            for k in range(3))
            row += bytes(int(round(c)) for c in rgb) + bytes([int(round(alpha * 255))])
        rows.append(bytes(row))
    return rows


def write_png(path, rows):
    h, w = len(rows), len(rows[0]) // 4
    raw = b"".join(b"\0" + r for r in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    outdir = sys.argv[1] if len(sys.argv) > 1 else here
    drawing = read_drawing(os.path.join(here, "vorlane-icon.svg"))
    write_png(os.path.join(outdir, "vorlane-icon-256.png"), render(drawing, 256))
    write_png(os.path.join(outdir, "tray.png"), render(drawing, 32))
    write_png(os.path.join(outdir, "tray-mono-dark.png"), render(drawing, 32, hex_rgb("#1f2937")))
    write_png(os.path.join(outdir, "tray-mono-white.png"), render(drawing, 32, hex_rgb("#ffffff")))


if __name__ == "__main__":
    main()
