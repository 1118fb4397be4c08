"""Only checked files ever run, whatever the decoders say: the failure tables under Wine.

The payload is three parts of the x86 program of libarchive's BCJ2 test archive (first.bin,
data/middle.bin, last.bin, in one solid folder) and the setup program
(tests/e2e/HoldCheckSetup.cpp, in a stored folder before it). The solid folder comes in three forms: liblzma's LZMA2 stream,
liblzma's BCJ+LZMA2 chain (both through Python's lzma module) and libarchive's BCJ2 folder taken
byte for byte; tests/e2e/archive7z.py only writes the container. Each row damages the bytes of
one archive and puts it behind the program built for the payload (for "digest differs", behind
a program built for a payload whose file at that place differs).

All installers of a table run in one Wine session through tests/e2e/SeriesRunner.cpp, without
"-y": it answers every message box, whose text Wine's msgbox trace gives. Each run has a TMP of
its own, checked empty afterwards; the setup program logs when it starts, and on a clean run it
tries to open every extracted file for writing and deleting, which must fail while it runs.
"""
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import archive7z  # noqa: E402
import harness  # noqa: E402

MAKE_INSTALLER = harness.MAKE_INSTALLER
BUILDER = harness.BUILDER
PROBE_SOURCE = os.path.join(os.path.dirname(__file__), "HoldCheckSetup.cpp")
RUNNER_SOURCE = os.path.join(os.path.dirname(__file__), "SeriesRunner.cpp")
BCJ2_ARCHIVE = os.path.join(harness.SOURCE_DIR, "tests", "fixtures", "libarchive",
                            "test_read_format_7zip_bcj2_lzma2_1.7z")

DATA_ERROR = harness.DATA_ERROR
OPEN_ERROR = "Can not open output file"
SETUP = "SetupVellicor.exe"
NAMES = ["first.bin", "data/middle.bin", "last.bin"]
POSITIONS = ["first", "middle", "last"]
METHODS = ["lzma2", "bcj+lzma2", "bcj2"]
FAULTS = ["digest differs", "path not listed", "CRC wrong"]
ENDS = ["clean", "trailing byte", "cut short"]
ERROR_SHARING_VIOLATION = "32"

_MARK = re.compile(r"^vellicor-series: (begin|end) (.*)$", re.M)


class Outcome:
    """One run of a series: exit code, message box texts, the setup program's log lines and
    whether its TMP was left empty."""

    def __init__(self, code, messages, log, tmp_empty):
        self.code = code
        self.messages = messages
        self.starts = [line for line in log if line[0] == "start"]
        self.tries = {line[1].replace("\\", "/"): line[2:] for line in log if line[0] == "try"}
        self.tmp_empty = tmp_empty

    def __repr__(self):
        return "exit %s, messages %r, %d starts, tmp empty %s" % (
            self.code, self.messages, len(self.starts), self.tmp_empty)


def changed(data):
    """`data` with one bit of a byte in its middle flipped."""
    middle = len(data) // 2
    return data[:middle] + bytes([data[middle] ^ 0x04]) + data[middle + 1:]


