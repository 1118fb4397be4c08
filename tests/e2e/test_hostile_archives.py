"""Hostile archives behind the real installer program under Wine: each run ends in exit 1 with
its message, the temporary folder gone, and the program's memory and time bounded.

The archives are tests/fixtures/hostile (tests/fixtures/make-hostile-7z.py): headers written by
hand, compressed parts by liblzma, each asking for far more memory than the file holds (3 GiB of
header folders, a 4 GiB dictionary for a 6-byte item, 2^31 items, 124 GiB of dictionaries, a
packed stream 2^63 bytes in). They are put behind one program whose manifest lists the one item
they hold, so that only the hostile part can fail them.

Memory is read from Linux while the program shows its error box, when everything it did to the
archive is done: /proc/PID/status of the program's process gives VmHWM (the most resident memory
it ever had) and VmPeak (the most address space it ever had mapped, which counts memory it took
from the system without touching it, as a 4 GiB dictionary would be). VmPeak is compared with
the same program's on an archive that is refused at once. The figures are printed.

The temporary folder is watched from Linux for as long as each run lasts (its files' sizes added
up every 10 ms, far more often than 300 MiB can land): no archive, however much it claims, gets
more onto the disk than the 6 bytes the manifest lists.
"""
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

MAKE_INSTALLER = harness.MAKE_INSTALLER
BUILDER = harness.BUILDER
HOSTILE = os.path.join(harness.SOURCE_DIR, "tests", "fixtures", "hostile")

ERROR_CAPTION = harness.ERROR_CAPTION
DATA_ERROR = harness.DATA_ERROR
MIB = 1 << 20
# What no archive of under 1 MB may make the program hold, and a hang guard far above the time
# any of them may take to be refused.
MEMORY_LIMIT = 256 * MIB
HANG_GUARD = 120

# Fixture, the message it ends with (None: the system's text for a lack of memory).
CASES = [
    ("encoded-header-three-folders.7z", DATA_ERROR),
    ("encoded-header-over-budget.7z", DATA_ERROR),
    ("encoded-header-extra-stream.7z", DATA_ERROR),
    ("empty-items-2g.7z", DATA_ERROR),
    ("empty-items-64m.7z", DATA_ERROR),
    ("empty-items-plain.7z", DATA_ERROR),
    # 2^17 unnamed folder items in 16 KB: one folder is made, once.
    ("empty-items-128k.7z", DATA_ERROR),
    ("lzma-4gib-dictionary-bad-crc.7z", DATA_ERROR),
    ("lzma-output-claim.7z", DATA_ERROR),
    ("lzma-chain-over-budget.7z", None),
    ("packed-offset-overflow.7z", DATA_ERROR),
    ("packed-size-beyond-end.7z", DATA_ERROR),
    # The listed item claims 300 MiB: refused before its file is made.
    ("item-claims-300mib.7z", DATA_ERROR),
    # The item claims its 6 bytes, the stream behind it 300 MiB more.
    ("stream-longer-than-item.7z", DATA_ERROR),
    # 300 MiB under a 64 MiB dictionary: more than the program's recorded dictionary allows.
    ("lzma-64mib-dictionary-300mib.7z", None),
]
# What the manifest lists: hostile.txt, 6 bytes.
LISTED_BYTES = 6
# Refused after reading 59 bytes: the program's own figures.
BASELINE = "empty-items-plain.7z"


def status_of(pid):
    """The Vm* fields of /proc/PID/status in bytes, or None once the process is gone."""
    fields = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                match = re.match(r"(Vm\w+):\s+(\d+) kB", line)
                if match:
                    fields[match.group(1)] = int(match.group(2)) * 1024
    except OSError:
        return None
    return fields


