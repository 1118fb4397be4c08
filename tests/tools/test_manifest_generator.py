"""The digest manifest (vellicor-builder manifest), unmasked by an independent reader."""
import hashlib
import pathlib
import subprocess
import tempfile
import unittest

import manifestblob
from toolenv import BUILDER, UTF8_ENV, run


class ManifestGeneratorTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.temp.name)

    def tearDown(self):
        self.temp.cleanup()

    def generate(self, payload, name="manifest.bin", *extra):
        blob = self.dir / name
        run([BUILDER, "manifest", "-o", blob, *extra, payload], env=UTF8_ENV)
        return blob.read_bytes()

    def make_payload(self):
        payload = self.dir / "payload"
        files = {
            "Setup.exe": b"MZ" + bytes(range(256)) * 40,
            "docs/read me.txt": b"hello\n",
            "docs/\u00dcbersicht.txt": "caf\u00e9\n".encode(),
            "data/empty.cfg": b"",
            "data/nested/deep.bin": bytes(100_000),
            "\u0414\u0430\u043d\u043d\u044b\u0435/\u0444\u0430\u0439\u043b.txt": b"Cyrillic\n",
            "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.txt": b"Greek\n",
            "\u65e5\u672c\u8a9e/\u30d5\u30a1\u30a4\u30eb.txt": b"CJK\n",
            "\U0001F600 smile.bin": b"emoji\n",
            "cafe\u0301.txt": b"combining mark\n",
        }
        for name, data in files.items():
            (payload / name).parent.mkdir(parents=True, exist_ok=True)
            (payload / name).write_bytes(data)
        (payload / "empty-folder").mkdir()
        return payload

    # Each file gets its backslash path (any Unicode, exactly as named), its size and the digest
    # sha512sum gives, the empty folder an entry of its own; entries are stored in byte order of
    # their UTF-8 paths; the header sums the sizes and records no dictionary (no archive).
    def test_entries_match_sha512sum(self):
        payload = self.make_payload()
        manifest = manifestblob.parse(self.generate(payload))
        expected = []
        for path in sorted(p for p in payload.rglob("*") if p.is_file()):
            relative = path.relative_to(payload).as_posix()
            digest = subprocess.run(["sha512sum", path], capture_output=True, text=True,
                                    check=True).stdout.split()[0]
            expected.append((relative.replace("/", "\\"), False, path.stat().st_size, digest))
        expected.append(("empty-folder", True, 0, "00" * 64))
        entries = manifest.entries
        self.assertEqual(sorted(expected),
                         sorted((e.path, e.is_folder, e.size, e.digest.hex()) for e in entries))
        self.assertEqual(sorted(e.path.encode() for e in entries),
                         [e.path.encode() for e in entries])
        self.assertIn("cafe\u0301.txt", [e.path for e in entries])
        self.assertEqual(sum(size for _, _, size, _ in expected), manifest.file_bytes)
        self.assertIsNone(manifest.largest_dictionary)

    # The default seed comes from the payload, so the same payload gives the same bytes; --seed
    # gives another mask over the same table; no path or digest shows in plain.
    def test_mask_is_reproducible_and_seeded(self):
        payload = self.make_payload()
        first = self.generate(payload, "first.bin")
        second = self.generate(payload, "second.bin")
        seeded = self.generate(payload, "seeded.bin", "--seed", "release 2.1")
        self.assertEqual(first, second)
        self.assertNotEqual(first[manifestblob.HEADER_SIZE:], seeded[manifestblob.HEADER_SIZE:])
        self.assertEqual(manifestblob.read(first), manifestblob.read(seeded))
        self.assertNotIn(b"read me", first)
        self.assertNotIn(hashlib.sha512(b"hello\n").digest()[:16], first)
        (payload / "docs" / "read me.txt").write_bytes(b"changed\n")
        self.assertNotEqual(first[32:64], self.generate(payload, "third.bin")[32:64])

    # A folder without files lists no file; of nested empty folders only the innermost is
    # listed, the rest lie on its way; nothing at all gives a header alone.
    def test_folders_without_files(self):
        payload = self.dir / "empty"
        (payload / "outer" / "inner").mkdir(parents=True)
        manifest = manifestblob.parse(self.generate(payload))
        self.assertEqual([("outer\\inner", True)], [(e.path, e.is_folder) for e in manifest.entries])
        nothing = self.dir / "nothing-at-all"
        nothing.mkdir()
        blob = self.generate(nothing, "nothing.bin")
        self.assertEqual([], manifestblob.parse(blob).entries)
        self.assertEqual(manifestblob.HEADER_SIZE, len(blob))

    # A missing folder is refused with a message.
    def test_missing_folder_is_refused(self):
        result = run([BUILDER, "manifest", "-o", self.dir / "m.bin", self.dir / "nothing"],
                     check=False)
        self.assertEqual(1, result.returncode)
        self.assertIn("not found", result.stderr)


if __name__ == "__main__":
    unittest.main()
