"""The whole build from the pre-built program (vellicor-builder build), checked on Linux with
independent readers: the PE layout and check sum (peimage), the manifest (manifestblob), the
archive (bsdtar), the resources, and the refusals of the build-time checks."""
import hashlib
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

import manifestblob
import peimage

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "e2e"))
import archive7z  # noqa: E402
from sevenzip import SIGNATURE, VERSION
from toolenv import BUILDER, PROGRAM, UTF8_ENV, have_bsdtar, run

START = b";!@Install@!UTF-8!"


def write_tree(root, files):
    for name, data in files.items():
        path = pathlib.Path(root) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return pathlib.Path(root)


def throwaway_certificate(folder, password=None):
    """A self-signed code-signing certificate and its key, made for one test."""
    folder = pathlib.Path(folder)
    key, cert = folder / "key.pem", folder / "cert.pem"
    command = ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-days", "2",
               "-subj", "/CN=Vellicor Test Signing", "-addext", "extendedKeyUsage=codeSigning",
               "-keyout", key, "-out", cert]
    if password is None:
        command.append("-nodes")
    else:
        (folder / "pass.txt").write_text(password)
        command += ["-passout", "file:" + str(folder / "pass.txt")]
    run(command)
    return cert, key


@unittest.skipUnless(PROGRAM.exists(), "the installer program is not built")
class InstallerBuildTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.temp.name)
        self.payload = write_tree(self.dir / "payload", {
            "SetupVellicor.exe": b"MZ" + bytes(range(256)) * 20,
            "sub/data.txt": b"data\n" * 100,
            "empty.txt": b"",
        })

    def tearDown(self):
        self.temp.cleanup()

    def build(self, *args, output="out.exe", check=True, env=None):
        result = run([BUILDER, "build", "--program", PROGRAM, "-o", self.dir / output, *args],
                     check=False, env=env or UTF8_ENV)
        if check:
            self.assertEqual(0, result.returncode, result.stderr)
        return result

    def config(self, text, name="config.txt"):
        path = self.dir / name
        path.write_bytes(text.encode() if isinstance(text, str) else text)
        return path

    # The program grows by one section holding the manifest: the section table, the image size,
    # the initialised data size and the check sum agree with the new layout; nothing else of
    # the program moves; the manifest lists every file with its digest.
    def test_manifest_section_and_pe_fields(self):
        self.build("--payload", self.payload, "--dat")
        program = PROGRAM.read_bytes()
        built = (self.dir / "out.exe").read_bytes()
        before, after = peimage.PeImage(program), peimage.PeImage(built)
        self.assertEqual([], after.layout_problems())
        self.assertEqual([s.name for s in before.sections] + [".vdigest"],
                         [s.name for s in after.sections])
        section = after.section(".vdigest")
        self.assertEqual(len(program), section.raw_pointer)
        self.assertEqual(len(built), section.raw_pointer + section.raw_size)
        self.assertLess(section.raw_size - section.virtual_size, after.file_alignment)
        self.assertEqual(before.size_of_initialized_data + section.raw_size,
                         after.size_of_initialized_data)
        self.assertEqual(0x40000040, section.characteristics)
        self.assertEqual(0, after.timestamp)
        # Apart from the section count, the image sizes and the check sum the headers stay.
        self.assertEqual(program[:after.pe + 6], built[:after.pe + 6])
        self.assertEqual(program[before.sections[0].raw_pointer:],
                         built[before.sections[0].raw_pointer:len(program)])
        entries = manifestblob.read(after.section_data(section))
        self.assertEqual(["SetupVellicor.exe", "empty.txt", "sub\\data.txt"],
                         [path for path, _ in entries])

    # The same inputs give the same bytes, wherever the payload and the output lie; the payload's
    # times are kept unless SOURCE_DATE_EPOCH clamps them; --seed changes the mask only.
    def test_reproducible_builds(self):
        copy = self.dir / "elsewhere" / "deeper" / "payload"
        shutil.copytree(self.payload, copy, copy_function=shutil.copy2)
        os.makedirs(self.dir / "second")
        self.build("--payload", self.payload, output="first.exe")
        self.build("--payload", copy, output="second/second.exe")
        first = (self.dir / "first.exe").read_bytes()
        self.assertEqual(first, (self.dir / "second" / "second.exe").read_bytes())
        self.build("--payload", self.payload, "--seed", "another", output="seeded.exe")
        seeded = (self.dir / "seeded.exe").read_bytes()
        section = peimage.PeImage(seeded).section(".vdigest")
        differing = [i for i in range(len(first)) if first[i] != seeded[i]]
        checksum_at = peimage.PeImage(seeded).optional + 64
        self.assertTrue(differing)
        self.assertTrue(all(section.raw_pointer <= i < section.raw_pointer + section.raw_size or
                            checksum_at <= i < checksum_at + 4 for i in differing))
        later = 1_700_000_000
        for path in copy.rglob("*"):
            os.utime(path, (later + 5000, later + 5000))
        self.build("--payload", copy, output="touched.exe")
        self.assertNotEqual(first, (self.dir / "touched.exe").read_bytes())
        clamped = dict(UTF8_ENV, SOURCE_DATE_EPOCH=str(later))
        for path in list(self.payload.rglob("*")) + list(copy.rglob("*")):
            os.utime(path, (later + 100 + len(str(path)), later + 100 + len(str(path))))
        self.build("--payload", self.payload, output="a.exe", env=clamped)
        self.build("--payload", copy, output="b.exe", env=clamped)
        self.assertEqual((self.dir / "a.exe").read_bytes(), (self.dir / "b.exe").read_bytes())
        result = self.build("--payload", copy, output="bad.exe", check=False,
                            env=dict(UTF8_ENV, SOURCE_DATE_EPOCH="yesterday"))
        self.assertIn("SOURCE_DATE_EPOCH", result.stderr)

    # Configuration texts are parsed with the program's grammar: errors name line and column,
    # unknown and repeated keys are warned about, and the program to start must be delivered.
    def test_configuration_checks(self):
        failures = [
            ('Title="a"\nProgress = no\n', "line 2, column 12: a value in double quotes"),
            ('Title="a"\n  ="x"\n', "line 2, column 3: an entry begins with '='"),
            ('Title="open\n', "line 2, column 1: the value's closing double quote is missing"),
            (b'Title="caf\xc3 "\n', "line 1, column 11: not UTF-8"),
            ('; comment\nTitle\n', "line 3, column 1: '=' expected"),
            (b'Title="a\x00"', "zero byte"),
            ('ExecuteFile="missing.exe"\n', 'line 1, column 13: ExecuteFile "missing.exe" is not'),
            ('ExecuteFile="..\\SetupVellicor.exe"', "is not in the payload"),
            ('; no program named\n', "starts setup.exe, which the payload does not hold"),
        ]
        for text, message in failures:
            with self.subTest(text=text):
                result = self.build("--payload", self.payload, "--config", self.config(text),
                                    check=False)
                self.assertEqual(1, result.returncode)
                self.assertIn(message, result.stderr)
                self.assertFalse((self.dir / "out.exe").exists())
        warnings = [
            ('title="x"\nExecuteFile="SetupVellicor.exe"', 'unknown key "title"'),
            ('title="x"\nExecuteFile="SetupVellicor.exe"', '"Title"?'),
            ('Title="x" Title="y" ExecuteFile="SetupVellicor.exe"', 'given again'),
            ('RunProgram="tool.exe /q"', 'RunProgram starts ".\\tool.exe"'),
            ('RunProgram="msiexec /i x.msi"', 'set Directory=""'),
            ('\ufeffTitle="x"\r\nExecuteFile="SetupVellicor.exe"\r\n', "byte order mark"),
        ]
        for text, message in warnings:
            with self.subTest(text=text):
                result = self.build("--payload", self.payload, "--config", self.config(text))
                self.assertIn("warning: ", result.stderr)
                self.assertIn(message, result.stderr)
        quiet = [
            'ExecuteFile="setupvellicor.EXE"',
            'ExecuteFile="sub/data.txt"',
            'Directory="" RunProgram="msiexec /i x.msi"',
            'RunProgram="%%T\\SetupVellicor.exe /q"',
            'RunProgram="SetupVellicor /q"',
        ]
        for text in quiet:
            with self.subTest(text=text):
                result = self.build("--payload", self.payload, "--config", self.config(text))
                self.assertNotIn("warning", result.stderr)
        result = self.build("--payload", self.payload)
        self.assertNotIn("warning", result.stderr)
        # The output's folder is made; the program itself is never overwritten.
        self.build("--payload", self.payload, output="new/folder/out.exe")
        program = self.dir / "program.exe"
        shutil.copy(PROGRAM, program)
        result = run([BUILDER, "build", "--program", program, "-o", program, "--payload",
                      self.payload], check=False)
        self.assertIn("would replace the program", result.stderr)
        self.assertEqual(PROGRAM.read_bytes(), program.read_bytes())
        (self.payload / "SetupVellicor.exe").unlink()
        result = self.build("--payload", self.payload)
        self.assertIn("without a configuration the installer starts SetupVellicor.exe",
                      result.stderr)

    # Names the program cannot create on Windows are refused before anything is written;
    # every other Unicode name is accepted.
    def test_payload_names(self):
        for name in ["CON.txt", "aux", "com1.log", "lpt9", "trailing.", "space ", "sub/nul"]:
            with self.subTest(name=name):
                payload = write_tree(self.dir / ("bad-" + name.replace("/", "-")),
                                     {"SetupVellicor.exe": b"MZ", name: b"x"})
                result = self.build("--payload", payload, check=False)
                self.assertEqual(1, result.returncode)
                self.assertIn("cannot create", result.stderr)
                self.assertFalse((self.dir / "out.exe").exists())
        clash = write_tree(self.dir / "clash", {"SetupVellicor.exe": b"MZ", "Read.me": b"1",
                                                "read.ME": b"2"})
        result = self.build("--payload", clash, check=False)
        self.assertIn("are the same file on Windows", result.stderr)
        greek = write_tree(self.dir / "greek", {"SetupVellicor.exe": b"MZ",
                                                "\u039f\u039d\u039f\u039c\u0391.txt": b"1",
                                                "\u03bf\u03bd\u03bf\u03bc\u03b1.txt": b"2"})
        result = self.build("--payload", greek, check=False)
        self.assertIn("are the same file on Windows", result.stderr)
        names = {"SetupVellicor.exe": b"MZ",
                 "\u0414\u0430\u043d\u043d\u044b\u0435/\u0444\u0430\u0439\u043b.txt": b"1",
                 "\u65e5\u672c\u8a9e.txt": b"2", "\U0001F600.bin": b"3",
                 "cafe\u0301.txt": b"4", "caf\u00e9.txt": b"5", "CONSOLE.txt": b"6",
                 "com10": b"7", "a b.c d": b"8"}
        self.build("--payload", write_tree(self.dir / "fine", names))
        section = peimage.PeImage((self.dir / "out.exe").read_bytes()).section(".vdigest")
        listed = [p for p, _ in manifestblob.read(
            peimage.PeImage((self.dir / "out.exe").read_bytes()).section_data(section))]
        self.assertEqual(sorted(n.replace("/", "\\") for n in names), sorted(listed))

    # A given archive must hold exactly the folder's files: bsdtar's "./name" entries are listed
    # under those very names; the first difference fails the build.
    @unittest.skipUnless(have_bsdtar(), "bsdtar is not installed")
    def test_given_archive_against_folder(self):
        archive = self.dir / "dot.7z"
        run(["bsdtar", "-cf", archive, "--format", "7zip", "-C", self.payload, "."])
        self.build("--archive", archive, "--manifest-from", self.payload)
        built = peimage.PeImage((self.dir / "out.exe").read_bytes())
        listed = dict(manifestblob.read(built.section_data(built.section(".vdigest"))))
        self.assertEqual({".\\SetupVellicor.exe", ".\\empty.txt", ".\\sub\\data.txt"},
                         set(listed))
        plain = self.dir / "plain.7z"
        run(["bsdtar", "-cf", plain, "--format", "7zip", "SetupVellicor.exe", "sub", "empty.txt"],
            cwd=self.payload)
        self.build("--archive", plain, "--manifest-from", self.payload)
        # A name stored with '\\' between its parts, as archives made on Windows may have it.
        flat = write_tree(self.dir / "flat", {"SetupVellicor.exe": b"MZ" + bytes(range(256)) * 20,
                                              "sub\\data.txt": b"data\n" * 100,
                                              "empty.txt": b""})
        backslashed = self.dir / "backslashed.7z"
        run(["bsdtar", "-cf", backslashed, "--format", "7zip", "SetupVellicor.exe",
             "sub\\data.txt", "empty.txt"], cwd=flat)
        self.build("--archive", backslashed, "--manifest-from", self.payload)
        built = peimage.PeImage((self.dir / "out.exe").read_bytes())
        listed = dict(manifestblob.read(built.section_data(built.section(".vdigest"))))
        self.assertIn("sub\\data.txt", listed)

        changed = self.dir / "changed"
        shutil.copytree(self.payload, changed)
        (changed / "sub" / "data.txt").write_bytes(b"other\n")
        extra = self.dir / "extra"
        shutil.copytree(self.payload, extra)
        (extra / "new.txt").write_bytes(b"new\n")
        fewer = self.dir / "fewer"
        shutil.copytree(self.payload, fewer)
        (fewer / "empty.txt").unlink()
        cases = [
            (changed, "./sub/data.txt differs between the archive"),
            (extra, "the folder holds new.txt, which the archive lacks"),
            (fewer, "the archive holds ./empty.txt, which the folder lacks"),
        ]
        for folder, message in cases:
            with self.subTest(message=message):
                result = self.build("--archive", archive, "--manifest-from", folder, check=False)
                self.assertEqual(1, result.returncode)
                self.assertIn(message, result.stderr)
        nonsense = self.dir / "nonsense.7z"
        nonsense.write_bytes(SIGNATURE + VERSION + b"\xff" * 24)
        result = self.build("--archive", nonsense, "--manifest-from", self.payload, check=False)
        self.assertIn("libarchive", result.stderr)

    # A payload of 105,000 files: its digests alone would push an appended archive beyond the
    # program's 8 MiB search, so they follow the archive (inside the signed file); the archive
    # still starts in time and inspect finds every file listed. With --dat they stay in the
    # section.
    def test_manifest_of_many_files(self):
        payload = self.dir / "many"
        (payload / "SetupVellicor.exe").parent.mkdir(parents=True)
        (payload / "SetupVellicor.exe").write_bytes(b"MZ")
        for folder in range(60):
            (payload / ("folder-%02d" % folder)).mkdir()
            for index in range(1750):
                with open(payload / ("folder-%02d" % folder) / ("file-%05d.dat" % index),
                          "wb") as f:
                    f.write(b"%d" % (folder * 1750 + index))
        result = self.build("--payload", payload, "--method", "copy")
        self.assertIn("of digests after the archive", result.stdout)
        built = (self.dir / "out.exe").read_bytes()
        image = peimage.PeImage(built)
        self.assertEqual([], image.layout_problems())
        blob = image.section_data(image.section(".vdigest"))
        archive_at = built.index(SIGNATURE)
        self.assertLessEqual(archive_at + 32, 8 << 20)
        self.assertEqual(len(built) - 105001 * 64, manifestblob.table_offset(blob))
        entries = manifestblob.read(blob, built)
        self.assertEqual(105001, len(entries))
        self.assertEqual(hashlib.sha512(b"104999").digest(),
                         dict(entries)["folder-59\\file-01749.dat"])
        report = run([BUILDER, "inspect", self.dir / "out.exe"])
        self.assertIn(
            "every one of the archive's 105001 files is listed with its size and digest",
            report.stdout)
        self.build("--payload", payload, "--method", "copy", "--dat", output="split.exe")
        split = peimage.PeImage((self.dir / "split.exe").read_bytes())
        blob = split.section_data(split.section(".vdigest"))
        self.assertEqual(0, manifestblob.table_offset(blob))
        self.assertEqual(entries, manifestblob.read(blob))

    # The manifest lists each file with its size, each empty folder of the payload (only the
    # innermost of nested ones), the sum of the sizes, and the largest dictionary of the
    # archive's coders (0 for stored files, recorded all the same).
    def test_manifest_sizes_folders_and_dictionary(self):
        (self.payload / "docs" / "empty").mkdir(parents=True)
        (self.payload / "logs").mkdir()
        self.build("--payload", self.payload, "--method", "lzma2", "--dat")
        built = peimage.PeImage((self.dir / "out.exe").read_bytes())
        manifest = manifestblob.parse(built.section_data(built.section(".vdigest")))
        self.assertEqual([("SetupVellicor.exe", False, 5122), ("docs\\empty", True, 0),
                          ("empty.txt", False, 0), ("logs", True, 0),
                          ("sub\\data.txt", False, 500)],
                         [(e.path, e.is_folder, e.size) for e in manifest.entries])
        self.assertEqual(5622, manifest.file_bytes)
        self.assertGreaterEqual(manifest.largest_dictionary, 4096)
        self.build("--payload", self.payload, "--method", "copy", "--dat", output="copy.exe")
        built = peimage.PeImage((self.dir / "copy.exe").read_bytes())
        self.assertEqual(0, manifestblob.parse(
            built.section_data(built.section(".vdigest"))).largest_dictionary)

    # A given archive, written here around liblzma's LZMA2 stream with a 1 MiB dictionary and a
    # stored folder: the manifest records that dictionary, the files' sizes as the archive holds
    # them and the archive's empty folder.
    def test_given_archive_records_its_dictionary(self):
        setup = (self.payload / "SetupVellicor.exe").read_bytes()
        data = (self.payload / "sub" / "data.txt").read_bytes()
        (self.payload / "logs").mkdir()
        archive = self.dir / "given.7z"
        archive.write_bytes(archive7z.write(
            [archive7z.lzma2_folder([("SetupVellicor.exe", setup)]),
             archive7z.copy_folder([("sub/data.txt", data)])],
            empty_items=[("empty.txt", False, False), ("logs", True, False),
                         ("sub", True, False)]))
        self.build("--archive", archive, "--manifest-from", self.payload, "--dat")
        built = peimage.PeImage((self.dir / "out.exe").read_bytes())
        manifest = manifestblob.parse(built.section_data(built.section(".vdigest")))
        self.assertEqual(1 << 20, manifest.largest_dictionary)
        self.assertEqual([("SetupVellicor.exe", False, len(setup)), ("empty.txt", False, 0),
                          ("logs", True, 0), ("sub\\data.txt", False, len(data))],
                         [(e.path, e.is_folder, e.size) for e in manifest.entries])
        result = run([BUILDER, "inspect", self.dir / "out.exe"])
        self.assertIn("3 files of %d bytes, 1 empty folders, largest dictionary 1048576 bytes"
                      % (len(setup) + len(data)), result.stdout)

    # Each file is hashed in the read that packs it: a file rewritten over and over while the
    # build runs still gives an installer whose manifest lists exactly what its archive holds.
    def test_manifest_lists_what_the_packing_read(self):
        changing = self.payload / "changing.bin"
        size = 8 << 20
        changing.write_bytes(bytes(size))
        stop = threading.Event()

        def rewrite():
            fd = os.open(changing, os.O_WRONLY)
            try:
                turn = 0
                while not stop.is_set():
                    os.pwrite(fd, bytes([turn % 251]) * (1 << 20), (turn % 8) << 20)
                    turn += 1
            finally:
                os.close(fd)

        writer = threading.Thread(target=rewrite)
        writer.start()
        try:
            self.build("--payload", self.payload, "--method", "copy", "--dat")
        finally:
            stop.set()
            writer.join()
        result = run([BUILDER, "inspect", self.dir / "out.exe"], check=False)
        self.assertEqual(0, result.returncode, result.stdout)
        self.assertIn("every one of the archive's 4 files is listed with its size and digest",
                      result.stdout)

    # A digest table after the archive is bound to the manifest by its SHA-512: inspect finds
    # one changed byte of it.
    def test_digest_table_after_the_archive_is_bound(self):
        self.build("--payload", self.payload, "--digests-after-archive")
        path = self.dir / "out.exe"
        self.assertEqual(0, run([BUILDER, "inspect", path], check=False).returncode)
        built = bytearray(path.read_bytes())
        built[-64 * 2 + 5] ^= 1
        path.write_bytes(bytes(built))
        result = run([BUILDER, "inspect", path], check=False)
        self.assertEqual(1, result.returncode)
        self.assertIn("digest table after the archive is not the one its SHA-512 binds",
                      result.stdout)

    # The icon group and the version strings are replaced; the other resources, the
    # configuration block and the manifest stay; the image stays sound.
    def test_icon_and_version_info(self):
        icon = self.dir / "vendor.ico"
        # Larger than the program's own icon, so that the resources grow and the section
        # behind them moves.
        run(["convert", "-size", "128x128", "xc:#2060c0", "-define",
             "icon:auto-resize=128,64,48,32,16", icon])
        self.build("--payload", self.payload, "--config",
                   self.config('Title="Vendor"\nExecuteFile="SetupVellicor.exe"\n'),
                   "--icon", icon, "--version-info", "ProductName=Vendor Tool \u00e9",
                   "--version-info", "CompanyName=Vendor Inc.", "--version-info",
                   "FileVersion=3.1.4.15", "--version-info", "ProductVersion=3.1",
                   "--version-info", "LegalCopyright=(c) Vendor", "--version-info",
                   "FileDescription=Vendor Tool Setup")
        before = peimage.PeImage(PROGRAM.read_bytes())
        after = peimage.PeImage((self.dir / "out.exe").read_bytes())
        self.assertEqual([], after.layout_problems())
        self.assertGreater(after.section(".reloc").virtual_address,
                           before.section(".reloc").virtual_address)
        self.assertEqual(after.section(".reloc").virtual_address, after.directories[5][0])
        self.assertEqual(before.section_data(before.section(".reloc")),
                         after.section_data(after.section(".reloc")))
        old, new = before.resources(), after.resources()
        ico = icon.read_bytes()
        count = struct.unpack_from("<H", ico, 4)[0]
        group = new[(14, 1, 1033)]
        self.assertEqual(count, struct.unpack_from("<H", group, 4)[0])
        for index in range(count):
            size, offset = struct.unpack_from("<II", ico, 6 + 16 * index + 8)
            icon_id = struct.unpack_from("<H", group, 6 + 14 * index + 12)[0]
            self.assertEqual(ico[offset:offset + size], new[(3, icon_id, 1033)])
            self.assertEqual(ico[6 + 16 * index:6 + 16 * index + 12],
                             group[6 + 14 * index:6 + 14 * index + 12])
        self.assertEqual(count, len([key for key in new if key[0] == 3]))
        for key, data in old.items():
            if key[0] not in (3, 14, 16):
                self.assertEqual(data, new[key], key)
        strings, fixed = peimage.version_strings(new[(16, 1, 1033)])
        self.assertEqual("3.1.4.15", fixed)
        self.assertEqual("Vendor Tool \u00e9", strings["ProductName"])
        self.assertEqual("Vendor Inc.", strings["CompanyName"])
        self.assertEqual("3.1", strings["ProductVersion"])
        self.assertEqual("(c) Vendor", strings["LegalCopyright"])
        self.assertEqual("VellicorInstaller", strings["InternalName"])
        built = (self.dir / "out.exe").read_bytes()
        self.assertEqual(1, built.count(START + b'Title="Vendor"'))
        self.assertEqual(3, len(manifestblob.read(after.section_data(after.section(".vdigest")))))
        refusals = [
            (["--version-info", "Flavour=sweet"], 'knows no key "Flavour"'),
            (["--version-info", "FileVersion=beta"], "must begin with numbers"),
            (["--version-info", "FileVersion=1.70000"], "must begin with numbers"),
            (["--version-info", "novalue"], "KEY=VALUE"),
            (["--icon", self.config("not an icon", "fake.ico")], "not an icon file"),
        ]
        for extra, message in refusals:
            with self.subTest(message=message):
                result = self.build("--payload", self.payload, *extra, output="x.exe",
                                    check=False)
                self.assertEqual(1, result.returncode)
                self.assertIn(message, result.stderr)
                self.assertFalse((self.dir / "x.exe").exists())

    # A signed program cannot be the base of an installer (appending breaks its signature), in
    # either step; an installer signed by the build is refused as a program too.
    def test_signed_input_is_refused(self):
        cert, key = throwaway_certificate(self.dir, password="secret")
        self.build("--payload", self.payload, "--sign-cert", cert, "--sign-key", key,
                   "--sign-pass-file", self.dir / "pass.txt")
        signed = self.dir / "out.exe"
        run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed])
        self.assertEqual([], peimage.PeImage(signed.read_bytes()).layout_problems())
        result = run([BUILDER, "build", "--program", signed, "-o", self.dir / "again.exe",
                      "--payload", self.payload], check=False)
        self.assertIn("carries an Authenticode signature", result.stderr)
        archive = self.dir / "a.7z"
        run([BUILDER, "pack", "-o", archive, self.payload])
        result = run([BUILDER, "assemble", "--program", signed, "-o", self.dir / "again.exe",
                      "--archive", archive], check=False)
        self.assertIn("carries an Authenticode signature", result.stderr)
        self.assertFalse((self.dir / "again.exe").exists())
        result = self.build("--payload", self.payload, "--sign-cert", cert, "--sign-key", key,
                            output="wrong.exe", check=False)
        self.assertEqual(1, result.returncode)
        self.assertIn("osslsigncode could not sign", result.stderr)
        self.assertFalse((self.dir / "wrong.exe").exists())

    # inspect reports version, configuration, archive, manifest and signature, and tells a
    # consistent installer from one whose archive does not match its manifest.
    def test_inspect(self):
        config = self.config('Title="Inspected"\nExecuteFile="SetupVellicor.exe"\n')
        self.build("--payload", self.payload, "--config", config, "--method", "bcj+lzma2")
        result = run([BUILDER, "inspect", self.dir / "out.exe"], check=False)
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        report = result.stdout
        for text in ["program version: 1.0.0.0", 'Title="Inspected"', "archive: in the file at",
                     "LZMA2", "items: 3 files (1 empty) and 1 folders",
                     "manifest: 3 entries",
                     "3 files of 5622 bytes, 0 empty folders, largest dictionary",
                     "every one of the archive's 3 files is listed with its size and digest",
                     "signature: none", "result: consistent"]:
            self.assertIn(text, report)
        self.build("--payload", self.payload, "--dat", output="Split.exe")
        result = run([BUILDER, "inspect", self.dir / "Split.exe"])
        self.assertIn("archive: beside the program in Split.dat", result.stdout)
        other = write_tree(self.dir / "other", {"SetupVellicor.exe": b"MZ!", "x.txt": b"x"})
        archive = self.dir / "other.7z"
        run([BUILDER, "pack", "-o", archive, other])
        run([BUILDER, "assemble", "--program", self.dir / "Split.exe", "-o",
             self.dir / "mixed.exe", "--archive", archive])
        result = run([BUILDER, "inspect", self.dir / "mixed.exe"], check=False)
        self.assertEqual(1, result.returncode)
        self.assertIn("SetupVellicor.exe: listed with another size", result.stdout)
        self.assertIn("x.txt: not listed in the manifest", result.stdout)
        self.assertIn("2 manifest entries name no file of the archive", result.stdout)
        result = run([BUILDER, "inspect", PROGRAM], check=False)
        self.assertEqual(1, result.returncode)
        self.assertIn("manifest: none", result.stdout)
        self.assertIn("archive: none found", result.stdout)


if __name__ == "__main__":
    unittest.main()
