"""Whole installer runs under Wine: extraction into the temporary folder, then the setup program.

The payload's setup program is tests/e2e/SnapshotSetup.cpp, built here: while the installer
waits for it, it copies every file of the temporary folder and lists every entry with its
attributes and time, so that the files are checked as the setup program saw them. The base
installer program (with the payload's digest manifest) is made once by scripts/make-installer;
further installers put other archives of the same payload behind that program with the builder's
assemble step, as make-installer does. Each run gets TMP of its own, so that the removal of its
"7zS" folder can be checked. Message boxes are read from Wine's msgbox trace on a private display.
"""
import os
import re
import shutil
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import Snapshot  # noqa: E402

MAKE_INSTALLER = harness.MAKE_INSTALLER
BUILDER = harness.BUILDER
SNAPSHOT_SOURCE = harness.SNAPSHOT_SOURCE
FIXTURES = harness.FIXTURES

ERROR_CAPTION = harness.ERROR_CAPTION
DATA_ERROR = harness.DATA_ERROR
QUESTION = harness.QUESTION
FOLDER_NAME = re.compile(r"^7zS[0-9A-F]{8}$")

# Every method of the builder; lzma2 also in blocks small enough to be decoded in parallel.
BUILDER_METHODS = [
    ("copy", []), ("lzma", []), ("lzma2", ["--block-size", "1048576"]), ("bcj+lzma2", []),
    ("ppc+lzma", []), ("ia64+lzma2", []), ("arm+copy", []), ("armt+lzma", []),
    ("sparc+lzma2", []), ("delta4+lzma2", []), ("bcj2", []), ("bcj2-lzma", []),
    ("lzma2:non-solid:plain-header", []), ("bcj+lzma:non-solid", []),
]
BSDTAR_METHODS = ["copy", "lzma1", "lzma2"]

# 2023-01-02 03:04:05 UTC in FILETIME ticks; every entry gets its own time after it.
BASE_TIME = 133170566450000000


windows_path = harness.windows_path


def filetime_to_ns(ticks):
    return (ticks - 116444736000000000) * 100


def make_payload(root, setup_program):
    """The payload: nested folders, an empty file and folder, a read-only file, a name outside
    ASCII, a file larger than one LZMA2 block, and the setup program. Returns {path: time}."""
    files = {
        "Read Me.txt": b"Read me first.\r\n",
        "docs/\u00dcbersicht.txt": "\u00dcbersicht der Dateien\n".encode("utf-8"),
        "data/empty.dat": b"",
        "data/nested/deep/level.txt": b"deep\n" * 100,
        "readonly.txt": b"not to be changed\n",
    }
    words = [bytes((97 + (i * 7 + j * 3) % 26) for j in range(2 + i % 7)) for i in range(300)]
    big = bytearray()
    i = 0
    while len(big) < 3 * 1048576 + 123:
        big += words[(i * 2654435761 >> 7) % len(words)] + b" "
        i += 1
    files["data/big.bin"] = bytes(big[:3 * 1048576 + 123])
    for path, data in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
    shutil.copy(setup_program, os.path.join(root, "SetupVellicor.exe"))
    os.makedirs(os.path.join(root, "logs"))
    times = {}
    entries = []
    for folder, dirs, names in os.walk(root):
        for name in dirs + names:
            entries.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    # Deepest first, so that setting a folder's time is not undone by its contents.
    for index, path in enumerate(sorted(entries, key=lambda p: (-p.count("/"), p))):
        ticks = BASE_TIME + index * 10000000 + 1234567
        ns = filetime_to_ns(ticks)
        os.utime(os.path.join(root, path), ns=(ns, ns))
        times[path] = ticks
    os.chmod(os.path.join(root, "readonly.txt"), 0o444)
    return times


