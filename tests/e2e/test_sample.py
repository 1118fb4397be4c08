"""The sample installer the way users start it: `wine VellicorSample.exe` (a double click), with
"-y", and with arguments of their own.

The installer is made from sample/ by scripts/make-installer, as the main job makes it. Its setup
program (sample/setup) writes its command line and current folder to VELLICOR_SETUP_LOG and
closes itself after the configured /exit-after=3000. The question of the configuration block is
answered with Yes on a private display; the temporary folder is the prefix's own, as for a user.
"""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

BUILD_PAYLOAD = os.path.join(harness.SOURCE_DIR, "sample", "build-payload")
MAKE_INSTALLER = harness.MAKE_INSTALLER
CONFIG = os.path.join(harness.SOURCE_DIR, "sample", "config.txt")
TITLE = "^Vellicor Sample Installer$"
QUESTION = "Install the Vellicor sample?"
# The shell is handed the setup program by its full path in the temporary folder ({folder}).
SETUP_COMMAND = '"{folder}\\SetupVellicor.exe" /exit-after=3000'


class SampleInstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workspace = harness.Workspace()
        payload = subprocess.run([BUILD_PAYLOAD], check=True, capture_output=True,
                                 text=True).stdout.strip().splitlines()[-1]
        cls.installer = os.path.join(cls.workspace.path, "VellicorSample.exe")
        subprocess.run([MAKE_INSTALLER, "-o", cls.installer, "--config", CONFIG, "--payload",
                        payload], check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, VELLICOR_JOBS="2"))

    @classmethod
    def tearDownClass(cls):
        cls.workspace.close()

    def test_started_as_users_start_it(self):
        # The question unless "-y"; then the setup program runs in a fresh "7zS" folder of the
        # user's temporary folder with the configured parameters and the user's arguments (not
        # "-y"); the launcher waits for it, removes the folder and ends with the setup program's
        # exit code, 0.
        cases = [
            # arguments, question shown, what the setup program gets after the configured ones
            ([], True, ""),
            (["-y"], False, ""),
            (["-y", "/quiet", "/log=setup.txt"], False, " /quiet /log=setup.txt"),
            (["/extra", "-y"], True, " /extra -y"),
        ]
        with harness.display() as display:
            for index, (args, asked, passed) in enumerate(cases):
                with self.subTest(args=args):
                    log = os.path.join(self.workspace.path, "setup-%d.log" % index)
                    before = harness.prefix_temp_folders()
                    answer = None
                    if asked:
                        def answer(display_name):
                            harness.press_key_in_window(display_name, TITLE, "y")
                    result = harness.run(self.installer, args, display_name=display,
                                         on_start=answer, timeout=300,
                                         env={"VELLICOR_SETUP_LOG": harness.windows_path(log)})
                    self.assertEqual(0, result.code, result.stderr[-3000:])
                    self.assertEqual([QUESTION] if asked else [], result.messages)
                    with open(log, encoding="utf-8") as f:
                        record = f.read().splitlines()
                    self.assertEqual(2, len(record), record)
                    folder = record[1][len("current directory: "):]
                    self.assertEqual("command line: " + SETUP_COMMAND.format(folder=folder) +
                                     passed, record[0])
                    self.assertRegex(folder, r"^C:\\users\\[^\\]+\\Temp\\7zS[0-9A-F]{8}$")
                    self.assertFalse(os.path.exists(harness.unix_path(folder)), folder)
                    self.assertEqual(set(), harness.prefix_temp_folders() - before)


if __name__ == "__main__":
    unittest.main()
