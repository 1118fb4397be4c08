"""The digest manifest source (vellicor-builder manifest), compiled and unmasked by a checker."""
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

from toolenv import BUILDER, SOURCE_DIR, run

# Prints every entry as "<path bytes in hex> <digest in hex>", unmasking as the installer does.
CHECKER = r"""
#include <cstdio>
#include "output/ManifestData.h"
int main() {
  using namespace NManifestData;
  std::printf("%d\n", static_cast<int>(kEntryCount));
  int offset = 0;
  for (int i = 0; i < kEntryCount; ++i) {
    for (int k = 0; k < kPathLengths[i]; ++k)
      std::printf("%02x", kPathBytesA[offset + k] ^ kPathBytesB[offset + k]);
    offset += kPathLengths[i];
    std::printf(" ");
    for (int k = 0; k < 64; ++k)
      std::printf("%02x", kDigestBytesA[i * 64 + k] ^ kDigestBytesB[i * 64 + k]);
    std::printf("\n");
  }
  return 0;
}
"""


@unittest.skipUnless(shutil.which("g++"), "host g++ is not installed")
class ManifestGeneratorTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.temp.name)
        (self.dir / "checker.cpp").write_text(CHECKER)

    def tearDown(self):
        self.temp.cleanup()

    def generate(self, payload, name="manifest.cpp"):
        source = self.dir / name
        run([BUILDER, "manifest", "-o", source, payload])
        return source

    def compile_and_list(self, source):
        program = self.dir / "checker"
        run(["g++", "-std=c++17", "-Wall", "-Wextra", "-Werror", "-I", SOURCE_DIR / "src",
             self.dir / "checker.cpp", source, "-o", program])
        lines = run([program]).stdout.splitlines()
        count = int(lines[0])
        entries = [line.split(" ") for line in lines[1:]]
        self.assertEqual(count, len(entries))
        return [(bytes.fromhex(path), digest) for path, digest in entries]

    def make_payload(self):
        payload = self.dir / "payload"
        files = {
            "Setup.exe": b"MZ" + bytes(range(256)) * 40,
            "docs/read me.txt": b"hello\n",
            "docs/\u00dcbersicht.txt": "caf\u00e9\n".encode(),
            "data/empty.cfg": b"",
            "data/nested/deep.bin": bytes(100_000),
        }
        for name, data in files.items():
            (payload / name).parent.mkdir(parents=True, exist_ok=True)
            (payload / name).write_bytes(data)
        (payload / "empty-folder").mkdir()
        return payload

    # Each file gets its backslash path (one byte per character) and the digest sha512sum gives.
    def test_entries_match_sha512sum(self):
        payload = self.make_payload()
        entries = self.compile_and_list(self.generate(payload))
        expected = []
        for path in sorted(p for p in payload.rglob("*") if p.is_file()):
            relative = path.relative_to(payload).as_posix()
            digest = subprocess.run(["sha512sum", path], capture_output=True, text=True,
                                    check=True).stdout.split()[0]
            expected.append((relative.replace("/", "\\").encode("latin-1"), digest))
        self.assertEqual(sorted(expected), sorted(entries))
        self.assertEqual(5, len(entries))

    # Two builds of the same payload use different masks but unmask to the same table.
    def test_mask_is_fresh_per_build(self):
        payload = self.make_payload()
        first = self.generate(payload, "first.cpp").read_text()
        second = self.generate(payload, "second.cpp").read_text()
        arrays = lambda text: dict(re.findall(r"(k\w+Bytes[AB])\[\d+\] = \{([^}]*)\}", text))
        a, b = arrays(first), arrays(second)
        self.assertEqual(4, len(a))
        for name in a:
            self.assertNotEqual(a[name], b[name], name)
        self.assertEqual(self.compile_and_list(self.dir / "first.cpp"),
                         self.compile_and_list(self.dir / "second.cpp"))
        # The plain paths do not appear in the source.
        self.assertNotIn("read me", first)

    # A folder without files gives a manifest with no entries whose arrays still compile.
    def test_empty_folder_gives_empty_manifest(self):
        payload = self.dir / "empty"
        (payload / "only-a-folder").mkdir(parents=True)
        self.assertEqual([], self.compile_and_list(self.generate(payload)))

    # A name the installer cannot compare (a character above U+00FF) is refused.
    def test_name_beyond_latin1_is_refused(self):
        payload = self.dir / "wide"
        payload.mkdir()
        (payload / "\u65e5\u672c.txt").write_bytes(b"x")
        result = run([BUILDER, "manifest", "-o", self.dir / "m.cpp", payload], check=False)
        self.assertEqual(1, result.returncode)
        self.assertIn("above U+00FF", result.stderr)

    # A missing folder is refused with a message.
    def test_missing_folder_is_refused(self):
        result = run([BUILDER, "manifest", "-o", self.dir / "m.cpp", self.dir / "nothing"],
                     check=False)
        self.assertEqual(1, result.returncode)
        self.assertIn("not found", result.stderr)


if __name__ == "__main__":
    unittest.main()
