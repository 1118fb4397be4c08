"""The default ("auto") archive layout of vellicor-builder pack: solid folders cut at file
boundaries, balanced, one LZMA2 stream each, and the x86 filter only where a sample shows it
pays. Archives are read back by bsdtar, an independent 7z reader; the filter's worth is judged
by liblzma itself (Python's lzma) on x86 code taken from Wine's own libraries."""
import itertools
import lzma
import os
import pathlib
import random
import struct
import tempfile
import unittest

import payloadfixture
import peimage
import sevenzip
from toolenv import BUILDER, have_bsdtar, run

MIB = 1 << 20
WINE_LIBRARIES = pathlib.Path("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows")


def filler(seed, size):
    """Bytes that compress well and fast, different for every seed."""
    rng = random.Random(seed)
    block = rng.randbytes(4096) + payloadfixture.text(rng, 60 * 1024)
    return (block * (size // len(block) + 1))[:size]


def noise(seed, size):
    """Bytes that do not pack: they weigh their size in any folder."""
    return random.Random(seed).randbytes(size)


def make_tree(root, files):
    """files: {relative path: bytes}; also an empty file and an empty folder."""
    root = pathlib.Path(root)
    for name, data in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    (root / "zz-empty.txt").write_bytes(b"")
    (root / "zz-empty-folder").mkdir()
    payloadfixture.stamp_times(root)
    return root


def x86_packed_sizes(data):
    """LZMA2 preset 1 alone and behind the x86 filter, by liblzma."""
    plain = [{"id": lzma.FILTER_LZMA2, "preset": 1}]
    return (len(lzma.compress(data, format=lzma.FORMAT_RAW, filters=plain)),
            len(lzma.compress(data, format=lzma.FORMAT_RAW,
                              filters=[{"id": lzma.FILTER_X86}] + plain)))


def code_where_the_filter_pays(count, limit):
    """The code sections of up to count of Wine's x86-64 libraries, largest first, on which
    liblzma's x86 filter saves at least 4%; each at most limit bytes."""
    if not WINE_LIBRARIES.is_dir():
        return []
    sections = []
    for path in sorted(WINE_LIBRARIES.glob("*.dll")):
        try:
            image = peimage.PeImage(path.read_bytes())
        except (AssertionError, struct.error):
            continue
        text = image.section(".text")
        if text is not None and text.raw_size >= 256 * 1024:
            sections.append((text.raw_size, path.name, image.section_data(text)[:limit]))
    chosen = []
    for _, name, code in sorted(sections, reverse=True):
        plain, filtered = x86_packed_sizes(code)
        if filtered * 100 <= plain * 96:
            chosen.append((name, code))
            if len(chosen) == count:
                break
    return chosen


def best_largest_run(sizes, runs):
    """The smallest possible largest run of sizes cut into at most runs contiguous runs."""
    best = sum(sizes)
    for cuts in itertools.combinations(range(1, len(sizes)), min(runs, len(sizes)) - 1):
        edges = (0,) + cuts + (len(sizes),)
        best = min(best, max(sum(sizes[a:b]) for a, b in zip(edges, edges[1:])))
    return best


@unittest.skipUnless(have_bsdtar(), "bsdtar is not installed")
class AutoLayoutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        cls.dir = pathlib.Path(cls.temp.name)

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def pack(self, payload, *extra):
        archive = pathlib.Path(tempfile.mkdtemp(dir=self.dir)) / "out.7z"
        result = run([BUILDER, "pack", "-o", archive, "--method", "auto:plain-header", *extra,
                      payload])
        return archive, result.stdout

    def folders(self, payload, archive):
        """Each folder of archive as (methods, names of its files in order, its LZMA2 stream),
        the files told apart by bsdtar's listing (archive order) and the payload's sizes.
        Also checks that bsdtar gives back every entry byte for byte."""
        data = archive.read_bytes()
        layout = sevenzip.read_layout(data)
        listed = run(["bsdtar", "-tf", archive]).stdout.splitlines()
        with_data = [name for name in listed
                     if (payload / name).is_file() and (payload / name).stat().st_size > 0]
        target = pathlib.Path(tempfile.mkdtemp(dir=self.dir))
        run(["bsdtar", "-xf", archive, "-C", target])
        expected = payloadfixture.describe_tree(payload)
        self.assertEqual(expected, payloadfixture.describe_tree(target))
        result = []
        position = sevenzip.START_HEADER_SIZE + layout["pack_position"]
        names = iter(with_data)
        for folder, packed in zip(layout["folders"], layout["pack_sizes"]):
            self.assertEqual(1, len(folder["coders"][0]["properties"]))
            stream = data[position:position + packed]
            position += packed
            members, filled = [], 0
            while filled < max(folder["unpack_sizes"]):
                name = next(names)
                members.append(name)
                filled += (payload / name).stat().st_size
            # Every folder ends where a file ends.
            self.assertEqual(max(folder["unpack_sizes"]), filled)
            result.append(([c["method"] for c in folder["coders"]], members, stream,
                           folder["coders"][0]["properties"][0], filled))
        self.assertIsNone(next(names, None))
        self.assertEqual(len(layout["folders"]), len(layout["pack_sizes"]))
        return result

    def assertOneStream(self, stream, property_byte, folder_size):
        # One dictionary from the first chunk to the last, one end marker, nothing after it.
        controls, length = sevenzip.lzma2_chunks(stream)
        self.assertEqual(len(stream), length)
        self.assertEqual(1, len([c for c in controls if c == 0x01 or c >= 0xE0]))
        self.assertTrue(controls[0] == 0x01 or controls[0] >= 0xE0, controls[0])
        self.assertEqual([0x00], [c for c in controls if c == 0x00])
        dictionary = (2 | (property_byte & 1)) << (property_byte // 2 + 11)
        self.assertLessEqual(dictionary, 16 * MIB)
        self.assertLess(dictionary, 2 * max(folder_size, 4096))

    # Folder count and cut points for payloads without executables: contiguous runs of the
    # scan order, cut at file boundaries, the largest run as small as the boundaries allow,
    # a folder for every 4 MiB at most, no more than --folders. The files are random bytes,
    # which pack to their size, so the packed sizes the folders are balanced by follow the
    # file sizes.
    def test_cuts_at_file_boundaries_into_balanced_folders(self):
        cases = [
            # (file sizes in KiB, --folders or None, folders expected)
            ([3072, 1024, 4096, 1024, 5120, 9216, 2048, 6144], None, 2),
            ([3072, 1024, 4096, 1024, 5120, 9216, 2048, 6144], "3", 3),
            # 7 folders of 4 MiB would be allowed; more than 4 cannot make the 9 MiB one smaller.
            ([3072, 1024, 4096, 1024, 5120, 9216, 2048, 6144], "64", 4),
            ([3072, 1024, 4096, 1024, 5120, 9216, 2048, 6144], "1", 1),
            ([20480, 1024, 1024], None, 2),
            ([1024, 1024, 20480], "3", 2),
            ([30720], "4", 1),
            ([4000, 4000], None, 1),
            ([4096, 4096], None, 2),
            ([300, 20, 7, 1], None, 1),
        ]
        for kib, folders, expected in cases:
            with self.subTest(sizes=kib, folders=folders):
                root = pathlib.Path(tempfile.mkdtemp(dir=self.dir))
                files = {f"part{i:02}.bin": noise(i, size * 1024) for i, size in enumerate(kib)}
                payload = make_tree(root, files)
                extra = ["--level", "0"] + (["--folders", folders] if folders else [])
                archive, report = self.pack(payload, *extra)
                self.assertNotIn("x86 filter", report)
                found = self.folders(payload, archive)
                self.assertEqual(expected, len(found))
                self.assertEqual(sorted(files), [n for f in found for n in f[1]])
                sizes = [size * 1024 for size in kib]
                self.assertEqual(best_largest_run(sizes, expected), max(f[4] for f in found))
                for methods, _, stream, prop, size in found:
                    self.assertEqual([sevenzip.LZMA2.hex()], methods)
                    self.assertOneStream(stream, prop, size)

    # Folders are balanced by what their files pack to, not by their sizes: a large file that
    # repeats itself packs to little and shares its folder with a file that does not.
    def test_folders_balanced_by_packed_size(self):
        root = pathlib.Path(tempfile.mkdtemp(dir=self.dir))
        files = {"a-repeats.bin": filler(1, 24 * MIB),
                 "b-random.bin": noise(2, 6 * MIB),
                 "c-random.bin": noise(3, 6 * MIB)}
        payload = make_tree(root, files)
        archive, _ = self.pack(payload, "--level", "0")
        found = self.folders(payload, archive)
        self.assertEqual([["a-repeats.bin", "b-random.bin"], ["c-random.bin"]],
                         [f[1] for f in found])
        packed = [len(f[2]) for f in found]
        self.assertLess(max(packed), min(packed) * 1.1, packed)

    # At the default level the folders are single streams with a dictionary no larger than
    # their data, and the files of several kinds (the writer's own fixture) read back intact.
    def test_default_level_on_a_small_payload(self):
        payload = payloadfixture.make_payload(self.dir / "fixture")
        archive, _ = self.pack(payload)
        for _, _, stream, prop, size in self.folders(payload, archive):
            self.assertOneStream(stream, prop, size)

    # Where liblzma's x86 filter clearly pays on the executables, they get it in folders of
    # their own (the folder count spread by size, one per group at least); other files stay
    # plain. Text named like executables gets no filter and shares folders with the rest, and so
    # does code too light beside the other files (data that does not pack) for a folder of its
    # own: the extraction would wait for the other files' one heavy folder.
    def test_filter_only_where_the_sample_shows_it_pays(self):
        code = code_where_the_filter_pays(3, 1536 * 1024)
        if not code:
            self.skipTest("no x86-64 library of Wine's to take code from")
        lzma2, bcj = sevenzip.LZMA2.hex(), sevenzip.BCJ.hex()
        executables = {f"bin/{name}": data for name, data in code}
        one = dict([next(iter(executables.items()))])
        cases = [
            # (name, files, --folders, what the report says, folders of executables, plain ones)
            ("code and a little text", {**executables, "doc/readme.txt": filler(1, MIB)},
             None, "filter used", 1, 1),
            ("code and much data", {**executables, "doc/a.dat": noise(2, 12 * MIB),
                                    "doc/b.dat": noise(3, 12 * MIB)}, "3", "filter used", 1, 2),
            ("code alone", executables, None, "filter used", 1, 0),
            ("one folder only", {**executables, "doc/readme.txt": filler(1, MIB)},
             "1", "x86 filter not tried", 0, 1),
            ("text named as code", {"bin/notes.dll": filler(4, 3 * MIB),
                                    "bin/setup.exe": filler(5, 3 * MIB),
                                    "doc/more.txt": filler(6, 3 * MIB)}, None, "filter not used",
             0, 2),
            ("a little code beside much data", {**one, "doc/a.dat": noise(7, 12 * MIB),
                                                "doc/b.dat": noise(8, 12 * MIB)}, None,
             "filter dropped: its folders would be unbalanced", 0, 2),
        ]
        for name, files, folders, said, filtered, plain in cases:
            with self.subTest(name):
                payload = make_tree(pathlib.Path(tempfile.mkdtemp(dir=self.dir)), files)
                extra = ["--level", "1"] + (["--folders", folders] if folders else [])
                archive, report = self.pack(payload, *extra)
                self.assertIn(said, report)
                found = self.folders(payload, archive)
                self.assertEqual([[lzma2, bcj]] * filtered + [[lzma2]] * plain,
                                 [f[0] for f in found])
                in_filtered = [n for f in found[:filtered] for n in f[1]]
                executables_here = sorted(n for n in files if n.endswith((".dll", ".exe")))
                self.assertEqual(executables_here if filtered else [], in_filtered)
                self.assertEqual(sorted(set(files) - set(in_filtered)),
                                 sorted(n for f in found[filtered:] for n in f[1]))
                for _, _, stream, prop, size in found:
                    self.assertOneStream(stream, prop, size)

    # --folders takes 1 to 64 and applies to "auto" only.
    def test_folders_option_errors(self):
        payload = make_tree(pathlib.Path(tempfile.mkdtemp(dir=self.dir)), {"a.txt": b"a\n"})
        cases = [
            (["--folders", "0"], "--folders must be 1 to 64"),
            (["--folders", "65"], "--folders must be 1 to 64"),
            (["--folders", "two"], "--folders must be 1 to 64"),
            (["--folders", ""], "--folders must be 1 to 64"),
            (["--method", "lzma2", "--folders", "2"], "applies to the method \"auto\" only"),
            (["--method", "auto:non-solid", "--folders", "2"],
             "applies to the method \"auto\" only"),
            (["--level", "7x"], "--level must be 0 to 9"),
            (["--level", "e"], "--level must be 0 to 9"),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                output = self.dir / "refused.7z"
                result = run([BUILDER, "pack", "-o", output, *extra, payload], check=False)
                self.assertEqual(1, result.returncode)
                self.assertIn(message, result.stderr)
                self.assertFalse(output.exists())
        self.assertEqual([], [p for p in self.dir.rglob("*.folder*")])


if __name__ == "__main__":
    unittest.main()
