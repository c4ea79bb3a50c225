#!/usr/bin/env python3
"""Writes web/www/cursor.gif, the arrow the viewer page shows until the sharer sends its cursor.

Run from the repository root: python3 tools/make-cursor-gif.py
"""
import struct
import sys

# '#' black, 'o' white, '.' transparent; 32 x 32 like the sharer's own cursor images.
ARROW = [
    "o",
    "oo",
    "o#o",
    "o##o",
    "o###o",
    "o####o",
    "o#####o",
    "o######o",
    "o#######o",
    "o########o",
    "o#########o",
    "o##########o",
    "o######ooooo",
    "o###o##o",
    "o##o o##o",
    "o#o  o##o",
    "oo    o##o",
    "o     o##o",
    "       o##o",
    "       o##o",
    "        oo",
]
SIZE = 32
TRANSPARENT, BLACK, WHITE = 0, 1, 2
PALETTE = [(255, 0, 255), (0, 0, 0), (255, 255, 255), (128, 128, 128)]


def pixels():
    codes = {"#": BLACK, "o": WHITE}
    out = []
    for y in range(SIZE):
        row = ARROW[y] if y < len(ARROW) else ""
        out += [codes.get(row[x], TRANSPARENT) if x < len(row) else TRANSPARENT for x in range(SIZE)]
    return out


def lzw(indices, min_code_size):
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    bits, bit_count, out = 0, 0, bytearray()

    def emit(code, width):
        nonlocal bits, bit_count
        bits |= code << bit_count
        bit_count += width
        while bit_count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            bit_count -= 8

    table = {(i,): i for i in range(clear)}
    next_code, width = end + 1, min_code_size + 1
    emit(clear, width)
    current = (indices[0],)
    for index in indices[1:]:
        candidate = current + (index,)
        if candidate in table:
            current = candidate
            continue
        emit(table[current], width)
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            emit(clear, width)
            table = {(i,): i for i in range(clear)}
            next_code, width = end + 1, min_code_size + 1
        current = (index,)
    emit(table[current], width)
    emit(end, width)
    if bit_count:
        out.append(bits & 0xFF)
    return bytes(out)


def gif():
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", SIZE, SIZE, 0x81, 0, 0)  # global table of 4 colours
    for r, g, b in PALETTE:
        data += bytes((r, g, b))
    data += bytes((0x21, 0xF9, 4, 0x01, 0, 0, TRANSPARENT, 0))  # transparency
    data += b"\x2c" + struct.pack("<HHHHB", 0, 0, SIZE, SIZE, 0)
    min_code_size = 2
    stream = lzw(pixels(), min_code_size)
    data.append(min_code_size)
    for at in range(0, len(stream), 255):
        chunk = stream[at:at + 255]
        data.append(len(chunk))
        data += chunk
    data += b"\x00\x3b"
    return bytes(data)


if __name__ == "__main__":
    path = sys.argv[1] if len(sys.argv) > 1 else "web/www/cursor.gif"
    with open(path, "wb") as f:
        f.write(gif())
