"""The installer reads only the image that was started: its configuration from memory, its
archive and any digests after it through its own file, opened at start before anything is
shown, checked against the image and held with read sharing only; a ".dat" sibling likewise.

Each replacement row makes two installers of the same program that differ (another payload,
another RunProgram) in one layout (digests in the section, digests after the archive, archive
in the ".dat"), starts the first and puts the second in its place:
- during the question: a Linux rename, which Wine's sharing rules cannot see, stands for an
  attacker with another road than Windows' own (the test below shows that Windows' road is
  closed);
- right after start: tests/e2e/StartSuspended.cpp starts the installer suspended (its image
  mapped, none of its code run), the file is replaced, then the installer runs.
Every row must end with exit 1 and a message naming the file, neither installer's setup program
run, and no "7zS" folder left.
"""
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

HELPER_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "StartSuspended.cpp")
LAYOUTS = {
    "digests in the section": [],
    "digests after the archive": ["--digests-after-archive"],
    "archive in the .dat": ["--dat"],
}
ORIGINAL = ('Title="Own file"\nBeginPrompt="Install the original?"\n'
            'RunProgram="probe.exe /original"\n')
REPLACEMENT = 'Title="Replacement"\nRunProgram="probe.exe /replacement"\n'
ERROR_BOX = "^Vellicor Installer$"
QUESTION_BOX = "^Own file$"
ERROR_SHARING_VIOLATION = 32


def wait_for_file(path, timeout=120):
    deadline = time.time() + timeout
    while not os.path.exists(path):
        if time.time() > deadline:
            raise AssertionError("%s did not appear" % path)
        time.sleep(0.05)


