"""Installers made by scripts/make-installer from the pre-built program, run under Wine: signed,
built twice in other folders, branded, inspected, packed by bsdtar from "-C dir .", and with
file names of any Unicode text. The setup program is tests/e2e/SnapshotSetup.cpp, which copies
the temporary folder while it runs, so that every file is compared byte for byte."""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import Snapshot  # noqa: E402

MAKE_INSTALLER = harness.MAKE_INSTALLER
BUILDER = harness.BUILDER
SNAPSHOT_SOURCE = harness.SNAPSHOT_SOURCE
CONFIG = 'Title="Builder"\nProgress="no"\nExecuteFile="SetupVellicor.exe"\n'
ERROR_CAPTION = harness.ERROR_CAPTION

# One name of each kind a product ships: Cyrillic, Greek, CJK, emoji beyond the BMP (surrogate
# pairs in UTF-16), decomposed letters with combining marks, and their composed twins.
UNICODE_FILES = {
    "\u0414\u0430\u043d\u043d\u044b\u0435/\u041e\u0442\u0447\u0451\u0442.txt": b"Cyrillic\n",
    "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac/\u03b1\u03c1\u03c7\u03b5\u03af\u03bf.bin":
        bytes(range(256)) * 3,
    "\u65e5\u672c\u8a9e/\u8aac\u660e\u66f8.txt": "\u3053\u3093\u306b\u3061\u306f\n".encode(),
    "\u4e2d\u6587/\ud55c\uad6d\uc5b4.txt": b"CJK\n",
    "\U0001F600 \U0001F680/\U0001F4E6 package.dat": b"\xf0\x9f\x93\xa6" * 1000,
    "cafe\u0301/re\u0301sume\u0301.txt": b"decomposed\n",
    "caf\u00e9/r\u00e9sum\u00e9.txt": b"composed\n",
    "Ma\u0308dchen \u00e5\u030a.txt": b"marks\n",
}


def throwaway_certificate(folder):
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-days", "2",
                    "-nodes", "-subj", "/CN=Vellicor Test Signing", "-addext",
                    "extendedKeyUsage=codeSigning", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    return cert, key


