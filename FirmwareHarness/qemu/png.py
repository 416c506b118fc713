"""What the runs read of QEMU's screendumps: a PNG's size, and whether it is all black."""

import struct
import zlib

from failures import Failure


def png_size(path):
    data = path.read_bytes()[:24]
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure(f"{path} is not a PNG")
    return struct.unpack(">II", data[16:24])


def png_is_black(path):
    """Whether every pixel of a screendump (8-bit RGB or RGBA, as QEMU writes it) is black; the
    alpha channel is not looked at."""
    data = path.read_bytes()
    width, height = png_size(path)
    depth, colour = data[24], data[25]
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or data[28] != 0:
        raise Failure(f"{path}: bit depth {depth}, colour type {colour}; only 8-bit RGB(A) is read")
    chunks, offset = [], 8
    while offset < len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        if kind == b"IDAT":
            chunks.append(data[offset + 8:offset + 8 + length])
        offset += 12 + length
    raw = zlib.decompress(b"".join(chunks))
    stride = width * channels
    previous = bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):  # undo the row's filter (PNG's five, by type)
            a = line[x - channels] if x >= channels else 0
            b = previous[x]
            c = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        if any(line[x] for x in range(stride) if channels == 3 or x % 4 != 3):
            return False
        previous = line
    return True