"""The 7z writer (vellicor-builder pack), read back by bsdtar, an independent 7z reader."""
import pathlib
import tempfile
import unittest

import payloadfixture
import sevenzip
from toolenv import BUILDER, have_bsdtar, run

# Every method bsdtar reads. It runs Delta and the non-x86 branch converters only behind LZMA
# or LZMA2, so those filters are not combined with copy here.
METHODS = (
    ["copy", "lzma", "lzma2"]
    + [f"bcj+{coder}" for coder in ("copy", "lzma", "lzma2")]
    + [f"{branch}+{coder}" for branch in ("ppc", "ia64", "arm", "armt", "sparc")
       for coder in ("lzma", "lzma2")]
    + ["delta1+lzma", "delta4+lzma2", "delta256+lzma2"]
    + ["bcj2", "bcj2-lzma", "auto"]
)
MODIFIERS = ["", ":non-solid", ":plain-header", ":non-solid:plain-header"]


@unittest.skipUnless(have_bsdtar(), "bsdtar is not installed")
class SevenZipWriterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        cls.payload = payloadfixture.make_payload(pathlib.Path(cls.temp.name) / "payload")
        cls.expected = payloadfixture.describe_tree(cls.payload)

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def pack(self, method, *extra, payload=None):
        archive = pathlib.Path(self.temp.name) / "out.7z"
        run([BUILDER, "pack", "-o", archive, "--method", method, *extra, payload or self.payload])
        return archive

    def extract(self, archive):
        target = pathlib.Path(tempfile.mkdtemp(dir=self.temp.name))
        run(["bsdtar", "-xf", archive, "-C", target])
        return target

    def assertSameTree(self, expected, actual_root):
        actual = payloadfixture.describe_tree(actual_root)
        self.assertEqual(sorted(expected), sorted(actual))
        for name, entry in expected.items():
            self.assertEqual(entry, actual[name], name)

    # Every method, solid and one folder per file, header plain and encoded, reads back intact:
    # contents, names, empty files and folders, times and the read-only attribute.
    def test_method_table_round_trips_through_bsdtar(self):
        for method in METHODS:
            for modifier in MODIFIERS:
                with self.subTest(method=method + modifier):
                    self.assertSameTree(self.expected, self.extract(self.pack(method + modifier)))

    # Large LZMA2 streams are cut into blocks that each begin by resetting the dictionary, in
    # one stream with one end marker; a filter in front runs on across the block borders.
    def test_lzma2_blocks_reset_the_dictionary_and_read_back(self):
        for method in ("lzma2", "bcj+lzma2", "delta4+lzma2", "arm+lzma2", "bcj2"):
            with self.subTest(method=method):
                archive = self.pack(method + ":plain-header", "--block-size", "65536",
                                    "--threads", "2")
                self.assertSameTree(self.expected, self.extract(archive))
                data = archive.read_bytes()
                layout = sevenzip.read_layout(data)
                main_coder = 2 if method == "bcj2" else 0
                coder = layout["folders"][0]["coders"][main_coder]
                self.assertEqual(sevenzip.LZMA2.hex(), coder["method"])
                controls, length = sevenzip.lzma2_chunks(data[sevenzip.START_HEADER_SIZE:])
                self.assertEqual(layout["pack_sizes"][0], length)
                resets = [c for c in controls if c == 0x01 or c >= 0xE0]
                unpacked = layout["folders"][0]["unpack_sizes"][main_coder]
                self.assertEqual((unpacked + 65535) // 65536, len(resets))
                self.assertEqual([0x00], [c for c in controls if c == 0x00])

    # The default method on this small payload: one plain LZMA2 folder, or, when its report says
    # the x86 filter paid on the sample, a BCJ + LZMA2 folder with exactly the two executables
    # followed by a plain one. (tests/tools/test_auto_layout.py covers the layout's choices.)
    def test_default_method_filters_only_where_it_pays(self):
        archive = pathlib.Path(self.temp.name) / "out.7z"
        report = run([BUILDER, "pack", "-o", archive, "--method", "auto:plain-header",
                      self.payload]).stdout
        self.assertIn("x86 filter sample: 0.2 MiB of 2 executables", report)
        layout = sevenzip.read_layout(archive.read_bytes())
        methods = [[coder["method"] for coder in folder["coders"]] for folder in layout["folders"]]
        lzma2, bcj = sevenzip.LZMA2.hex(), sevenzip.BCJ.hex()
        data_sizes = sum(p.stat().st_size for p in self.payload.rglob("*") if p.is_file())
        if "filter used" in report:
            self.assertEqual([[lzma2, bcj], [lzma2]], methods)
            self.assertEqual([(1, 0)], layout["folders"][0]["bonds"])
            exe_sizes = 120_000 + 40_000
            self.assertEqual(exe_sizes, layout["folders"][0]["unpack_sizes"][1])
            self.assertEqual(data_sizes - exe_sizes, layout["folders"][1]["unpack_sizes"][0])
        else:
            self.assertIn("filter not used", report)
            self.assertEqual([[lzma2]], methods)
            self.assertEqual(data_sizes, layout["folders"][0]["unpack_sizes"][0])
        self.assertSameTree(self.expected, self.extract(archive))

    # BCJ2 has its three LZMA decoders first and the four-input BCJ2 coder last.
    def test_bcj2_folder_layout(self):
        layout = sevenzip.read_layout(self.pack("bcj2:plain-header").read_bytes())
        folder = layout["folders"][0]
        lzma, lzma2, bcj2 = sevenzip.LZMA.hex(), sevenzip.LZMA2.hex(), sevenzip.BCJ2.hex()
        self.assertEqual([lzma, lzma, lzma2, bcj2],
                         [coder["method"] for coder in folder["coders"]])
        self.assertEqual(4, folder["coders"][3]["inputs"])
        self.assertEqual([(5, 0), (4, 1), (3, 2)], folder["bonds"])
        self.assertEqual([2, 6, 1, 0], folder["packed_inputs"])
        self.assertEqual(4, len(layout["pack_sizes"]))
        # The synthetic code has calls and jumps inside the payload: some are converted.
        self.assertGreater(folder["unpack_sizes"][1], 0)
        self.assertGreater(folder["unpack_sizes"][0], 0)

    # An empty folder gives the empty archive: a start header that points at no header.
    def test_empty_payload_gives_empty_archive(self):
        empty = pathlib.Path(tempfile.mkdtemp(dir=self.temp.name))
        data = self.pack("lzma2", payload=empty).read_bytes()
        self.assertEqual(32, len(data))
        self.assertEqual(bytes(20), data[12:32])
        self.assertEqual("", run(["bsdtar", "-tf", self.pack("lzma2", payload=empty)]).stdout)

    # A payload of empty files and folders only has items but no packed streams.
    def test_payload_without_data(self):
        root = pathlib.Path(tempfile.mkdtemp(dir=self.temp.name))
        (root / "a" / "b").mkdir(parents=True)
        (root / "a" / "nothing.txt").write_bytes(b"")
        payloadfixture.stamp_times(root)
        expected = payloadfixture.describe_tree(root)
        for modifier in ("", ":plain-header"):
            with self.subTest(modifier=modifier):
                archive = self.pack("lzma2" + modifier, payload=root)
                self.assertSameTree(expected, self.extract(archive))

    # Data without any branch to convert leaves BCJ2's CALL and JUMP streams empty.
    def test_bcj2_without_branches(self):
        root = pathlib.Path(tempfile.mkdtemp(dir=self.temp.name))
        (root / "zeros.bin").write_bytes(bytes(5000))
        (root / "text.txt").write_bytes(b"no branches here\n")
        payloadfixture.stamp_times(root)
        expected = payloadfixture.describe_tree(root)
        for method in ("bcj2:plain-header", "bcj2-lzma"):
            with self.subTest(method=method):
                archive = self.pack(method, payload=root)
                self.assertSameTree(expected, self.extract(archive))
        layout = sevenzip.read_layout(self.pack("bcj2:plain-header", payload=root).read_bytes())
        self.assertEqual([0, 0], layout["folders"][0]["unpack_sizes"][:2])

    # Bad arguments and unusable payloads stop the writer with a message and exit code 1.
    def test_refusals(self):
        missing = pathlib.Path(self.temp.name) / "missing"
        broken = pathlib.Path(tempfile.mkdtemp(dir=self.temp.name))
        (broken / "dangling").symlink_to(broken / "nowhere")
        cases = [
            (["--method", "lzma3"], self.payload, "unknown method"),
            (["--method", "delta0+lzma2"], self.payload, "unknown method"),
            (["--method", "delta257+lzma2"], self.payload, "unknown method"),
            (["--method", "lzma2:solid"], self.payload, "unknown method"),
            (["--level", "10"], self.payload, "--level"),
            (["--frobnicate"], self.payload, "unknown option"),
            ([], missing, "payload folder not found"),
            ([], broken, "cannot read"),
        ]
        for extra, payload, message in cases:
            with self.subTest(extra=extra, payload=payload.name):
                result = run([BUILDER, "pack", "-o", pathlib.Path(self.temp.name) / "x.7z",
                              *extra, payload], check=False)
                self.assertEqual(1, result.returncode)
                self.assertIn(message, result.stderr)


if __name__ == "__main__":
    unittest.main()
