#!/usr/bin/env python3
"""Draws the reader's window icon (a sprout on a round green badge) and writes
it as an RGBA PNG embedded in reader/chrome/icon_png.cpp. Run once; the output is
committed, so the build needs neither Python nor this script."""
import math
import struct
import sys
import zlib

SIZE = 128
SAMPLES = 4  # supersampling per axis for smooth edges
BADGE = (14, 107, 92)
LEAF = (226, 240, 236)
LEAF_DARK = (92, 201, 178)


def leaf(px, py, cx, cy, angle, length, width):
    """Inside a pointed leaf (two circle arcs) rotated by `angle` from its base."""
    dx, dy = px - cx, py - cy
    ca, sa = math.cos(-angle), math.sin(-angle)
    u, v = dx * ca - dy * sa, dx * sa + dy * ca
    if u < 0 or u > length:
        return False
    half = width / 2
    r = (length * length / 4 + half * half) / (2 * half)
    return (u - length / 2) ** 2 + (abs(v) + (r - half)) ** 2 <= r * r


def colour_at(x, y):
    c = SIZE / 2
    if (x - c) ** 2 + (y - c) ** 2 > (SIZE * 0.47) ** 2:
        return None
    # stem: a gentle curve from the bottom to the leaves' base
    t = (y - 60) / 46
    if 0 <= t <= 1 and abs(x - (64 + 6 * math.sin(t * math.pi))) <= 4:
        return LEAF
    if leaf(x, y, 64, 64, math.radians(-150), 44, 24):
        return LEAF
    if leaf(x, y, 64, 64, math.radians(-35), 40, 22):
        return LEAF_DARK
    return BADGE


def render():
    rows = []
    for y in range(SIZE):
        row = bytearray([0])  # filter: none
        for x in range(SIZE):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 255
            n = SAMPLES * SAMPLES
            covered = acc[3] // 255
            if covered:
                row += bytes([acc[0] // covered, acc[1] // covered, acc[2] // covered, acc[3] // n])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png():
    ihdr = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(render(), 9)) + chunk(b"IEND", b"")


def main():
    data = png()
    out = sys.argv[1] if len(sys.argv) > 1 else "reader/chrome/icon_png.cpp"
    lines = [", ".join(f"0x{b:02x}" for b in data[i:i + 16]) for i in range(0, len(data), 16)]
    with open(out, "w") as f:
        f.write("// The window icon: a PNG drawn by tools/make-icon.py (generated; do not edit).\n")
        f.write('#include "reader/window.hpp"\n\nnamespace folivex::main {\n\nnamespace {\n')
        f.write(f"const std::uint8_t ICON_PNG[{len(data)}] = {{\n")
        for line in lines:
            f.write(f"    {line},\n")
        f.write("};\n}  // namespace\n\n")
        f.write("std::span<const std::uint8_t> icon_png() { return ICON_PNG; }\n\n}  // namespace folivex::main\n")
    if len(sys.argv) > 2:
        with open(sys.argv[2], "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
