"""The run's temporary folder under Wine: its name, its removal, and what stops either.

The launcher is started through cmd with TMP pointing at a folder of the test's own, so that the
"7zS" folders it makes can be watched there. A program without an archive stops at the
extraction error box, and while that box is up its temporary folder exists.
"""
import os
import re
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

FOLDER_NAME = re.compile(r"^7zS[0-9A-F]{8}$")
EXTRACTION_CAPTION = "Extraction Failed"


windows_path = harness.windows_path


class TempFolderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workspace = harness.Workspace()
        cls.program = cls.workspace.write_program("NoArchive.exe", harness.program_bytes())

    @classmethod
    def tearDownClass(cls):
        cls.workspace.close()

    def setUp(self):
        # Each test starts its own Wine session: a session's desktop stays bound to the display
        # (or the lack of one) of the program that created it, and an earlier test's session may
        # still be ending.
        environment = dict(os.environ, WINEPREFIX=harness.WINEPREFIX)
        subprocess.run(["wineserver", "-w"], env=environment, timeout=600)

    def make_tmp(self, name):
        path = os.path.join(self.workspace.path, name)
        os.makedirs(path)
        return path

    def run_with_tmp(self, tmp, args=(), display_name=None, on_start=None):
        """Runs the program with TMP (and TEMP) set to `tmp`, a Unix path, until it ends."""
        return harness.run_with_tmp(self.program, tmp, args, display_name=display_name,
                                    on_start=on_start)

    def temp_folders(self, tmp):
        return sorted(name for name in os.listdir(tmp) if name.startswith("7zS"))

    def boxes(self, display_name):
        found = harness.xdotool(display_name, "search", "--onlyvisible", "--name",
                                EXTRACTION_CAPTION)
        return found.stdout.split()

    def wait_for_boxes(self, display_name, count):
        deadline = time.time() + 90
        while time.time() < deadline:
            ids = self.boxes(display_name)
            if len(ids) >= count:
                return ids
            time.sleep(0.2)
        raise AssertionError("%d extraction error boxes did not appear" % count)

    def close_boxes(self, display_name):
        """Answers every extraction error box with Return until none is left."""
        for _ in range(20):
            ids = self.boxes(display_name)
            if not ids:
                return
            # A box that has only just appeared may not take keys yet.
            time.sleep(0.5)
            for window in ids:
                harness.xdotool(display_name, "key", "--window", window, "Return")
            time.sleep(1)
        raise AssertionError("the extraction error boxes did not close")

    def test_two_launchers_get_two_folders(self):
        # Started at the same moment, each has its own "7zS" folder of eleven characters while
        # it runs, and each removes its own at the end.
        tmp = self.make_tmp("together")
        results = [None, None]
        with harness.display() as display:
            def launch(index):
                results[index] = self.run_with_tmp(tmp, display_name=display)
            threads = [threading.Thread(target=launch, args=(i,)) for i in range(2)]
            for thread in threads:
                thread.start()
            self.wait_for_boxes(display, 2)
            folders = self.temp_folders(tmp)
            self.close_boxes(display)
            for thread in threads:
                thread.join(timeout=120)
        self.assertEqual(2, len(folders), folders)
        for name in folders:
            self.assertEqual(11, len(name))
            self.assertRegex(name, FOLDER_NAME)
        for result in results:
            self.assertEqual(1, result.code)
            self.assertEqual(1, len(result.messages))
        self.assertEqual([], os.listdir(tmp))

    def test_folder_removed_at_the_end(self):
        # With "-y" nothing is shown and nothing stays behind.
        tmp = self.make_tmp("quiet")
        with harness.display() as display:
            result = self.run_with_tmp(tmp, ["-y"], display_name=display)
        self.assertEqual(1, result.code)
        self.assertEqual([], result.messages)
        self.assertEqual([], os.listdir(tmp))

    def test_folder_cannot_be_created(self):
        # A temporary directory that does not exist: the message, exit 1; silent under "-y".
        missing = os.path.join(self.workspace.path, "missing")
        with harness.display() as display:
            shown = self.run_with_tmp(missing, display_name=display,
                                      on_start=lambda d: harness.press_key_in_window(
                                          d, "Vellicor Installer", "Return"))
            silent = self.run_with_tmp(missing, ["-y"], display_name=display)
        self.assertEqual(1, shown.code)
        self.assertEqual(["Can not create temp folder archive"], shown.messages)
        self.assertEqual(1, silent.code)
        self.assertEqual([], silent.messages)
        self.assertFalse(os.path.exists(missing))

    def test_open_file_keeps_the_folder(self):
        # A file another process holds open makes the removal fail: the folder stays and the
        # exit code is the same as without it.
        tmp = self.make_tmp("held")
        ready = os.path.join(self.workspace.path, "holder-ready")
        with harness.display() as display:
            # The holder starts first, on the same display, so that the Wine session's own
            # processes (the desktop among them, which keep the standard handles of the program
            # that started them) belong to it and not to the launcher. It reads the file's path
            # from its input, then keeps the file open for its redirection while "pause" waits
            # for the next line.
            environment = dict(os.environ, VELLICOR_WINEPREFIX=harness.WINEPREFIX,
                               WINEDEBUG="-all", DISPLAY=display)
            holder = subprocess.Popen(
                [harness.WINE_RUN, "cmd", "/V:ON", "/c",
                 "echo ready> %s& set /p TARGET=& pause > !TARGET!" % windows_path(ready)],
                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                env=environment)
            try:
                self.wait_for_file(ready)
                result = [None]

                def launch():
                    result[0] = self.run_with_tmp(tmp, display_name=display)
                thread = threading.Thread(target=launch)
                thread.start()
                self.wait_for_boxes(display, 1)
                folders = self.temp_folders(tmp)
                self.assertEqual(1, len(folders), folders)
                held = os.path.join(tmp, folders[0], "held.txt")
                holder.stdin.write((windows_path(held) + "\r\n").encode())
                holder.stdin.flush()
                self.wait_for_file(held)
                self.close_boxes(display)
                thread.join(timeout=120)
            finally:
                holder.communicate(b"\r\n", timeout=60)
        self.assertEqual(1, result[0].code)
        self.assertEqual(1, len(result[0].messages))
        self.assertEqual(folders, self.temp_folders(tmp))

    def wait_for_file(self, path):
        deadline = time.time() + 60
        while not os.path.exists(path) and time.time() < deadline:
            time.sleep(0.2)
        self.assertTrue(os.path.exists(path), path + " did not appear")

if __name__ == "__main__":
    unittest.main()
