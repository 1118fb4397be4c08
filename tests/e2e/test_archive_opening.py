"""Installer programs made by scripts/make-installer open their own file under Wine.

The opening is driven through archive_tests.exe (its test
OpenArchiveFileInstallerTest.MadeByMakeInstaller), which opens the installer named in
VELLICOR_INSTALLER exactly as the program opens its own file and checks which file held the
archive and how many items it has.
"""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

MAKE_INSTALLER = harness.MAKE_INSTALLER
ARCHIVE_TESTS = os.path.join(harness.BUILD_DIR, "tests", "archive_tests.exe")
BSDTAR_ARCHIVE = os.path.join(harness.SOURCE_DIR, "tests", "fixtures", "bsdtar",
                              "payload-lzma2.7z")
SAMPLE_PAYLOAD = os.path.join(harness.SOURCE_DIR, "sample", "payload")


windows_path = harness.windows_path


class ArchiveOpeningTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workspace = harness.Workspace()

    @classmethod
    def tearDownClass(cls):
        cls.workspace.close()

    def make_installer(self, name, *options):
        output = os.path.join(self.workspace.path, name)
        environment = dict(os.environ, VELLICOR_JOBS="2")
        subprocess.run([MAKE_INSTALLER, "-o", output] + list(options), check=True,
                       env=environment, stdout=subprocess.DEVNULL)
        return output

    def item_count(self, archive):
        """Items of an archive as bsdtar, an independent reader, lists them."""
        listing = subprocess.run(["bsdtar", "-tf", archive], check=True, capture_output=True,
                                 text=True)
        return len(listing.stdout.splitlines())

    def open_installer(self, installer, opened, items):
        result = harness.run(
            ARCHIVE_TESTS,
            ["--gtest_filter=OpenArchiveFileInstallerTest.MadeByMakeInstaller"],
            env={"VELLICOR_INSTALLER": windows_path(installer),
                 "VELLICOR_OPENED": windows_path(opened),
                 "VELLICOR_ITEMS": str(items)},
            wait_for_exit=True, timeout=300)
        self.assertEqual(0, result.code, result.stderr)
        self.assertIn("[  PASSED  ] 1 test", result.stderr)

    def test_sample_payload_appended(self):
        # The sample payload packed and appended: the program's own file holds the archive.
        dat_installer = self.make_installer("Listed.exe", "--dat", "--payload", SAMPLE_PAYLOAD)
        items = self.item_count(dat_installer[:-4] + ".dat")
        installer = self.make_installer("Sample.exe", "--payload", SAMPLE_PAYLOAD)
        self.open_installer(installer, installer, items)

    def test_sample_payload_beside(self):
        # With --dat the program holds no archive and opens its ".dat" sibling.
        installer = self.make_installer("Beside.exe", "--dat", "--payload", SAMPLE_PAYLOAD)
        dat = installer[:-4] + ".dat"
        self.open_installer(installer, dat, self.item_count(dat))

    def test_independent_archive_appended(self):
        # An archive written by bsdtar, appended byte for byte; the folder it was made from is
        # its contents as bsdtar extracts them.
        manifest_folder = os.path.join(self.workspace.path, "extracted")
        os.makedirs(manifest_folder, exist_ok=True)
        subprocess.run(["bsdtar", "-xf", BSDTAR_ARCHIVE, "-C", manifest_folder], check=True)
        installer = self.make_installer("Independent.exe", "--archive", BSDTAR_ARCHIVE,
                                        "--manifest-from", manifest_folder)
        self.assertEqual(9, self.item_count(BSDTAR_ARCHIVE))
        self.open_installer(installer, installer, 9)


if __name__ == "__main__":
    if not shutil.which("bsdtar"):
        raise SystemExit("bsdtar is missing: run scripts/setup")
    unittest.main()
