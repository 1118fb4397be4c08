"""A payload folder with every kind of entry the 7z writer must carry, and a tree comparison."""
import os
import pathlib
import random
import stat
import struct

# Modification times in whole 100 ns ticks, the resolution of a 7z time stamp.
BASE_TIME_NS = 1_600_000_000 * 10**9 + 1_234_567 * 100


def x86_code(rng, size, tail=b""):
    """Bytes that look like x86 code: calls, jumps and conditional jumps with near targets."""
    out = bytearray()
    while len(out) < size - len(tail):
        choice = rng.random()
        if choice < 0.08:
            out += b"\xE8" + struct.pack("<i", rng.randrange(-len(out), size - len(out)))
        elif choice < 0.11:
            out += b"\xE9" + struct.pack("<i", rng.randrange(-len(out), size - len(out)))
        elif choice < 0.13:
            out += bytes([0x0F, 0x80 | rng.randrange(16)])
            out += struct.pack("<i", rng.randrange(-4096, 4096))
        else:
            out += bytes(rng.choice([b"\x48\x89\xE5", b"\x55", b"\xC3", b"\x90", b"\x8B\x45\xF8",
                                     b"\x48\x83\xEC\x20", b"\x31\xC0"]))
    return bytes(out[:size - len(tail)]) + tail


def text(rng, size):
    words = ["vellicor", "installer", "payload", "archive", "folder", "digest", "manifest",
             "setup", "extract", "verify", "window", "progress"]
    out = []
    total = 0
    while total < size:
        word = rng.choice(words)
        out.append(word)
        total += len(word) + 1
    return (" ".join(out))[:size].encode()


def make_payload(root, scale=1):
    """Fills root and returns it. scale multiplies the sizes of the larger files."""
    rng = random.Random(20240611)
    root = pathlib.Path(root)
    files = {
        "bin/program.exe": x86_code(rng, 120_000 * scale, tail=b"\xE8\x01\x02"),
        "bin/library.DLL": x86_code(rng, 40_000 * scale),
        "text/readme.txt": text(rng, 30_000 * scale),
        "data/random.bin": rng.randbytes(50_000),
        "data/zeros.bin": bytes(70_000),
        "data/odd-length.bin": x86_code(rng, 4_097),
        "data/one-byte.bin": b"\xE8",
        "empty.txt": b"",
        "deep/a/b/c/empty-too": b"",
        "deep/a/b/c/d/leaf.txt": b"leaf\n",
        "names/\u00e9 \u00fc.txt": "Latin-1 name\n".encode(),
        "names/\u65e5\u672c\u8a9e.txt": "CJK name\n".encode(),
        "names/\U0001F600 smile.bin": b"\x00\x01\x02\x03" * 100,
        "names/\u03a9/\u30d5\u30a1\u30a4\u30eb.txt": b"nested non-ASCII folder\n",
        "readonly.txt": b"read only\n",
    }
    for name, data in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    for folder in ["empty-folder", "nested/empty/inner"]:
        (root / folder).mkdir(parents=True, exist_ok=True)
    os.chmod(root / "readonly.txt", 0o444)
    stamp_times(root)
    return root


def stamp_times(root):
    """Gives every entry below root a distinct time that a 7z time stamp holds exactly."""
    # Children before parents, so that setting a time does not touch a folder set before.
    entries = sorted(pathlib.Path(root).rglob("*"), key=lambda p: len(p.parts), reverse=True)
    for index, path in enumerate(entries):
        stamp = BASE_TIME_NS + index * 3_600_000_000_007 * 100
        os.utime(path, ns=(stamp, stamp), follow_symlinks=False)


def describe_tree(root):
    """Maps each relative path to (kind, content or None, mtime_ns, owner-writable)."""
    root = pathlib.Path(root)
    tree = {}
    for path in root.rglob("*"):
        info = path.lstat()
        relative = path.relative_to(root).as_posix()
        if stat.S_ISDIR(info.st_mode):
            tree[relative] = ("dir", None, info.st_mtime_ns, None)
        else:
            tree[relative] = ("file", path.read_bytes(), info.st_mtime_ns,
                              bool(info.st_mode & stat.S_IWUSR))
    return tree