class ExtractionTest(harness.DisplayTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        setup_program = harness.build_windows_program(SNAPSHOT_SOURCE,
                                                      cls.path("SetupVellicor.exe"))
        cls.payload = cls.path("payload")
        cls.times = make_payload(cls.payload, setup_program)
        # The program with the payload's manifest and no archive: the ".exe" of a "--dat" run.
        cls.program = cls.make_installer("base.exe", "--dat", "--payload", cls.payload)

    @classmethod
    def tearDownClass(cls):
        for folder, dirs, names in os.walk(cls.workspace.path):
            for name in dirs + names:
                os.chmod(os.path.join(folder, name), stat.S_IRWXU)
        super().tearDownClass()


    @classmethod
    def make_installer(cls, name, *options):
        output = cls.path(name)
        environment = dict(os.environ, VELLICOR_JOBS="2")
        subprocess.run([MAKE_INSTALLER, "-o", output] + list(options), check=True,
                       env=environment, stdout=subprocess.DEVNULL)
        return output

    def assemble(self, name, archive, config=None, program=None):
        """An installer of `program` (the base program by default) with `archive` appended."""
        command = [BUILDER, "assemble", "-o", self.path(name), "--program",
                   program or self.program, "--archive", archive]
        if config is not None:
            config_file = self.path(name + ".config.txt")
            with open(config_file, "w", encoding="utf-8") as f:
                f.write(config)
            command += ["--config", config_file]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        return self.path(name)

    def pack(self, name, method, extra=(), payload=None):
        archive = self.path(name)
        subprocess.run([BUILDER, "pack", "-o", archive, "--method", method, "--threads", "2"] +
                       list(extra) + [payload or self.payload],
                       check=True, stdout=subprocess.DEVNULL)
        return archive

    def bsdtar(self, name, compression, names, folder=None, extra=()):
        archive = self.path(name)
        subprocess.run(["bsdtar", "-cf", archive, "--format", "7zip", "--options",
                        "7zip:compression=" + compression] + list(extra) + list(names),
                       cwd=folder or self.payload, check=True)
        return archive

    def run_installer(self, installer, box=False, on_start=None, snapshot=True):
        """Runs `installer` with a TMP of its own; checks that its "7zS" folder is gone
        afterwards. `box`: an extraction error box is expected and answered. Returns the result
        and the setup program's Snapshot (None when it did not run)."""
        type(self).runs += 1
        tmp = self.path("tmp%d" % self.runs)
        os.makedirs(tmp)
        snapshot_path = self.path("snapshot%d" % self.runs)
        if box:
            def on_start(display_name):
                harness.press_key_in_window(display_name, ERROR_CAPTION, "Return")
        environment = {"VELLICOR_SNAPSHOT": windows_path(snapshot_path)} if snapshot else {}
        result = harness.run_with_tmp(installer, tmp, display_name=self.display_name,
                                      on_start=on_start, env=environment, timeout=300)
        self.assertEqual([], os.listdir(tmp), "the temporary folder stayed")
        shot = None
        if os.path.exists(os.path.join(snapshot_path, "listing.txt")):
            shot = Snapshot(snapshot_path)
            name = shot.folder.split("\\")[-1]
            self.assertRegex(name, FOLDER_NAME)
            self.assertTrue(shot.folder.startswith(windows_path(tmp) + "\\"), shot.folder)
        return result, shot

    def check_extracted(self, result, shot, folder_times):
        """Exit 0, no message, and every entry of the payload as it is: bytes, the read-only
        attribute, file times, and the times of the folders named in `folder_times`."""
        self.assertEqual(0, result.code, result.stderr[-3000:])
        self.assertEqual([], result.messages)
        self.assertIsNotNone(shot, "the setup program did not run")
        self.assertEqual(sorted(self.times), sorted(shot.entries))
        for name, (kind, attributes, ticks) in shot.entries.items():
            full = os.path.join(self.payload, name)
            if os.path.isdir(full):
                self.assertEqual("D", kind, name)
                if name in folder_times:
                    self.assertEqual(self.times[name], ticks, name)
                continue
            self.assertEqual("F", kind, name)
            with open(full, "rb") as f:
                self.assertEqual(f.read(), shot.data(name), name)
            self.assertEqual(name == "readonly.txt", bool(attributes & 1), name)
            self.assertEqual(self.times[name], ticks, name)

    def check_failed(self, result, shot, message):
        self.assertEqual(1, result.code)
        self.assertEqual([message], result.messages)
        self.assertIsNone(shot, "the setup program ran")

    def test_every_builder_method(self):
        # Archives of every method the builder has: byte-exact files with their attributes and
        # times while the setup program runs. The first installer is make-installer's own.
        installer = self.make_installer("auto.exe", "--payload", self.payload)
        result, shot = self.run_installer(installer)
        self.check_extracted(result, shot, ["logs"])
        for method, extra in BUILDER_METHODS:
            with self.subTest(method=method):
                archive = self.pack("%s.7z" % method.replace(":", "_"), method, extra)
                installer = self.assemble("%s.exe" % method.replace(":", "_"), archive)
                result, shot = self.run_installer(installer)
                self.check_extracted(result, shot, ["logs"])

    def test_bsdtar_archives(self):
        # Archives written by bsdtar, an independent writer, put behind the program as they
        # are; bsdtar stores folders after their contents, so every folder keeps its time.
        names = sorted(os.listdir(self.payload))
        folders = [name for name in self.times if os.path.isdir(os.path.join(self.payload, name))]
        for compression in BSDTAR_METHODS:
            with self.subTest(compression=compression):
                archive = self.bsdtar("bsdtar-%s.7z" % compression, compression, names)
                if compression == "lzma2":
                    installer = self.make_installer("bsdtar.exe", "--archive", archive,
                                                    "--manifest-from", self.payload)
                else:
                    installer = self.assemble("bsdtar-%s.exe" % compression, archive)
                result, shot = self.run_installer(installer)
                self.check_extracted(result, shot, folders)

    def test_failures_end_with_their_message(self):
        # Each failure: its message, exit 1, the setup program not started and the temporary
        # folder removed. A failed check is damaged data like a CRC error.
        changed = self.path("changed")
        shutil.copytree(self.payload, changed)
        os.chmod(os.path.join(changed, "Read Me.txt"), 0o644)
        with open(os.path.join(changed, "Read Me.txt"), "wb") as f:
            f.write(b"Read me second.\r\n")
        extra = self.path("extra")
        shutil.copytree(self.payload, extra)
        with open(os.path.join(extra, "data", "extra.txt"), "wb") as f:
            f.write(b"not in the manifest\n")

        copy_archive = self.pack("crc.7z", "copy")
        with open(copy_archive, "rb") as f:
            damaged = bytearray(f.read())
        at = damaged.find(b"Read me first.")
        self.assertGreater(at, 0)
        damaged[at + 5] ^= 0x01
        with open(copy_archive, "wb") as f:
            f.write(damaged)

        with open(self.appended_installer("truncated.exe"), "r+b") as f:
            f.seek(0, os.SEEK_END)
            f.truncate(f.tell() - 100)

        escape = self.path("escape")
        os.makedirs(os.path.join(escape, "sub"))
        with open(os.path.join(escape, "sub", "x.txt"), "wb") as f:
            f.write(b"outside\n")
        # bsdtar writes the renamed entry "../x.txt" as it is; extracted, it would land in TMP.
        dot_dot = self.bsdtar("dotdot.7z", "copy", ["sub/x.txt"], folder=escape,
                              extra=["-s", ",^sub/,../,"])

        cases = [
            ("digest differs", self.assemble(
                "changed.exe", self.pack("changed.7z", "lzma2", payload=changed)), DATA_ERROR),
            ("not in the manifest", self.assemble(
                "extra.exe", self.pack("extra.7z", "lzma2", payload=extra)), DATA_ERROR),
            ("CRC error", self.assemble("crc.exe", copy_archive), DATA_ERROR),
            ("truncated archive", self.path("truncated.exe"), DATA_ERROR),
            ("encrypted method", self.assemble(
                "encrypted.exe",
                os.path.join(FIXTURES, "libarchive", "test_read_format_7zip_encryption.7z")),
             "Unsupported Method"),
            ("item path with ..", self.assemble("dotdot.exe", dot_dot),
             "Can not open output file"),
        ]
        for name, installer, message in cases:
            with self.subTest(name):
                result, shot = self.run_installer(installer, box=True)
                self.check_failed(result, shot, message)

    def appended_installer(self, name):
        """An installer with the payload packed by the builder's default method appended."""
        return self.assemble(name, self.pack(name + ".7z", "auto"))

    def big_installer(self, name, config=None):
        """An installer whose extraction keeps the progress window up for several seconds:
        6000 small files in 60 folders (each file costs the file system calls of an item) and
        the setup program. The program and the archive are made once."""
        cls = type(self)
        if not hasattr(cls, "big_program"):
            payload = self.path("big-payload")
            for folder in range(60):
                os.makedirs(os.path.join(payload, "d%02d" % folder))
                for number in range(100):
                    with open(os.path.join(payload, "d%02d" % folder, "f%03d.txt" % number),
                              "wb") as f:
                        f.write((("%d-%d " % (folder, number)) * 200).encode()[:1000])
            shutil.copy(os.path.join(self.payload, "SetupVellicor.exe"), payload)
            cls.big_program = self.make_installer("big-base.exe", "--dat", "--payload", payload)
            cls.big_archive = self.pack("big.7z", "lzma2", payload=payload)
        return self.assemble(name, self.big_archive, config=config, program=self.big_program)

    def test_progress_window_shown_or_not(self):
        # By default the window shows the percentage in front of "Extracting"; with "Progress"
        # set to "no" no window appears at all. Both runs end with the setup program started:
        # its exit code, 2 (no snapshot asked for), is the installer's.
        for config, shown in ((None, True),
                              ('Progress="no"\nExecuteFile="SetupVellicor.exe"\n', False)):
            with self.subTest(shown=shown):
                installer = self.big_installer("progress-%s.exe" % shown, config)
                watch = harness.CaptionWatch(self.display_name)
                try:
                    result, _ = self.run_installer(installer, snapshot=False)
                finally:
                    watch.stop()
                self.assertEqual(2, result.code)
                self.assertEqual([], result.messages)
                if shown:
                    self.assertTrue(watch.captions)
                    for caption in watch.captions:
                        self.assertRegex(caption, r"^([0-9]+% )?Extracting$")
                else:
                    self.assertEqual([], watch.captions)

    def test_cancel_confirmed_ends_quietly(self):
        # Cancel, then Yes to "Abort Install": exit 1, no message but the question, the setup
        # program not started and no temporary folder left.
        installer = self.big_installer("cancel.exe")

        def cancel(display_name):
            harness.press_key_in_window(display_name, harness.PROGRESS_CAPTION,
                                        "Escape")
            harness.press_key_in_window(display_name, "^Abort Install$", "y")

        # On a busy machine the keys may come only after the work has ended; then the run
        # rightly succeeds (the stop came too late), and the cancel is tried again.
        for _ in range(3):
            result, shot = self.run_installer(installer, on_start=cancel)
            if result.code != 0:
                break
        self.assertEqual(1, result.code)
        self.assertEqual([QUESTION], result.messages)
        self.assertIsNone(shot)

if __name__ == "__main__":
    for tool in ("bsdtar", harness.COMPILER):
        if not shutil.which(tool):
            raise SystemExit(tool + " is missing: run scripts/setup")
    unittest.main()