def processes_running(name):
    """Pids of the processes whose command line names the program `name` (cmd's own command
    line, which names it too, left out)."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        text = b" ".join(words).decode(errors="replace").lower()
        if name.lower() in text and "cmd" not in text:
            pids.append(int(entry))
    return pids


class Measurement:
    def __init__(self):
        self.seconds = None
        self.rss = None
        self.mapped = None
        self.most_on_disk = 0  # the most bytes the temporary folder's files ever held together


class FolderWatch:
    """Adds up the sizes of the files below `folder` every 10 ms until stopped; keeps the
    largest sum in `measurement.most_on_disk`."""

    def __init__(self, folder, measurement):
        self._folder = folder
        self._measurement = measurement
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while True:
            total = 0
            for root, _, files in os.walk(self._folder):
                for name in files:
                    try:
                        total += os.stat(os.path.join(root, name)).st_size
                    except OSError:
                        pass
            self._measurement.most_on_disk = max(self._measurement.most_on_disk, total)
            if self._stop.wait(0.01):
                return

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=30)


class HostileArchivesTest(harness.DisplayTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        payload = os.path.join(cls.workspace.path, "payload")
        os.makedirs(payload)
        with open(os.path.join(payload, "hostile.txt"), "wb") as f:
            f.write(b"hello\n")
        # The program with a manifest of the fixtures' one item and no archive of its own.
        cls.program = os.path.join(cls.workspace.path, "base.exe")
        environment = dict(os.environ, VELLICOR_JOBS="2")
        subprocess.run([MAKE_INSTALLER, "-o", cls.program, "--dat", "--payload", payload],
                       check=True, env=environment, stdout=subprocess.DEVNULL)
        cls.figures = {}

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        if cls.figures:
            print("\nhostile archive                        size   peak RSS  peak mapped  "
                  "time to refusal  most on disk")
            base = cls.figures.get(BASELINE)
            for name, _ in CASES:
                m = cls.figures.get(name)
                if m is None:
                    continue
                extra = "" if base is None else " (%+.1f MiB)" % ((m.mapped - base.mapped) / MIB)
                print("%-36s %7d %7.1f MiB %9.1f MiB%s %6.2f s %7d B" % (
                    name, os.path.getsize(os.path.join(HOSTILE, name)), m.rss / MIB,
                    m.mapped / MIB, extra, m.seconds, m.most_on_disk))

    def installer(self, fixture):
        name = "hostile-" + fixture.replace(".7z", ".exe")
        path = os.path.join(self.workspace.path, name)
        subprocess.run([BUILDER, "assemble", "-o", path, "--program", self.program,
                        "--archive", os.path.join(HOSTILE, fixture)], check=True,
                       stdout=subprocess.DEVNULL)
        return path

    def run_measured(self, installer):
        """Runs `installer` with a TMP of its own until it ends; while its error box is up,
        reads its memory figures, then answers the box."""
        tmp = os.path.join(self.workspace.path, "tmp-" + os.path.basename(installer))
        os.makedirs(tmp)
        measurement = Measurement()
        started = time.time()
        name = os.path.basename(installer)

        def on_start(display_name):
            ids = harness.wait_for_window(display_name, ERROR_CAPTION, timeout=HANG_GUARD)
            measurement.seconds = time.time() - started
            for pid in processes_running(name):
                fields = status_of(pid)
                if fields and "VmHWM" in fields:
                    measurement.rss = max(measurement.rss or 0, fields["VmHWM"])
                    measurement.mapped = max(measurement.mapped or 0, fields["VmPeak"])
            time.sleep(0.3)
            harness.xdotool(display_name, "windowactivate", "--sync", ids[-1])
            harness.xdotool(display_name, "key", "--window", ids[-1], "Return")

        watch = FolderWatch(tmp, measurement)
        try:
            result = harness.run_with_tmp(installer, tmp, display_name=self.display_name,
                                          on_start=on_start, timeout=HANG_GUARD + 60)
        finally:
            watch.stop()
        self.assertEqual([], os.listdir(tmp), "the temporary folder stayed")
        shutil.rmtree(tmp, ignore_errors=True)
        return result, measurement

    def test_hostile_archives_are_refused_within_bounds(self):
        out_of_memory = None
        for fixture, message in [(BASELINE, DATA_ERROR)] + CASES:
            if fixture == BASELINE and fixture in self.figures:
                continue
            with self.subTest(fixture):
                self.assertLess(os.path.getsize(os.path.join(HOSTILE, fixture)), 1000 * 1000)
                result, measurement = self.run_measured(self.installer(fixture))
                self.assertEqual(1, result.code, result.stderr[-3000:])
                self.assertEqual(1, len(result.messages), result.messages)
                if message is None:
                    # The system's text for E_OUTOFMEMORY, whatever its wording.
                    out_of_memory = result.messages[0]
                    self.assertNotIn(out_of_memory, (DATA_ERROR, ""))
                    self.assertRegex(out_of_memory.lower(), "memory")
                else:
                    self.assertEqual([message], result.messages)
                self.assertIsNotNone(measurement.rss, "the program's process was not found")
                self.figures[fixture] = measurement
                self.assertLess(measurement.rss, MEMORY_LIMIT)
                base = self.figures[BASELINE]
                self.assertLess(measurement.mapped - base.mapped, MEMORY_LIMIT)
                self.assertLessEqual(measurement.most_on_disk, LISTED_BYTES)

    # A digest table kept after the archive is bound to the manifest by its SHA-512: with one
    # byte of it changed the run ends in the data error and the setup program never starts;
    # the same installer unchanged starts it.
    def test_changed_digest_table_after_the_archive_runs_nothing(self):
        payload = self.path("probe-payload")
        os.makedirs(payload)
        harness.build_windows_program(harness.PROBE_SOURCE,
                                      os.path.join(payload, "SetupVellicor.exe"))
        with open(os.path.join(payload, "hostile.txt"), "wb") as f:
            f.write(b"hello\n")
        good = self.path("bound.exe")
        subprocess.run([MAKE_INSTALLER, "-o", good, "--payload", payload,
                        "--digests-after-archive"], check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, VELLICOR_JOBS="2"))
        with open(good, "rb") as f:
            data = bytearray(f.read())
        # The table is the file's last 2 * 64 bytes, one digest for each file.
        data[-64 - 7] ^= 0x10
        changed = self.path("unbound.exe")
        with open(changed, "wb") as f:
            f.write(bytes(data))

        for installer, code, messages, starts in [(good, 7, [], 1),
                                                  (changed, 1, [DATA_ERROR], 0)]:
            with self.subTest(os.path.basename(installer)):
                log = self.path(os.path.basename(installer) + ".log")
                tmp = self.path("tmp-" + os.path.basename(installer))
                os.makedirs(tmp)
                env = {"VELLICOR_PROBE_LOG": harness.windows_path(log),
                       "VELLICOR_PROBE_QUIET": "1", "VELLICOR_PROBE_MS": "0"}

                def answer(display_name, expect_box=bool(messages)):
                    if expect_box:
                        ids = harness.wait_for_window(display_name, ERROR_CAPTION,
                                                      timeout=HANG_GUARD)
                        harness.xdotool(display_name, "windowactivate", "--sync", ids[-1])
                        harness.xdotool(display_name, "key", "--window", ids[-1], "Return")

                result = harness.run_with_tmp(installer, tmp, display_name=self.display_name,
                                              on_start=answer, timeout=HANG_GUARD + 60, env=env)
                self.assertEqual(code, result.code, result.stderr[-3000:])
                self.assertEqual(messages, result.messages)
                self.assertEqual(starts, len(harness.ProbeLog(log).starts))
                self.assertEqual([], os.listdir(tmp), "the temporary folder stayed")


if __name__ == "__main__":
    unittest.main()