class BuilderInstallerTest(harness.DisplayTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.setup_program = harness.build_windows_program(SNAPSHOT_SOURCE,
                                                          cls.path("SetupVellicor.exe"))
        cls.payload = cls.make_payload("payload", {
            "Read Me.txt": b"Read me first.\r\n",
            "data/empty.dat": b"",
            "data/nested/level.txt": b"deep\n" * 1000,
        })
        cls.config = cls.path("config.txt")
        with open(cls.config, "w", encoding="utf-8") as f:
            f.write(CONFIG)



    @classmethod
    def make_payload(cls, name, files):
        root = cls.path(name)
        for relative, data in files.items():
            full = os.path.join(root, relative)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
        shutil.copy(cls.setup_program, os.path.join(root, "SetupVellicor.exe"))
        return root

    def make_installer(self, output, *options, config=True):
        result = subprocess.run([MAKE_INSTALLER, "-o", output] +
                                (["--config", self.config] if config else []) + list(options),
                                capture_output=True, text=True)
        self.assertEqual(0, result.returncode, result.stderr)
        return output

    def run_installer(self, installer, box=False):
        """Runs the installer with a TMP of its own; returns the result and the Snapshot."""
        type(self).runs += 1
        tmp = self.path("tmp%d" % self.runs)
        snapshot = self.path("snapshot%d" % self.runs)
        os.makedirs(tmp)
        on_start = None
        if box:
            def on_start(display_name):
                harness.press_key_in_window(display_name, ERROR_CAPTION, "Return")
        result = harness.run_with_tmp(installer, tmp, display_name=self.display_name,
                                      on_start=on_start, timeout=300,
                                      env={"VELLICOR_SNAPSHOT": harness.windows_path(snapshot)})
        self.assertEqual([], os.listdir(tmp), "the temporary folder stayed")
        listing = os.path.join(snapshot, "listing.txt")
        return result, Snapshot(snapshot) if os.path.exists(listing) else None

    def assertInstalled(self, installer, payload):
        """Exit 0, no message, and every file of the payload byte for byte."""
        result, shot = self.run_installer(installer)
        self.assertEqual(0, result.code, result.stderr[-3000:])
        self.assertEqual([], result.messages)
        self.assertIsNotNone(shot, "the setup program did not run")
        expected = {}
        for folder, dirs, names in os.walk(payload):
            for name in names:
                full = os.path.join(folder, name)
                expected[os.path.relpath(full, payload).replace(os.sep, "/")] = full
        files = sorted(name for name, entry in shot.entries.items() if entry[0] == "F")
        self.assertEqual(sorted(expected), files)
        for name, full in expected.items():
            with open(full, "rb") as f:
                self.assertEqual(f.read(), shot.data(name), name)

    def test_signed_installer(self):
        # Signed after assembly with a throw-away certificate: osslsigncode verifies it against
        # that certificate, inspect sees the signature, and it still installs byte for byte.
        cert, key = throwaway_certificate(self.workspace.path)
        installer = self.make_installer(self.path("Signed.exe"), "--payload", self.payload,
                                        "--sign-cert", cert, "--sign-key", key)
        verified = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", installer],
                                  capture_output=True, text=True)
        self.assertEqual(0, verified.returncode, verified.stdout + verified.stderr)
        self.assertIn("Signature verification: ok", verified.stdout)
        report = subprocess.run([MAKE_INSTALLER, "inspect", installer], capture_output=True,
                                text=True)
        self.assertEqual(0, report.returncode, report.stdout)
        self.assertIn("signature: Authenticode", report.stdout)
        self.assertInstalled(installer, self.payload)

    def test_reproducible_in_other_folders(self):
        # Two builds in different folders from copies of the payload in different folders give
        # the same bytes, which inspect finds consistent and which install.
        copy = self.path("elsewhere", "copy of payload")
        shutil.copytree(self.payload, copy, copy_function=shutil.copy2)
        os.makedirs(self.path("one"))
        os.makedirs(self.path("two", "three"))
        first = self.make_installer(self.path("one", "Setup.exe"), "--payload", self.payload)
        second = self.make_installer(self.path("two", "three", "Setup.exe"), "--payload", copy)
        with open(first, "rb") as a, open(second, "rb") as b:
            self.assertEqual(a.read(), b.read())
        report = subprocess.run([MAKE_INSTALLER, "inspect", second], capture_output=True,
                                text=True)
        self.assertEqual(0, report.returncode, report.stdout)
        self.assertIn("every one of the archive's 4 files is listed with its size and digest",
                      report.stdout)
        self.assertInstalled(second, copy)

    def test_branded_installer(self):
        # The vendor's icon and version strings, set without a toolchain, leave a program that
        # runs and installs as before (the icon is larger than the program's own, so the
        # resources grow and the relocations behind them move).
        icon = self.path("vendor.ico")
        subprocess.run(["convert", "-size", "128x128", "xc:#c02020", "-define",
                        "icon:auto-resize=128,64,48,32,16", icon], check=True)
        installer = self.make_installer(self.path("Vendor.exe"), "--payload", self.payload,
                                        "--icon", icon, "--version-info",
                                        "ProductName=Vendor Product", "--version-info",
                                        "FileVersion=4.5.6.7")
        self.assertInstalled(installer, self.payload)

    def test_bsdtar_archive_of_a_folder(self):
        # bsdtar -C dir . stores "./a.txt"; the manifest lists the names as stored, so the
        # installer verifies and installs them.
        archive = self.path("dot.7z")
        subprocess.run(["bsdtar", "-cf", archive, "--format", "7zip", "-C", self.payload, "."],
                       check=True)
        installer = self.make_installer(self.path("Dot.exe"), "--archive", archive,
                                        "--manifest-from", self.payload)
        self.assertInstalled(installer, self.payload)

    def test_digests_after_archive(self):
        # Digests kept after the archive (where a payload's digests go when they would push the
        # archive beyond the program's search) are read from the installer's own file: it
        # verifies and installs; a changed digest there fails the run.
        installer = self.make_installer(self.path("After.exe"), "--payload", self.payload,
                                        "--digests-after-archive")
        report = subprocess.run([MAKE_INSTALLER, "inspect", installer], capture_output=True,
                                text=True)
        self.assertEqual(0, report.returncode, report.stdout)
        self.assertIn("(after the archive)", report.stdout)
        self.assertInstalled(installer, self.payload)
        with open(installer, "rb") as f:
            data = bytearray(f.read())
        data[-1] ^= 0x01
        tampered = self.path("Tampered.exe")
        with open(tampered, "wb") as f:
            f.write(data)
        result, shot = self.run_installer(tampered, box=True)
        self.assertEqual(1, result.code)
        self.assertIsNone(shot, "the setup program ran")

    def test_unicode_file_names(self):
        # Every kind of name installs and verifies; the same names with other contents fail
        # verification.
        payload = self.make_payload("unicode", UNICODE_FILES)
        installer = self.make_installer(self.path("Unicode.exe"), "--payload", payload)
        self.assertInstalled(installer, payload)
        changed = self.path("unicode-changed")
        shutil.copytree(payload, changed)
        name = "\U0001F600 \U0001F680/\U0001F4E6 package.dat"
        with open(os.path.join(changed, name), "wb") as f:
            f.write(b"not what the manifest lists\n")
        archive = self.path("unicode-changed.7z")
        subprocess.run([BUILDER, "pack", "-o", archive, changed], check=True,
                       stdout=subprocess.DEVNULL)
        base = self.make_installer(self.path("UnicodeBase.exe"), "--dat", "--payload", payload,
                                   config=False)
        bad = self.path("UnicodeBad.exe")
        subprocess.run([BUILDER, "assemble", "--program", base, "--archive", archive, "-o", bad,
                        "--config", self.config], check=True, stdout=subprocess.DEVNULL)
        result, shot = self.run_installer(bad, box=True)
        self.assertEqual(1, result.code)
        self.assertIsNone(shot, "the setup program ran")


if __name__ == "__main__":
    unittest.main()
