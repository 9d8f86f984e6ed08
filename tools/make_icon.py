#!/usr/bin/env python3
"""Writes the panel's icon: a pin header on a green board, in the 13 images the program carries.

    make_icon.py OUT.ico [--png-preview OUT.png]

Order: 48, 32, 24, 16 px in 16 colours, the same in 256 colours, then 256 px (PNG), 48, 32, 24,
16 px with alpha. Only the Python standard library is used, so the build needs no network.
"""
import struct
import sys
import zlib

BOARD = (31, 122, 63)
BOARD_EDGE = (15, 74, 37)
HEADER = (32, 32, 32)
PIN = (242, 194, 48)


def inside_rounded(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def colour_at(x, y):
    """The artwork at (x, y) in the unit square: RGBA."""
    if not inside_rounded(x, y, 0.04, 0.04, 0.96, 0.96, 0.14):
        return (0, 0, 0, 0)
    if not inside_rounded(x, y, 0.07, 0.07, 0.93, 0.93, 0.10):
        return BOARD_EDGE + (255,)
    for row_y in (0.39, 0.61):
        for column_x in (0.245, 0.415, 0.585, 0.755):
            if abs(x - column_x) <= 0.066 and abs(y - row_y) <= 0.066:
                return PIN + (255,)
    if 0.15 <= x <= 0.85 and 0.28 <= y <= 0.72:
        return HEADER + (255,)
    return BOARD + (255,)


# Small images on an integer grid, per size: pin side, gap between pins, gap between the two
# rows, header border and board edge, in pixels, so every pin is a crisp square of its own.
GRID = {16: (2, 1, 2, 1, 1), 24: (3, 2, 2, 1, 1), 32: (4, 2, 4, 2, 2), 48: (6, 4, 6, 3, 2)}


def render_grid(size):
    pin, gap, row_gap, border, edge = GRID[size]
    header_width = 2 * border + 4 * pin + 3 * gap
    header_height = 2 * border + 2 * pin + row_gap
    left, top = (size - header_width) // 2, (size - header_height) // 2
    radius = size / 8

    def pixel(x, y):
        cx, cy = min(max(x + 0.5, radius), size - radius), min(max(y + 0.5, radius), size - radius)
        distance = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
        if distance > radius:
            return (0, 0, 0, 0)
        if distance > radius - edge or min(x, y, size - 1 - x, size - 1 - y) < edge:
            return BOARD_EDGE + (255,)
        hx, hy = x - left, y - top
        if not (0 <= hx < header_width and 0 <= hy < header_height):
            return BOARD + (255,)
        px, py = hx - border, hy - border
        in_column = 0 <= px < 4 * pin + 3 * gap and px % (pin + gap) < pin
        in_row = 0 <= py < 2 * pin + row_gap and (py < pin or py >= pin + row_gap)
        return (PIN if in_column and in_row else HEADER) + (255,)

    return [[pixel(x, y) for x in range(size)] for y in range(size)]


def render(size):
    """Rows of RGBA pixels, top row first: the small images from the grid, the large one
    smoothed with 4 x 4 samples a pixel."""
    if size in GRID:
        return render_grid(size)
    samples = 4
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            total = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    r, g, b, a = colour_at((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    total[0] += r * a
                    total[1] += g * a
                    total[2] += b * a
                    total[3] += a
            alpha = total[3] / (samples * samples)
            if total[3]:
                row.append(tuple(round(c / total[3]) for c in total[:3]) + (round(alpha),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


VGA16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
         (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255),
         (0, 255, 255), (255, 255, 255)]
CUBE = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
GREYS = [(v, v, v) for v in range(8, 248, 10)]
PALETTE256 = (VGA16 + CUBE + GREYS)[:256]


def nearest(palette, rgb):
    return min(range(len(palette)), key=lambda i: sum((p - c) ** 2 for p, c in zip(palette[i], rgb)))


def row_bytes(bits_per_pixel, width):
    return ((bits_per_pixel * width + 31) // 32) * 4


def and_mask(rows):
    size = len(rows)
    stride = row_bytes(1, size)
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a < 128:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return bytes(mask)


def bitmap_image(rows, bits):
    """A BMP-style icon image: header (height doubled for the mask), palette, colours, mask."""
    size = len(rows)
    palette = {4: VGA16, 8: PALETTE256}.get(bits, [])
    colours = bytearray()
    for row in reversed(rows):
        line = bytearray()
        if bits == 32:
            for r, g, b, a in row:
                line += bytes((b, g, r, a))
        else:
            indices = [0 if a < 128 else nearest(palette, (r, g, b)) for r, g, b, a in row]
            if bits == 4:
                indices += [0] * (len(indices) % 2)
                line += bytes((indices[i] << 4) | indices[i + 1] for i in range(0, len(indices), 2))
            else:
                line += bytes(indices)
        line += bytes(row_bytes(bits, size) - len(line))
        colours += line
    mask = and_mask(rows)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, bits, 0, len(colours) + len(mask), 0, 0,
                         len(palette), 0)
    table = b''.join(bytes((b, g, r, 0)) for r, g, b in palette)
    return header + table + bytes(colours) + mask


def png_image(rows):
    size = len(rows)
    raw = b''.join(b'\x00' + b''.join(bytes(pixel) for pixel in row) for row in rows)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


IMAGES = [(48, 4), (32, 4), (24, 4), (16, 4), (48, 8), (32, 8), (24, 8), (16, 8),
          (256, 32), (48, 32), (32, 32), (24, 32), (16, 32)]


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != '--png-preview'):
        sys.exit('usage: make_icon.py OUT.ico [--png-preview OUT.png]')
    rendered = {size: render(size) for size in sorted({size for size, _ in IMAGES})}
    images = [png_image(rendered[size]) if size == 256 else bitmap_image(rendered[size], bits)
              for size, bits in IMAGES]
    directory = struct.pack('<HHH', 0, 1, len(IMAGES))
    offset = 6 + 16 * len(IMAGES)
    for (size, bits), data in zip(IMAGES, images):
        directory += struct.pack('<BBBBHHII', size % 256, size % 256, 16 if bits == 4 else 0, 0, 1, bits,
                                 len(data), offset)
        offset += len(data)
    with open(argv[1], 'wb') as out:
        out.write(directory + b''.join(images))
    if len(argv) == 4:
        with open(argv[3], 'wb') as out:
            out.write(images[IMAGES.index((256, 32))])


if __name__ == '__main__':
    main(sys.argv)
