"""Just enough of a 7z reader for tests to look at the folders an archive describes.

Reads plain headers only (pack with ":plain-header"); item data is left to bsdtar.
"""
import struct


class _Cursor:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def byte(self):
        value = self.data[self.pos]
        self.pos += 1
        return value

    def take(self, count):
        value = self.data[self.pos:self.pos + count]
        self.pos += count
        return value

    def number(self):
        first = self.byte()
        mask = 0x80
        value = 0
        for index in range(8):
            if first & mask == 0:
                return value | ((first & (mask - 1)) << (8 * index))
            value |= self.byte() << (8 * index)
            mask >>= 1
        return value


def _folder(cursor):
    coders = []
    inputs = 0
    for _ in range(cursor.number()):
        flags = cursor.byte()
        method = cursor.take(flags & 0x0F).hex()
        in_streams = 1
        if flags & 0x10:
            in_streams = cursor.number()
            assert cursor.number() == 1
        properties = cursor.take(cursor.number()) if flags & 0x20 else b""
        coders.append({"method": method, "inputs": in_streams, "properties": properties})
        inputs += in_streams
    bonds = [(cursor.number(), cursor.number()) for _ in range(len(coders) - 1)]
    packed = inputs - len(bonds)
    packed_inputs = [cursor.number() for _ in range(packed)] if packed > 1 else []
    return {"coders": coders, "bonds": bonds, "packed_inputs": packed_inputs}


def read_layout(data):
    """Returns {"pack_sizes": [...], "folders": [...]} of an archive with a plain header."""
    assert data[:6] == b"7z\xbc\xaf\x27\x1c", "no 7z signature"
    offset, size = struct.unpack("<QQ", data[12:28])
    cursor = _Cursor(data[32 + offset:32 + offset + size])
    layout = {"pack_sizes": [], "folders": []}
    if size == 0:
        return layout
    assert cursor.byte() == 0x01, "not a plain header"
    if cursor.byte() != 0x04:
        return layout
    assert cursor.byte() == 0x06
    layout["pack_position"] = cursor.number()
    count = cursor.number()
    assert cursor.byte() == 0x09
    layout["pack_sizes"] = [cursor.number() for _ in range(count)]
    assert cursor.byte() == 0x00
    assert cursor.byte() == 0x07 and cursor.byte() == 0x0B
    folders = cursor.number()
    assert cursor.byte() == 0x00
    layout["folders"] = [_folder(cursor) for _ in range(folders)]
    assert cursor.byte() == 0x0C
    for folder in layout["folders"]:
        folder["unpack_sizes"] = [cursor.number() for _ in folder["coders"]]
    return layout


def lzma2_chunks(data):
    """Walks an LZMA2 stream; returns the control bytes of its chunks up to the end marker."""
    controls = []
    pos = 0
    while True:
        control = data[pos]
        if control == 0x00:
            controls.append(control)
            return controls, pos + 1
        if control in (0x01, 0x02):
            size = struct.unpack(">H", data[pos + 1:pos + 3])[0] + 1
            pos += 3 + size
        elif control >= 0x80:
            packed = struct.unpack(">H", data[pos + 3:pos + 5])[0] + 1
            pos += 5 + (1 if control >= 0xC0 else 0) + packed
        else:
            raise AssertionError(f"bad LZMA2 control byte {control:#x} at {pos}")
        controls.append(control)
