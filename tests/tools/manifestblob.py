"""An independent reader of the digest manifest an installer carries, for checking the builder.

Written from the format's description (src/output/ManifestFormat.h), not from its C++ code.
"""
import dataclasses
import hashlib
import struct

MAGIC = b"VLCMNF02"
HEADER_SIZE = 152
BLOCK_ENTRIES = 16
SECTION_NAME = b".vdigest"
M64 = (1 << 64) - 1
MAX_FILE_BYTES = (1 << 63) - 1


@dataclasses.dataclass
class Entry:
    path: str
    is_folder: bool
    size: int  # 0 for a folder
    digest: bytes  # 64 zeros for a folder


@dataclasses.dataclass
class Manifest:
    entries: list  # of Entry, in stored order
    file_bytes: int  # the header's sum of the file sizes
    largest_dictionary: object  # int, or None when not recorded
    table_offset: int  # 0: the digests are in the blob
    table_digest: bytes  # SHA-512 of the table outside; zeros when inside


def mask_stream(seed, length):
    """The first `length` bytes of the mask of `seed` (32 bytes)."""
    key = struct.unpack("<4Q", seed)
    out = bytearray()
    index = 0
    while len(out) < length:
        z = key[0] ^ (((index + 1) * 0x9E3779B97F4A7C15) & M64)
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
        z ^= key[1]
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
        z ^= key[2]
        z = ((z ^ (z >> 31)) * 0xD6E8FEB86659FD93) & M64
        z ^= key[3]
        z ^= z >> 32
        out += struct.pack("<Q", z)
        index += 1
    return bytes(out[:length])


def _number(data, pos, max_bytes):
    value = shift = 0
    for _ in range(max_bytes):
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte & 0x80 == 0:
            return value, pos
    raise AssertionError("a number runs past %d bytes" % max_bytes)


def table_offset(blob):
    """The file offset of a digest table kept outside the blob, or 0."""
    return struct.unpack_from("<Q", blob, 24)[0]


def parse(blob, file_bytes=None):
    """The whole manifest; raises AssertionError on damage. A blob that keeps its digests outside
    needs the bytes of the file that holds them, whose SHA-512 must be the one it records."""
    assert blob[:8] == MAGIC, "no manifest magic"
    header_size, count, blocks, path_bytes = struct.unpack_from("<4I", blob, 8)
    assert header_size == HEADER_SIZE and blocks == (count + BLOCK_ENTRIES - 1) // BLOCK_ENTRIES
    outside = table_offset(blob)
    seed = blob[32:64]
    total, dictionary, flags, zero = struct.unpack_from("<QQII", blob, 64)
    assert flags & ~1 == 0 and zero == 0, "unknown flags"
    table_digest = bytes(blob[88:152])
    body_size = count * 64 + blocks * 4 + path_bytes
    stored = blob[HEADER_SIZE:]
    if outside:
        assert file_bytes is not None, "the digests lie outside the blob"
        table = file_bytes[outside:outside + count * 64]
        assert len(table) == count * 64, "the digest table is cut short"
        assert hashlib.sha512(table).digest() == table_digest, "the digest table is not bound"
        stored = table + stored
    else:
        assert table_digest == bytes(64), "a table digest without a table outside"
    assert len(stored) == body_size, "size does not add up"
    body = bytes(a ^ b for a, b in zip(stored, mask_stream(seed, body_size)))
    offsets = struct.unpack_from("<%dI" % blocks, body, count * 64)
    paths_area = body[count * 64 + blocks * 4:]
    entries = []
    pos = 0
    path = b""
    for index in range(count):
        if index % BLOCK_ENTRIES == 0:
            assert offsets[index // BLOCK_ENTRIES] == pos, "block offset"
            path = b""
        shared, pos = _number(paths_area, pos, 3)
        added, pos = _number(paths_area, pos, 3)
        path = path[:shared] + paths_area[pos:pos + added]
        pos += added
        kind, pos = _number(paths_area, pos, 9)
        assert kind <= MAX_FILE_BYTES + 1
        entries.append(Entry(path.decode("utf-8", "surrogatepass"), kind == 0,
                             max(kind - 1, 0), body[index * 64:index * 64 + 64]))
    assert pos == path_bytes
    assert sum(e.size for e in entries) == total, "the sizes do not add up to the total"
    return Manifest(entries, total, dictionary if flags & 1 else None, outside, table_digest)


def read(blob, file_bytes=None):
    """[(path as str, digest bytes), ...] of the listed files in stored order."""
    return [(e.path, e.digest) for e in parse(blob, file_bytes).entries if not e.is_folder]


def section_of(program):
    """The manifest section's bytes (virtual size) of a PE file, or None."""
    pe = struct.unpack_from("<I", program, 60)[0]
    count = struct.unpack_from("<H", program, pe + 6)[0]
    optional = struct.unpack_from("<H", program, pe + 20)[0]
    table = pe + 24 + optional
    for i in range(count):
        name, vsize, _, _, raw = struct.unpack_from("<8sIIII", program, table + 40 * i)
        if name == SECTION_NAME:
            return program[raw:raw + vsize]
    return None
