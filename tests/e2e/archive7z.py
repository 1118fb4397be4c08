"""Puts packed streams made by independent encoders into 7z archives, for the end-to-end tables
that damage archives on purpose.

The data comes from liblzma's encoders (Python's lzma module) or is taken as it is from a
libarchive test-suite archive; this module only writes the container around it: a start header,
the packed streams and a plain header. The damage is done on bytes: a packed stream gets a byte
more or loses its last one, and the finished header gets a name or a CRC changed in place
(`patch_header`).
"""
import lzma
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
import sevenzip  # noqa: E402
from sevenzip import BCJ, COPY, LZMA2, SIGNATURE, VERSION, Id  # noqa: E402


def number(value):
    """The 7z number encoding of `value`."""
    for extra in range(8):
        if value < 1 << (7 * (extra + 1)):
            first = (0xFF00 >> extra) & 0xFF
            return bytes([first | (value >> (8 * extra))]) + value.to_bytes(8, "little")[:extra]
    return b"\xff" + value.to_bytes(8, "little")


def bits(flags):
    """One bit per flag, the first in the high bit of the first byte."""
    out = bytearray((len(flags) + 7) // 8)
    for index, flag in enumerate(flags):
        if flag:
            out[index // 8] |= 0x80 >> (index % 8)
    return bytes(out)


class Folder:
    """One folder: its coders (method id, input count, properties), bonds (input index, output
    index), packed inputs (input indices, written when there are several), the output size of
    every coder, the packed streams, and the items (name, data) its output splits into."""

    def __init__(self, coders, bonds, packed_inputs, unpack_sizes, packed_streams, items):
        self.coders = coders
        self.bonds = bonds
        self.packed_inputs = packed_inputs
        self.unpack_sizes = unpack_sizes
        self.packed_streams = list(packed_streams)
        self.items = list(items)

    def description(self):
        out = bytearray(number(len(self.coders)))
        for method, inputs, properties in self.coders:
            flags = len(method) | (sevenzip.CODER_IS_COMPLEX if inputs != 1 else 0)
            flags |= sevenzip.CODER_HAS_PROPERTIES if properties else 0
            out += bytes([flags]) + method
            if inputs != 1:
                out += number(inputs) + number(1)
            if properties:
                out += number(len(properties)) + properties
        for in_index, out_index in self.bonds:
            out += number(in_index) + number(out_index)
        if len(self.packed_inputs) > 1:
            for in_index in self.packed_inputs:
                out += number(in_index)
        return bytes(out)


def lzma2_folder(items, bcj=False):
    """A folder of liblzma's LZMA2 stream of the items, behind BCJ (x86) when `bcj` (the raw
    stream of the filter chain {x86, LZMA2}, so the LZMA2 coder's output is the filtered data)."""
    data = b"".join(item[1] for item in items)
    filters = [{"id": lzma.FILTER_LZMA2, "dict_size": 1 << 20, "preset": 6}]
    if bcj:
        filters.insert(0, {"id": lzma.FILTER_X86})
    packed = lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)
    properties = bytes([16])  # a 1 MiB dictionary
    if bcj:
        return Folder([(LZMA2, 1, properties), (BCJ, 1, b"")], [(1, 0)], [],
                      [len(data), len(data)], [packed], items)
    return Folder([(LZMA2, 1, properties)], [], [], [len(data)], [packed], items)


def copy_folder(items):
    data = b"".join(item[1] for item in items)
    return Folder([(COPY, 1, b"")], [], [], [len(data)], [data], items)


def first_folder_of(archive, items):
    """Folder 0 of an archive with a plain header (a libarchive test-suite file), taken byte for
    byte, its output split into `items` (whose data must be that output, in order)."""
    layout = sevenzip.read_layout(archive)
    folder = layout["folders"][0]
    position = 32 + layout["pack_position"]
    streams = []
    for size in layout["pack_sizes"]:
        streams.append(archive[position:position + size])
        position += size
    coders = [(bytes.fromhex(c["method"]), c["inputs"], c["properties"])
              for c in folder["coders"]]
    return Folder(coders, folder["bonds"], folder["packed_inputs"], folder["unpack_sizes"],
                  streams, items)


def write(folders, empty_items=()):
    """The archive of `folders` in order, then `empty_items`: (name, is_directory, is_anti)
    entries without data. Every item with data gets its CRC."""
    packed = b"".join(b"".join(f.packed_streams) for f in folders)
    header = bytearray(Id.HEADER.byte() + Id.MAIN_STREAMS.byte())
    pack_sizes = [len(s) for f in folders for s in f.packed_streams]
    header += Id.PACK_INFO.byte() + number(0) + number(len(pack_sizes)) + Id.SIZES.byte()
    header += b"".join(number(size) for size in pack_sizes) + Id.END.byte()
    header += Id.UNPACK_INFO.byte() + Id.FOLDERS.byte() + number(len(folders))
    header += b"\x00"  # not external
    header += b"".join(f.description() for f in folders)
    header += Id.CODER_OUTPUT_SIZES.byte()
    header += b"".join(number(s) for f in folders for s in f.unpack_sizes) + Id.END.byte()
    header += Id.SUBSTREAMS_INFO.byte() + Id.FOLDER_ITEM_COUNTS.byte()
    header += b"".join(number(len(f.items)) for f in folders)
    if any(len(f.items) > 1 for f in folders):
        header += Id.SIZES.byte()
        for f in folders:
            header += b"".join(number(len(data)) for _, data in f.items[:-1])
    header += Id.CRCS.byte() + b"\x01"  # all defined
    header += b"".join(struct.pack("<I", zlib.crc32(data)) for f in folders for _, data in f.items)
    header += Id.END.byte() + Id.END.byte()

    names = [name for f in folders for name, _ in f.items] + [e[0] for e in empty_items]
    header += Id.ITEMS.byte() + number(len(names))
    if empty_items:
        data_count = len(names) - len(empty_items)
        empty = bits([False] * data_count + [True] * len(empty_items))
        header += Id.EMPTY_STREAMS.byte() + number(len(empty)) + empty
        files = bits([not e[1] for e in empty_items])
        header += Id.EMPTY_FILES.byte() + number(len(files)) + files
        if any(e[2] for e in empty_items):
            anti = bits([e[2] for e in empty_items])
            header += Id.ANTI_ITEMS.byte() + number(len(anti)) + anti
    body = b"\x00" + b"".join(name.encode("utf-16-le") + b"\x00\x00" for name in names)
    header += Id.NAMES.byte() + number(len(body)) + body + Id.END.byte() + Id.END.byte()
    return with_start_header(packed, bytes(header))


def with_start_header(packed, header):
    tail = struct.pack("<QQI", len(packed), len(header), zlib.crc32(header))
    return SIGNATURE + VERSION + struct.pack("<I", zlib.crc32(tail)) + tail + packed + header


def patch_header(archive, old, new):
    """`archive` with the one occurrence of `old` in its header replaced by `new` (same length),
    and the header's CRC in the start header made to match again."""
    assert len(old) == len(new)
    offset, size = struct.unpack(
        "<QQ", archive[sevenzip.NEXT_HEADER_OFFSET_AT:sevenzip.NEXT_HEADER_CRC_AT])
    start = sevenzip.START_HEADER_SIZE + offset
    header = archive[start:start + size]
    assert header.count(old) == 1, "not once in the header: %r" % old
    header = header.replace(old, new)
    return with_start_header(archive[sevenzip.START_HEADER_SIZE:start], header)


def crc_bytes(data):
    """How the header lists the CRC-32 of `data`."""
    return struct.pack("<I", zlib.crc32(data))
