"""Installer assembly (vellicor-builder assemble) and the scripts/make-installer contract."""
import os
import pathlib
import tempfile
import unittest

from sevenzip import SIGNATURE, VERSION
from toolenv import BUILDER, MAKE_INSTALLER, PROGRAM, SOURCE_DIR, have_bsdtar, run

TAG = b"VELLICOR-CONFIG-ZONE-32K-------\x00"
ZONE = 32768
START = b";!@Install@!UTF-8!"
END = b";!@InstallEnd@!"


class AssembleTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.temp.name)
        self.archive = self.dir / "a.7z"
        self.archive.write_bytes(SIGNATURE + VERSION + bytes(24) + b"payload")
        self.config = self.dir / "config.txt"
        self.config.write_bytes('Title="Caf\u00e9"\nProgress="no"\n'.encode())

    def tearDown(self):
        self.temp.cleanup()

    def program(self, head=b"MZ" + bytes(4000), tail=b"\x90" * 5000, tags=1):
        handle, name = tempfile.mkstemp(dir=self.dir, suffix=".exe")
        os.close(handle)
        path = pathlib.Path(name)
        path.write_bytes(head + (TAG + bytes(ZONE)) * tags + tail)
        return path

    def assemble(self, program, *extra, output="out.exe"):
        return run([BUILDER, "assemble", "-o", self.dir / output, "--program", program,
                    "--archive", self.archive, *extra], check=False)

    # The block goes right after the tag's zero byte; the archive follows the program.
    def test_config_block_and_archive_placement(self):
        program = self.program()
        original = program.read_bytes()
        result = self.assemble(program, "--config", self.config)
        self.assertEqual(0, result.returncode, result.stderr)
        data = (self.dir / "out.exe").read_bytes()
        zone = 4002 + len(TAG)
        block = START + self.config.read_bytes() + END
        self.assertEqual(block, data[zone:zone + len(block)])
        self.assertEqual(bytes(ZONE - len(block)), data[zone + len(block):zone + ZONE])
        self.assertEqual(original[:zone], data[:zone])
        self.assertEqual(original[zone + ZONE:], data[zone + ZONE:len(original)])
        self.assertEqual(self.archive.read_bytes(), data[len(original):])
        self.assertIn(f"at offset {zone}", result.stdout)

    # Without --config the zone stays zero; --dat leaves the archive out and writes OUT.dat.
    def test_no_config_and_dat(self):
        program = self.program()
        self.assertEqual(0, self.assemble(program, "--dat", output="Setup.EXE").returncode)
        self.assertEqual(program.read_bytes(), (self.dir / "Setup.EXE").read_bytes())
        self.assertEqual(self.archive.read_bytes(), (self.dir / "Setup.dat").read_bytes())

    # Each unusable input is refused with a message and exit code 1.
    def test_refusals(self):
        big = self.dir / "big.txt"
        big.write_bytes(b"x" * (ZONE - len(START) - len(END) + 1))
        zero = self.dir / "zero.txt"
        zero.write_bytes(b'Title="a\x00b"')
        marker = self.dir / "marker.txt"
        marker.write_bytes(b'Title="x";!@InstallEnd@!')
        not7z = self.dir / "not.7z"
        not7z.write_bytes(b"PK\x03\x04" + bytes(40))
        cases = [
            (self.program(), ["--config", big], "zone holds 32768"),
            (self.program(), ["--config", zero], "zero byte"),
            (self.program(), ["--config", marker], "marker"),
            (self.program(tags=0), ["--config", self.config], "exactly once, found 0"),
            (self.program(tags=2), ["--config", self.config], "exactly once, found 2"),
            (self.program(head=bytes(1 << 20)), ["--config", self.config], "first mebibyte"),
            (self.program(head=bytes(8 << 20)), [], "beyond the 8 MiB"),
            (self.program(), ["--config", self.dir / "missing.txt"], "cannot read"),
        ]
        for program, extra, message in cases:
            with self.subTest(message=message):
                result = self.assemble(program, *extra)
                self.assertEqual(1, result.returncode)
                self.assertIn(message, result.stderr)
        result = run([BUILDER, "assemble", "-o", self.dir / "x.exe", "--program",
                      self.program(), "--archive", not7z], check=False)
        self.assertIn("not a 7z archive", result.stderr)
        result = self.assemble(self.program(), "--dat", output="x.bin")
        self.assertIn("must end in .exe", result.stderr)


class MakeInstallerArgumentsTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.temp.name)
        self.payload = self.dir / "payload"
        self.payload.mkdir()
        (self.payload / "SetupVellicor.exe").write_bytes(b"MZ")

    def tearDown(self):
        self.temp.cleanup()

    def make(self, *args):
        return run([MAKE_INSTALLER, *args], check=False)

    # Bad command lines are refused before anything is built or written.
    def test_bad_command_lines(self):
        out = self.dir / "out.exe"
        cases = [
            ([], "-o OUT.exe is required"),
            (["-o"], "needs a value"),
            (["-o", out], "give --payload DIR"),
            (["-o", out, "--bogus"], "unknown option"),
            (["-o", out, "--payload", self.dir / "missing"], "payload folder not found"),
            (["-o", out, "--payload", self.payload, "--archive", self.dir / "a.7z"],
             "cannot be combined"),
            (["-o", out, "--archive", self.dir / "a.7z"], "needs --manifest-from"),
            (["-o", out, "--archive", self.dir / "a.7z", "--manifest-from", self.payload],
             "archive not found"),
            (["-o", out, "--payload", self.payload, "--config", self.dir / "none.txt"],
             "configuration file not found"),
            (["-o", self.dir / "out.bin", "--dat", "--payload", self.payload], "must end in .exe"),
            (["-o", out, "-o", out, "--payload", self.payload], "given twice"),
            (["-o", out, "--payload", self.payload, "--folders", "0"], "--folders must be 1 to 64"),
            (["-o", out, "--payload", self.payload, "--folders", "65"],
             "--folders must be 1 to 64"),
            (["-o", out, "--payload", self.payload, "--method", "lzma2", "--folders", "2"],
             "applies to the method \"auto\" only"),
            (["-o", out, "--archive", self.dir / "a.7z", "--manifest-from", self.payload,
              "--folders", "2"], "applies to --payload only"),
        ]
        for args, message in cases:
            with self.subTest(message=message):
                result = self.make(*args)
                self.assertEqual(1, result.returncode)
                self.assertIn(message, result.stderr)
                self.assertFalse(out.exists())


@unittest.skipUnless(PROGRAM.exists(), "the installer program is not built")
class MakeInstallerTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.temp.name)
        self.payload = self.dir / "payload"
        (self.payload / "sub").mkdir(parents=True)
        (self.payload / "SetupVellicor.exe").write_bytes(b"MZ" + bytes(1000))
        (self.payload / "sub" / "data.txt").write_bytes(b"data\n" * 100)

    def tearDown(self):
        self.temp.cleanup()

    def make(self, *args):
        return run([MAKE_INSTALLER, *args], check=False)

    # A payload becomes program + block + archive; the archive sits at the end, whole.
    @unittest.skipUnless(have_bsdtar(), "bsdtar is not installed")
    def test_payload_to_installer(self):
        config = SOURCE_DIR / "sample" / "config.txt"
        out = self.dir / "Setup.exe"
        result = self.make("-o", out, "--config", config, "--payload", self.payload)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertIn("wrote", result.stdout)
        data = out.read_bytes()
        block = START + config.read_bytes() + END
        self.assertEqual(1, data.count(block))
        self.assertLess(data.index(block), 1 << 20)
        archive = data[data.index(SIGNATURE):]
        (self.dir / "tail.7z").write_bytes(archive)
        listing = run(["bsdtar", "-tf", self.dir / "tail.7z"]).stdout.split()
        self.assertEqual(sorted(["SetupVellicor.exe", "sub/data.txt", "sub"]),
                         sorted(name.rstrip("/") for name in listing))

    # A given archive is used byte for byte, here into the .dat sibling.
    def test_archive_into_dat(self):
        archive = self.dir / "given.7z"
        run([BUILDER, "pack", "-o", archive, "--method", "copy", self.payload])
        out = self.dir / "Setup.exe"
        result = self.make("-o", out, "--dat", "--archive", archive, "--manifest-from",
                           self.payload)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(archive.read_bytes(), (self.dir / "Setup.dat").read_bytes())
        self.assertNotIn(SIGNATURE, out.read_bytes())
        self.assertNotIn(START, out.read_bytes())

    # Unknown methods and unreadable payload files are refused.
    def test_refusals(self):
        out = self.dir / "x.exe"
        result = self.make("-o", out, "--method", "zstd", "--payload", self.payload)
        self.assertEqual(1, result.returncode)
        self.assertIn('unknown method "zstd"', result.stderr)
        os.symlink(self.dir / "nowhere", self.payload / "dangling.txt")
        result = self.make("-o", out, "--payload", self.payload)
        self.assertEqual(1, result.returncode)
        self.assertIn("cannot read", result.stderr)
        self.assertFalse(out.exists())

    # With every MinGW tool hidden from PATH (each name answers with a failure and a note), an
    # installer is still made: the builder needs no compiler or linker once the program exists.
    def test_no_toolchain_needed(self):
        shims = self.dir / "bin"
        shims.mkdir()
        log = self.dir / "toolchain-calls.txt"
        hidden = set()
        for folder in ("/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"):
            if not os.path.isdir(folder):
                continue
            for name in os.listdir(folder):
                target = shims / name
                if "mingw32" in name:
                    hidden.add(name)
                    target.write_text(f"#!/bin/sh\necho {name} >> '{log}'\nexit 1\n")
                    target.chmod(0o755)
                elif not target.exists():
                    target.symlink_to(os.path.join(folder, name))
        self.assertIn("x86_64-w64-mingw32-g++-posix", hidden)
        out = self.dir / "NoToolchain.exe"
        result = run([MAKE_INSTALLER, "-o", out, "--payload", self.payload],
                     env=dict(os.environ, PATH=str(shims), LC_ALL="C.UTF-8"), check=False)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertFalse(log.exists(), log.read_text() if log.exists() else "")
        self.assertTrue(out.read_bytes().startswith(b"MZ"))

    # --help lists the methods.
    def test_help_lists_methods(self):
        result = self.make("--help")
        self.assertEqual(0, result.returncode)
        for name in ("bcj+lzma2", "delta", "bcj2", ":non-solid", ":plain-header", "--folders N"):
            self.assertIn(name, result.stdout)


if __name__ == "__main__":
    unittest.main()