class ProgramFileTest(harness.DisplayTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.helper = harness.build_windows_program(HELPER_SOURCE, cls.path("start.exe"))
        probe = harness.build_windows_program(harness.PROBE_SOURCE, cls.path("probe.exe"))
        cls.built = {}
        for kind, config in (("original", ORIGINAL), ("replacement", REPLACEMENT)):
            payload = cls.path("payload-" + kind)
            os.makedirs(payload)
            shutil.copy(probe, os.path.join(payload, "probe.exe"))
            with open(os.path.join(payload, "which.txt"), "w") as f:
                f.write(kind)
            with open(cls.path(kind + ".txt"), "w") as f:
                f.write(config)
            for layout, options in LAYOUTS.items():
                folder = cls.path("built", kind, layout.replace(" ", "-"))
                os.makedirs(folder)
                subprocess.run([harness.MAKE_INSTALLER, "-o", os.path.join(folder, "Setup.exe"),
                                "--config", cls.path(kind + ".txt"), "--payload", payload] +
                               options, check=True, stdout=subprocess.DEVNULL,
                               env=dict(os.environ, VELLICOR_JOBS="2"))
                cls.built[kind, layout] = folder

    def place(self, kind, layout, folder):
        """Copies the `kind` installer of `layout` (with its ".dat") into `folder`."""
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(self.built[kind, layout]):
            shutil.copy(os.path.join(self.built[kind, layout], name), folder)
        return os.path.join(folder, "Setup.exe")

    def replace(self, layout, folder):
        """Puts the replacement where the original stands, the Linux way: the original files are
        renamed (the running installer keeps its handles on them) and new ones written."""
        for name in os.listdir(folder):
            os.rename(os.path.join(folder, name), os.path.join(folder, name + ".old"))
        self.place("replacement", layout, folder)

    def run_row(self, layout, when, args=()):
        """Starts the original of `layout`, replaces it `when` ("question" or "start") and returns
        the result, the probe log and the TMP folder."""
        type(self).runs += 1
        folder = self.path("run%d" % self.runs)
        installer = self.place("original", layout, folder)
        tmp = self.path("tmp%d" % self.runs)
        os.makedirs(tmp)
        log = self.path("probe%d.log" % self.runs)
        env = {"VELLICOR_PROBE_LOG": harness.windows_path(log), "VELLICOR_PROBE_QUIET": "1",
               "VELLICOR_PROBE_MS": "100"}
        answer_error = "-y" not in args

        if when == "question":
            def on_start(display_name):
                harness.wait_for_window(display_name, QUESTION_BOX)
                self.replace(layout, folder)
                harness.press_key_in_window(display_name, QUESTION_BOX, "Return")
                if answer_error:
                    harness.press_key_in_window(display_name, ERROR_BOX, "Return")
            result = harness.run_with_tmp(installer, tmp, args, display_name=self.display_name,
                                          on_start=on_start, env=env)
        else:
            ready, go = os.path.join(folder, "ready"), os.path.join(folder, "go")

            def on_start(display_name):
                wait_for_file(ready)
                self.replace(layout, folder)
                open(go, "w").close()
                if answer_error:
                    harness.press_key_in_window(display_name, ERROR_BOX, "Return")
            helper_args = ["start", harness.windows_path(ready), harness.windows_path(go),
                           harness.windows_path(installer)] + list(args)
            result = harness.run_with_tmp(self.helper, tmp, helper_args,
                                          display_name=self.display_name, on_start=on_start,
                                          env=env)
        return result, harness.ProbeLog(log), tmp, installer

    def test_replaced_installers_never_run(self):
        # Every layout, replaced during the question or right after start: exit 1 with the
        # reason named, nothing of either installer run, nothing left.
        for layout in LAYOUTS:
            for when in ("question", "start"):
                with self.subTest(layout=layout, when=when):
                    result, log, tmp, installer = self.run_row(layout, when)
                    self.assertEqual(1, result.code, result.stderr[-3000:])
                    self.assertEqual([], log.starts)
                    self.assertEqual([], os.listdir(tmp))
                    name = "'%s'" % harness.windows_path(installer)
                    if when == "question":
                        self.assertEqual(["Install the original?",
                                          "The installer file %s was replaced, moved or deleted "
                                          "while the installer ran." % name], result.messages)
                    else:
                        # The first difference: the check sum in the headers, then the
                        # configuration in the code.
                        self.assertEqual(1, len(result.messages), result.messages)
                        self.assertRegex(result.messages[0], "^The installer file %s is not the "
                                         "program that was started: its (headers|section "
                                         r"\.text) differs? at byte \d+\.$" % re.escape(name))

    def test_replaced_silently_under_y(self):
        # "-y" shows nothing and still ends with exit 1.
        result, log, tmp, _ = self.run_row("digests after the archive", "start", ["-y"])
        self.assertEqual(1, result.code)
        self.assertEqual([], result.messages)
        self.assertEqual([], log.starts)
        self.assertEqual([], os.listdir(tmp))

    def test_only_the_dat_replaced_right_after_start(self):
        # The program file is the one started, its ".dat" another installer's: the other
        # archive fails the started program's digests. Exit 1, nothing run, nothing left.
        type(self).runs += 1
        folder = self.path("run%d" % self.runs)
        installer = self.place("original", "archive in the .dat", folder)
        tmp = self.path("tmp%d" % self.runs)
        os.makedirs(tmp)
        log = self.path("probe%d.log" % self.runs)
        ready, go = os.path.join(folder, "ready"), os.path.join(folder, "go")

        def on_start(display_name):
            wait_for_file(ready)
            dat = os.path.join(folder, "Setup.dat")
            os.rename(dat, dat + ".old")
            shutil.copy(os.path.join(self.built["replacement", "archive in the .dat"],
                                     "Setup.dat"), dat)
            open(go, "w").close()
        result = harness.run_with_tmp(
            self.helper, tmp, ["start", harness.windows_path(ready), harness.windows_path(go),
                               harness.windows_path(installer), "-y"],
            display_name=self.display_name, on_start=on_start,
            env={"VELLICOR_PROBE_LOG": harness.windows_path(log)})
        self.assertEqual(1, result.code, result.stderr[-3000:])
        self.assertEqual([], harness.ProbeLog(log).starts)
        self.assertEqual([], os.listdir(tmp))

    def test_windows_refuses_to_change_the_held_files(self):
        # While the question is up, a program going through Windows can neither rename, write
        # nor delete the installer or its ".dat"; answered No, the run ends with exit 0 and both
        # files are where they were.
        type(self).runs += 1
        folder = self.path("run%d" % self.runs)
        installer = self.place("original", "archive in the .dat", folder)
        reports = {}

        def on_start(display_name):
            harness.wait_for_window(display_name, QUESTION_BOX)
            for name in ("Setup.exe", "Setup.dat"):
                report = os.path.join(folder, name + ".report")
                harness.run(self.helper, ["try", harness.windows_path(os.path.join(folder, name)),
                                          harness.windows_path(report)],
                            display_name=display_name, wait_for_exit=True)
                with open(report) as f:
                    reports[name] = f.read().strip()
            harness.press_key_in_window(display_name, QUESTION_BOX, "n")
        tmp = self.path("tmp%d" % self.runs)
        os.makedirs(tmp)
        result = harness.run_with_tmp(installer, tmp, [], display_name=self.display_name,
                                      on_start=on_start)
        self.assertEqual(0, result.code, result.stderr[-3000:])
        refused = "rename={0} write={0} delete={0}".format(ERROR_SHARING_VIOLATION)
        self.assertEqual({"Setup.exe": refused, "Setup.dat": refused}, reports)
        self.assertEqual(sorted(["Setup.exe", "Setup.dat", "Setup.exe.report",
                                 "Setup.dat.report"]), sorted(os.listdir(folder)))


if __name__ == "__main__":
    unittest.main()
