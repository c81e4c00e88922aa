#!/usr/bin/env python3
"""Writes the two test icons: one with an alpha channel and one whose transparency is only in
its mask. Pixel values follow simple formulas that the test recomputes."""
import struct
import sys

SIZE = 32


def ico(pixels_bgra, mask_bits):
    # BITMAPINFOHEADER with the doubled height of an icon image (colour + mask).
    header = struct.pack('<IiiHHIIiiII', 40, SIZE, SIZE * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(SIZE)):  # bottom-up
        rows.append(b''.join(pixels_bgra[y * SIZE + x] for x in range(SIZE)))
    mask_rows = []
    for y in reversed(range(SIZE)):
        bits = 0
        row = bytearray(4)  # 32 pixels = 4 bytes, already 32-bit aligned
        for x in range(SIZE):
            if mask_bits(x, y):
                row[x // 8] |= 0x80 >> (x % 8)
        mask_rows.append(bytes(row))
    image = header + b''.join(rows) + b''.join(mask_rows)
    directory = struct.pack('<HHH', 0, 1, 1) + struct.pack('<BBBBHHII', SIZE, SIZE, 0, 0, 1, 32, len(image), 22)
    return directory + image


def colour(x, y, alpha):
    # B, G, R, A
    return bytes([x * 8 % 256, y * 8 % 256, 200, alpha])


def main(out_dir):
    with open(f'{out_dir}/alpha.ico', 'wb') as f:
        f.write(ico([colour(x, y, (x + y) % 256) for y in range(SIZE) for x in range(SIZE)],
                    lambda x, y: False))
    with open(f'{out_dir}/mask.ico', 'wb') as f:
        f.write(ico([colour(x, y, 0) for y in range(SIZE) for x in range(SIZE)],
                    lambda x, y: x < 16))


if __name__ == '__main__':
    main(sys.argv[1])
