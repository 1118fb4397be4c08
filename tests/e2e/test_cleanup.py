"""The run's temporary folder as the setup program sees it and as the clean-up leaves it: private
to the user, removed even when a file in it is held for a moment after the setup program ended,
given up within its bound when a file stays held, and never a way to delete what a link inside
it points to.

The setup program is the probe of tests/e2e/ProbeSetup.cpp, built here. Every run gets TMP of
its own, so that its "7zS" folder can be watched there.
"""
import os
import shutil
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

PROBE_EXIT = 7
# The launcher's clean-up gives up after 10 s of waits; a few more for the attempts themselves
# and for the Wine processes ending.
CLEANUP_BOUND = 10
CLEANUP_SLACK = 8


class CleanupTest(harness.DisplayTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        payload = cls.path("payload")
        os.makedirs(os.path.join(payload, "data", "sub"))
        harness.build_windows_program(harness.PROBE_SOURCE,
                                      os.path.join(payload, "SetupVellicor.exe"))
        with open(os.path.join(payload, "data", "a.txt"), "wb") as f:
            f.write(b"a" * 1000)
        with open(os.path.join(payload, "data", "sub", "b.bin"), "wb") as f:
            f.write(bytes(range(256)) * 8)
        cls.installer = harness.make_installer(cls.path("installer.exe"), payload)

    def launch(self, env=None, on_log_start=None, cwd=None):
        """Runs the installer with "-y" and a TMP of its own (and `cwd` as its current folder);
        returns the result, the TMP folder and the probe's log. `on_log_start(folder)` runs once
        the probe has logged its start, with the temporary folder's Unix path, while the probe
        still runs."""
        type(self).runs += 1
        tmp = self.path("tmp%d" % self.runs)
        os.makedirs(tmp)
        log_path = self.path("probe%d.log" % self.runs)
        environment = {"VELLICOR_PROBE_LOG": harness.windows_path(log_path),
                       "VELLICOR_PROBE_QUIET": "1", "VELLICOR_PROBE_MS": "300"}
        environment.update(env or {})
        watcher = None
        if on_log_start:
            def watch():
                deadline = time.time() + 120
                while time.time() < deadline:
                    log = harness.ProbeLog(log_path)
                    if log.starts:
                        on_log_start(harness.unix_path(log.starts[0]["folder"]))
                        return
                    time.sleep(0.1)
            watcher = threading.Thread(target=watch, daemon=True)
            watcher.start()
        result = harness.run_with_tmp(self.installer, tmp, ["-y"], cwd=cwd,
                                      display_name=self.display_name, env=environment,
                                      timeout=300)
        if watcher:
            watcher.join(timeout=30)
        return result, tmp, harness.ProbeLog(log_path)

    def test_folder_is_private_to_the_user(self):
        # Read back by the setup program with GetSecurityInfo, the folder's DACL lets nobody in
        # but the user, SYSTEM and Administrators: no entry for Everyone or the user groups.
        # (Wine keeps no DACL; it shows one derived from the Unix mode, which the private
        # descriptor makes 0750 where a plain folder gets others' access.)
        result, tmp, log = self.launch()
        self.assertEqual(PROBE_EXIT, result.code, result.stderr[-2000:])
        self.assertEqual(1, len(log.dacls), log.dacls)
        trustees = harness.sddl_trustees(log.dacls[0])
        self.assertIn("SY", trustees)
        for group in ("WD", "BU", "AU", "IU"):
            self.assertNotIn(group, trustees, log.dacls[0])
        self.assertEqual([], os.listdir(tmp))

    def test_briefly_held_file_is_removed(self):
        # A child of the setup program holds a file for 2 s after the setup program ended (no
        # sharing at all): the clean-up tries again and the folder goes.
        result, tmp, log = self.launch({"VELLICOR_PROBE_HOLD": "held.txt:2000"})
        self.assertEqual(PROBE_EXIT, result.code, result.stderr[-2000:])
        self.assertEqual(["folder present"], log.ends)
        self.assertEqual([], os.listdir(tmp))

    def test_current_folder_gone_by_the_end(self):
        # The folder the installer was started in disappears while the setup program runs, so
        # the launcher cannot make it current again: it leaves the temporary folder all the same
        # (the current folder is held open and could not be removed), and the folder goes.
        start = self.path("start-folder")
        os.makedirs(start)
        result, tmp, log = self.launch({"VELLICOR_PROBE_MS": "2000"},
                                       on_log_start=lambda folder: os.rmdir(start), cwd=start)
        self.assertEqual(PROBE_EXIT, result.code, result.stderr[-2000:])
        self.assertFalse(os.path.exists(start))
        self.assertEqual(["folder present"], log.ends)
        self.assertEqual([], os.listdir(tmp))

    def test_file_held_throughout_ends_within_the_bound(self):
        # A file held far longer than the clean-up tries: the launcher gives up after its
        # bounded retries and ends quietly with the setup program's exit code; the held file
        # (and its folder) stay, everything else is gone.
        hold = 25
        result, tmp, log = self.launch({"VELLICOR_PROBE_HOLD": "held.txt:%d" % (hold * 1000)})
        ended = time.time()
        try:
            self.assertEqual(PROBE_EXIT, result.code, result.stderr[-2000:])
            self.assertEqual(1, len(log.end_times))
            self.assertLess(ended - log.end_times[0], CLEANUP_BOUND + CLEANUP_SLACK)
            folders = os.listdir(tmp)
            self.assertEqual(1, len(folders))
            left = os.listdir(os.path.join(tmp, folders[0]))
            self.assertIn("held.txt", left)
            self.assertNotIn("data", left)
        finally:
            # The holder lets go by itself; the folder is removed once it has.
            time.sleep(max(0, log.end_times[0] + hold + 1 - time.time()) if log.end_times else 0)
            shutil.rmtree(tmp, ignore_errors=True)

    def test_links_in_the_folder_are_not_followed(self):
        # Links made in the folder while the setup program runs, to a folder with a file and
        # to an empty folder: the clean-up neither enters them nor deletes through them, so
        # both targets keep everything. Wine opens only what a link points to, so there the
        # links themselves (and with them the folder) stay; everything else is removed.
        target = self.path("target")
        empty = self.path("empty-target")
        os.makedirs(target)
        os.makedirs(empty)
        with open(os.path.join(target, "keep.txt"), "wb") as f:
            f.write(b"keep me")
        made = []

        def make_links(folder):
            for name, to in (("link", target), ("emptylink", empty)):
                os.symlink(to, os.path.join(folder, name))
                made.append(os.path.join(folder, name))

        result, tmp, log = self.launch({"VELLICOR_PROBE_MS": "3000"}, on_log_start=make_links)
        try:
            self.assertEqual(2, len(made), "the links were not made in time")
            self.assertEqual(PROBE_EXIT, result.code, result.stderr[-2000:])
            with open(os.path.join(target, "keep.txt"), "rb") as f:
                self.assertEqual(b"keep me", f.read())
            self.assertTrue(os.path.isdir(empty))
            for link in made:
                if os.path.lexists(link):
                    self.assertTrue(os.path.islink(link))
            folders = os.listdir(tmp)
            if folders:
                self.assertEqual(["emptylink", "link"],
                                 sorted(os.listdir(os.path.join(tmp, folders[0]))))
        finally:
            for link in made:
                if os.path.islink(link):
                    os.unlink(link)
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
