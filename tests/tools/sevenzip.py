"""Just enough of a 7z reader for tests to look at the folders an archive describes, and the
7z format's vocabulary for the Python tests: a mirror of src/archive/SevenZipFormat.h (with
src/decoding/MethodIds.h), so that no test spells a header with bare bytes.

Reads plain headers only (pack with ":plain-header"); item data is left to bsdtar.
"""
import enum
import struct

SIGNATURE = b"7z\xbc\xaf\x27\x1c"
VERSION = b"\x00\x04"  # major 0, minor 4
START_HEADER_SIZE = 32
START_HEADER_CRC_AT = 8
NEXT_HEADER_OFFSET_AT = 12
NEXT_HEADER_SIZE_AT = 20
NEXT_HEADER_CRC_AT = 28


class Id(enum.IntEnum):
    """Property IDs: the byte that opens each part of the header."""
    END = 0
    HEADER = 1
    ARCHIVE_PROPERTIES = 2
    ADDITIONAL_STREAMS = 3
    MAIN_STREAMS = 4
    ITEMS = 5
    PACK_INFO = 6
    UNPACK_INFO = 7
    SUBSTREAMS_INFO = 8
    SIZES = 9
    CRCS = 10
    FOLDERS = 11
    CODER_OUTPUT_SIZES = 12
    FOLDER_ITEM_COUNTS = 13
    EMPTY_STREAMS = 14
    EMPTY_FILES = 15
    ANTI_ITEMS = 16
    NAMES = 17
    CREATED_TIMES = 18
    ACCESSED_TIMES = 19
    MODIFIED_TIMES = 20
    ATTRIBUTES = 21
    COMMENT = 22
    ENCODED_HEADER = 23
    START_POSITIONS = 24
    FILLER = 25

    def byte(self):
        return bytes([self])


# The flags byte that opens each coder of a folder description.
CODER_ID_SIZE_MASK = 0x0F
CODER_IS_COMPLEX = 0x10
CODER_HAS_PROPERTIES = 0x20

# Method IDs as a folder stores them (big-endian, as few bytes as needed).
COPY = bytes.fromhex("00")
DELTA = bytes.fromhex("03")
LZMA2 = bytes.fromhex("21")
LZMA = bytes.fromhex("030101")
BCJ = bytes.fromhex("03030103")
BCJ2 = bytes.fromhex("0303011b")
PPC = bytes.fromhex("03030205")
IA64 = bytes.fromhex("03030401")
ARM = bytes.fromhex("03030501")
ARM_THUMB = bytes.fromhex("03030701")
SPARC = bytes.fromhex("03030805")


class Cursor:
    """Reads a header's bytes and 7z numbers from the front."""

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

    def skip_property(self):
        self.take(self.number())


def _folder(cursor):
    coders = []
    inputs = 0
    for _ in range(cursor.number()):
        flags = cursor.byte()
        method = cursor.take(flags & CODER_ID_SIZE_MASK).hex()
        in_streams = 1
        if flags & CODER_IS_COMPLEX:
            in_streams = cursor.number()
            assert cursor.number() == 1
        properties = cursor.take(cursor.number()) if flags & CODER_HAS_PROPERTIES else b""
        coders.append({"method": method, "inputs": in_streams, "properties": properties})
        inputs += in_streams
    bonds = [(cursor.number(), cursor.number()) for _ in range(len(coders) - 1)]
    packed = inputs - len(bonds)
    packed_inputs = [cursor.number() for _ in range(packed)] if packed > 1 else []
    return {"coders": coders, "bonds": bonds, "packed_inputs": packed_inputs}


def read_layout(data):
    """Returns {"pack_sizes": [...], "folders": [...]} of an archive with a plain header."""
    assert data.startswith(SIGNATURE), "no 7z signature"
    offset, size = struct.unpack("<QQ", data[NEXT_HEADER_OFFSET_AT:NEXT_HEADER_CRC_AT])
    start = START_HEADER_SIZE + offset
    cursor = Cursor(data[start:start + size])
    layout = {"pack_sizes": [], "folders": []}
    if size == 0:
        return layout
    assert cursor.byte() == Id.HEADER, "not a plain header"
    if cursor.byte() != Id.MAIN_STREAMS:
        return layout
    assert cursor.byte() == Id.PACK_INFO
    layout["pack_position"] = cursor.number()
    count = cursor.number()
    assert cursor.byte() == Id.SIZES
    layout["pack_sizes"] = [cursor.number() for _ in range(count)]
    assert cursor.byte() == Id.END
    assert cursor.byte() == Id.UNPACK_INFO and cursor.byte() == Id.FOLDERS
    folders = cursor.number()
    assert cursor.byte() == 0x00  # not external
    layout["folders"] = [_folder(cursor) for _ in range(folders)]
    assert cursor.byte() == Id.CODER_OUTPUT_SIZES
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