class VerificationTest(harness.DisplayTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.series = 0
        probe = harness.build_windows_program(PROBE_SOURCE, cls.path("probe.exe"))
        cls.runner = cls.path("SeriesRunner.exe")
        subprocess.run([harness.COMPILER, "-std=c++17", "-O2", "-Wall", "-Wextra", "-Werror",
                        "-municode", "-static", "-s", "-o", cls.runner, RUNNER_SOURCE],
                       check=True)
        with open(probe, "rb") as f:
            cls.setup_bytes = f.read()
        with open(BCJ2_ARCHIVE, "rb") as f:
            cls.bcj2_archive = f.read()
        program = subprocess.run(["bsdtar", "-xOf", BCJ2_ARCHIVE], check=True,
                                 capture_output=True).stdout
        cls.items = [(NAMES[0], program[:9000]), (NAMES[1], program[9000:18000]),
                     (NAMES[2], program[18000:])]
        cls.base = cls.make_program("base", cls.items)
        # Per position, a program whose manifest lists other bytes for that file only.
        cls.differs = []
        for position in range(3):
            items = list(cls.items)
            items[position] = (items[position][0], changed(items[position][1]))
            cls.differs.append(cls.make_program("differs%d" % position, items))



    @classmethod
    def make_program(cls, name, items):
        """The program (without archive) for a payload of `items` and the setup program."""
        payload = cls.path("payload-" + name)
        for item_name, data in items + [(SETUP, cls.setup_bytes)]:
            full = os.path.join(payload, item_name)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
        output = cls.path(name + ".exe")
        subprocess.run([MAKE_INSTALLER, "-o", output, "--dat", "--payload", payload], check=True,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, VELLICOR_JOBS="2"))
        return output

    def folder(self, method, items=None):
        items = self.items if items is None else items
        if method == "bcj2":
            return archive7z.first_folder_of(self.bcj2_archive, items)
        return archive7z.lzma2_folder(items, bcj=method == "bcj+lzma2")

    def archive(self, folder, end="clean", setup=True, empty_items=(), more=()):
        """The archive: the setup program's stored folder, `folder` (its first packed stream
        ended as `end` says), the folders in `more`, then `empty_items`."""
        if end == "trailing byte":
            folder.packed_streams[0] += b"\x5a"
        elif end == "cut short":
            folder.packed_streams[0] = folder.packed_streams[0][:-1]
        folders = ([archive7z.copy_folder([(SETUP, self.setup_bytes)])] if setup else [])
        return archive7z.write(folders + [folder] + list(more), empty_items)

    def installer(self, archive, program=None):
        type(self).runs += 1
        name = "installer%d" % self.runs
        with open(self.path(name + ".7z"), "wb") as f:
            f.write(archive)
        subprocess.run([BUILDER, "assemble", "-o", self.path(name + ".exe"), "--program",
                        program or self.base, "--archive", self.path(name + ".7z")],
                       check=True, stdout=subprocess.DEVNULL)
        return self.path(name + ".exe")

    def run_series(self, rows):
        """Runs every (name, installer) of `rows` in one Wine session; returns {name: Outcome}."""
        type(self).series += 1
        folder = self.path("series%d" % self.series)
        os.makedirs(folder)
        jobs = []
        for index, (name, installer) in enumerate(rows):
            tmp = os.path.join(folder, "tmp%d" % index)
            os.makedirs(tmp)
            jobs.append((name, installer, tmp, os.path.join(folder, "probe%d.log" % index)))
        jobs_file = os.path.join(folder, "jobs.txt")
        with open(jobs_file, "w", encoding="utf-8") as f:
            for name, installer, tmp, log in jobs:
                f.write("\t".join([name, harness.windows_path(installer),
                                   harness.windows_path(tmp), harness.windows_path(log)]) + "\n")
        results_file = os.path.join(folder, "results.txt")
        result = harness.run(self.runner, [harness.windows_path(jobs_file),
                                           harness.windows_path(results_file)],
                             display_name=self.display_name, wait_for_exit=True,
                             timeout=60 * len(rows) + 300)
        self.assertEqual(0, result.code, result.stderr[-3000:])
        with open(results_file, encoding="utf-8") as f:
            codes = dict(line.split("\t") for line in f.read().splitlines())
        segments = {}
        marks = list(_MARK.finditer(result.stderr))
        for begin, end in zip(marks[::2], marks[1::2]):
            self.assertEqual(("begin", "end"), (begin.group(1), end.group(1)))
            self.assertEqual(begin.group(2), end.group(2))
            segments[begin.group(2)] = result.stderr[begin.end():end.start()]
        outcomes = {}
        for name, installer, tmp, log in jobs:
            lines = []
            if os.path.exists(log):
                with open(log, encoding="utf-8") as f:
                    lines = [line.split("\t") for line in f.read().splitlines()]
            outcomes[name] = Outcome(codes.get(name), harness.message_texts(segments[name]),
                                     lines, os.listdir(tmp) == [])
        return outcomes

    def check_failed(self, outcome, message, name):
        self.assertEqual("1", outcome.code, "%s: %r" % (name, outcome))
        self.assertEqual([message], outcome.messages, name)
        self.assertEqual([], outcome.starts, "%s: the setup program started" % name)
        self.assertTrue(outcome.tmp_empty, "%s: the temporary folder stayed" % name)

    def check_started_and_held(self, outcome, name, files):
        """Exit 0, no message, the setup program started once, and while it ran no extracted
        file could be opened for writing or deleting; reading them worked."""
        self.assertEqual("0", outcome.code, "%s: %r" % (name, outcome))
        self.assertEqual([], outcome.messages, name)
        self.assertEqual(1, len(outcome.starts), name)
        self.assertTrue(outcome.tmp_empty, "%s: the temporary folder stayed" % name)
        self.assertEqual(sorted(files), sorted(outcome.tries), name)
        for path, attempts in outcome.tries.items():
            self.assertEqual(["write:" + ERROR_SHARING_VIOLATION,
                              "delete:" + ERROR_SHARING_VIOLATION, "read:ok"], attempts,
                             "%s: %s" % (name, path))

    def test_every_failure_fails_the_run(self):
        # {LZMA2, BCJ+LZMA2, BCJ2} x {digest differs, path not listed, CRC wrong} x {first,
        # middle, last item} x {clean, one trailing packed byte, cut short}: exit 1, the
        # data-error box, no setup program, no folder left. Each method's clean archive behind
        # the right program is the control: it starts the setup program, which cannot write to
        # or delete any extracted file.
        rows = []
        for method in METHODS:
            rows.append(("control " + method, self.installer(self.archive(self.folder(method)))))
            for fault in FAULTS:
                for position in range(3):
                    for end in ENDS:
                        name = "%s, %s, %s item, %s" % (method, fault, POSITIONS[position], end)
                        archive = self.archive(self.folder(method), end)
                        item_name, data = self.items[position]
                        program = None
                        if fault == "digest differs":
                            program = self.differs[position]
                        elif fault == "path not listed":
                            listed = item_name.encode("utf-16-le")
                            archive = archive7z.patch_header(archive, listed,
                                                             listed[:-2] + b"x\x00")
                        else:
                            crc = archive7z.crc_bytes(data)
                            archive = archive7z.patch_header(
                                archive, crc, bytes([crc[0] ^ 0x01]) + crc[1:])
                        rows.append((name, self.installer(archive, program)))
        outcomes = self.run_series(rows)
        for name, _ in rows:
            with self.subTest(name):
                if name.startswith("control "):
                    self.check_started_and_held(outcomes[name], name, NAMES + [SETUP])
                else:
                    self.check_failed(outcomes[name], DATA_ERROR, name)

    def test_refused_items(self):
        # Item names that could leave the temporary folder or reach something other than a
        # plain file: "Can not open output file", nothing created anywhere. Anti-items, a second
        # item for a listed path and a listed file that never comes: the data-error box. A
        # folder item named like a checked file: "Can not open output file".
        escape = self.path("escapes")
        os.makedirs(escape)
        inside = harness.windows_path(escape)
        # The temporary folder is three levels below the workspace: series, TMP, "7zS" folder.
        hostile = ["../../../escapes/up.txt", inside + "\\drive.txt", inside[2:] + "\\rooted.txt",
                   "\\\\?\\" + inside + "\\long.txt", "//./" + inside.replace("\\", "/") +
                   "/device.txt", "first.bin:stream", "CON", "data/NUL.txt", "com1.bin", "LPT9",
                   "last.bin.", "last.bin ", "a\\..\\..\\..\\..\\escapes\\dots.txt"]
        rows = []
        for name in hostile:
            items = [(name, self.items[0][1])] + self.items[1:]
            rows.append(("hostile " + name, OPEN_ERROR,
                         self.installer(self.archive(self.folder("lzma2", items)))))
        copies = [(SETUP, self.setup_bytes)]
        rows += [
            ("anti-item", DATA_ERROR, self.installer(self.archive(
                self.folder("bcj+lzma2"), empty_items=[(SETUP, False, True)]))),
            ("second item for a listed path", DATA_ERROR, self.installer(self.archive(
                self.folder("lzma2"), more=[archive7z.copy_folder([self.items[0]])]))),
            ("second setup program", DATA_ERROR, self.installer(self.archive(
                self.folder("lzma2"), more=[archive7z.copy_folder(copies)]))),
            ("folder named like a checked file", OPEN_ERROR, self.installer(self.archive(
                self.folder("bcj2"), empty_items=[(NAMES[0], True, False)]))),
            ("middle file missing", DATA_ERROR, self.installer(self.archive(
                self.folder("lzma2", [self.items[0], self.items[2]])))),
            ("setup program missing", DATA_ERROR, self.installer(self.archive(
                self.folder("bcj+lzma2"), setup=False))),
            ("bsdtar's ./ paths", None, self.bsdtar_installer()),
        ]
        outcomes = self.run_series([(name, installer) for name, _, installer in rows])
        for name, message, _ in rows:
            with self.subTest(name):
                if message is None:
                    self.check_started_and_held(outcomes[name], name, NAMES + [SETUP])
                else:
                    self.check_failed(outcomes[name], message, name)
        self.assertEqual([], os.listdir(escape))

    def bsdtar_installer(self):
        """bsdtar's archive of the payload made with "-C payload .": every path begins with
        "./", and the folder "." itself is an item. The builder lists the names as the archive
        stores them."""
        archive = self.path("dot.7z")
        payload = self.path("payload-base")
        subprocess.run(["bsdtar", "-cf", archive, "--format", "7zip", "--options",
                        "7zip:compression=lzma2", "-C", payload, "."], check=True)
        output = self.path("dot.exe")
        subprocess.run([MAKE_INSTALLER, "-o", output, "--archive", archive, "--manifest-from",
                        payload], check=True, stdout=subprocess.DEVNULL)
        return output


if __name__ == "__main__":
    for tool in ("bsdtar", harness.COMPILER):
        if not shutil.which(tool):
            raise SystemExit(tool + " is missing: run scripts/setup")
    unittest.main()
