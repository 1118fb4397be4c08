"""Paths past 260 characters under Wine: an installer started from a folder path of 300
characters (with its archive appended or in the ".dat" file beside it) delivers a payload item
at depth 20 whose full path in the temporary folder is 400 characters, and removes it again.

Wine's cmd starts no program from so long a path, so the installer is started directly; its
temporary folder is then the prefix user's own ("C:\\users\\<user>\\Temp"). The setup program
is the probe of tests/e2e/ProbeSetup.cpp: it reports the deep item's size, read through the
extended form.
"""
import getpass
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

PROBE_EXIT = 7
INSTALLER_FOLDER_LENGTH = 300
ITEM_DEPTH = 20
ITEM_FULL_LENGTH = 400
# Where Wine puts the temporary folder: C:\users\<user>\Temp\7zS + eight digits.
TEMP_FOLDER_LENGTH = len("C:\\users\\%s\\Temp\\7zS12345678" % getpass.getuser())


def deep_item_path():
    """A relative Windows path of ITEM_DEPTH parts whose full path in the temporary folder is
    ITEM_FULL_LENGTH characters."""
    length = ITEM_FULL_LENGTH - TEMP_FOLDER_LENGTH - 1
    parts = ["d%02d-" % i for i in range(ITEM_DEPTH - 1)] + ["item-"]
    # Spread the characters still missing over the parts, separators included.
    missing = length - (sum(len(p) for p in parts) + ITEM_DEPTH - 1) - len(".txt")
    for i in range(ITEM_DEPTH):
        share = missing // (ITEM_DEPTH - i)
        parts[i] += "x" * share
        missing -= share
    parts[-1] += ".txt"
    path = "\\".join(parts)
    assert len(path) == length and max(len(p) for p in parts) < 255
    return path


class LongPathTest(harness.DisplayTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        payload = cls.path("payload")
        os.makedirs(payload)
        harness.build_windows_program(harness.PROBE_SOURCE,
                                      os.path.join(payload, "SetupVellicor.exe"))
        cls.item = deep_item_path()
        item = os.path.join(payload, *cls.item.split("\\"))
        os.makedirs(os.path.dirname(item))
        cls.item_bytes = bytes(range(256)) * 40
        with open(item, "wb") as f:
            f.write(cls.item_bytes)
        # The installer's folder: 300 characters in its Windows form.
        folder = cls.workspace.path
        needed = INSTALLER_FOLDER_LENGTH - len(harness.windows_path(folder))
        count = -(-needed // 100)
        for i in range(count):
            # Each level takes its separator and a name: about 100 characters together.
            size = needed // count + (1 if i < needed % count else 0)
            folder = os.path.join(folder, "d" + "f" * (size - 2))
        cls.folder = folder
        os.makedirs(folder)
        cls.installers = {
            "appended": harness.make_installer(os.path.join(folder, "SetupLong.exe"), payload),
            "dat": harness.make_installer(os.path.join(folder, "SetupLongDat.exe"), payload,
                                          dat=True),
        }

    def test_long_installer_path_and_deep_item(self):
        self.assertEqual(INSTALLER_FOLDER_LENGTH, len(harness.windows_path(self.folder)))
        for kind, installer in self.installers.items():
            with self.subTest(kind=kind):
                log_path = self.path("probe-%s.log" % kind)
                before = harness.prefix_temp_folders()
                result = harness.run(installer, ["-y"], display_name=self.display_name,
                                     env={"VELLICOR_PROBE_LOG": harness.windows_path(log_path),
                                          "VELLICOR_PROBE_QUIET": "1",
                                          "VELLICOR_PROBE_MS": "300",
                                          "VELLICOR_PROBE_CHECK": self.item},
                                     wait_for_exit=True, timeout=300)
                log = harness.ProbeLog(log_path)
                self.assertEqual(PROBE_EXIT, result.code, result.stderr[-3000:])
                self.assertEqual(1, len(log.starts), result.stderr[-3000:])
                folder = log.starts[0]["folder"]
                self.assertEqual(ITEM_FULL_LENGTH, len(folder) + 1 + len(self.item))
                self.assertEqual([(self.item, str(len(self.item_bytes)))], log.checks)
                self.assertEqual(["folder present"], log.ends)
                self.assertEqual(set(), harness.prefix_temp_folders() - before)


if __name__ == "__main__":
    unittest.main()
