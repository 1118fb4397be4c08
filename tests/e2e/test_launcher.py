"""The launcher's start under Wine: configuration block, question, "-y", messages and exit
codes."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402


class LauncherStartTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = harness.program_bytes()
        cls.workspace = harness.Workspace()

    @classmethod
    def tearDownClass(cls):
        cls.workspace.close()

    def installer(self, name, block):
        data = harness.with_config_block(self.program, block) if block is not None else self.program
        return self.workspace.write_program(name, data)

    def test_program_file_holds_no_marker_and_no_signature(self):
        # Its own bytes must never read as a block or as an appended archive.
        self.assertNotIn(harness.START_MARKER, self.program)
        self.assertNotIn(harness.END_MARKER, self.program)
        self.assertNotIn(bytes.fromhex("377ABCAF271C"), self.program)
        zone = self.program.find(harness.ZONE_TAG)
        self.assertGreaterEqual(zone, 0)
        self.assertLess(zone + len(harness.ZONE_TAG) + harness.ZONE_SIZE, 0x100000)

    def test_configuration_errors(self):
        # Unreadable and unparsable blocks: their message, exit 1, and silence under "-y".
        cases = [
            ("zero byte in the block", harness.START_MARKER + b"Title=\"x\"",
             "Can't load config info"),
            ("grammar error", harness.config_block(b"Title=unquoted"), "Config failed"),
            ("bad UTF-8", harness.config_block(b"Title=\"\xc3 \""), "Config failed"),
        ]
        with harness.display() as display:
            for name, block, message in cases:
                with self.subTest(name):
                    program = self.installer("config-error.exe", block)
                    shown = harness.run(program, display_name=display,
                                        on_start=lambda d: harness.press_key_in_window(
                                            d, "Vellicor Installer", "Return"))
                    self.assertEqual(1, shown.code)
                    self.assertEqual([message], shown.messages)
                    silent = harness.run(program, ["-y"])
                    self.assertEqual(1, silent.code)
                    self.assertEqual([], silent.messages)

    def test_begin_prompt_declined_exits_zero(self):
        # The question shows the block's text under its title; No ends the run with exit 0.
        program = self.installer("question.exe", harness.config_block(
            "Title=\"Vellicor Setup\"\nBeginPrompt=\"Install Vellicor \u00e9?\"".encode("utf-8")))
        with harness.display() as display:
            answered = harness.run(program, display_name=display,
                                   on_start=lambda d: harness.press_key_in_window(
                                       d, "^Vellicor Setup$", "n"))
        self.assertEqual(0, answered.code)
        self.assertEqual(["Install Vellicor \u00e9?"], answered.messages)

    def test_question_that_cannot_be_shown_is_a_failure(self):
        # Without a display the question box never appears: that is no "No" but a failure,
        # exit 1, and nothing goes on (no temporary folder).
        program = self.installer("question-hidden.exe", harness.config_block(
            b"Title=\"T\" BeginPrompt=\"Go?\""))
        # A session started from a display would still show the box; a new one has none.
        subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=harness.WINEPREFIX),
                       timeout=600)
        before = harness.prefix_temp_folders()
        result = harness.run(program)
        self.assertEqual(1, result.code, result.stderr[-2000:])
        self.assertEqual([], result.messages)
        self.assertEqual(set(), harness.prefix_temp_folders() - before)

    def test_assume_yes_skips_the_question(self):
        # With "-y" (any case, as a prefix) no question and no message box appear.
        program = self.installer("question-y.exe", harness.config_block(
            b"Title=\"T\" BeginPrompt=\"Go?\""))
        for args in (["-y"], ["-Y", "/quiet"], ["-yes"]):
            with self.subTest(args=args):
                result = harness.run(program, args)
                self.assertEqual([], result.messages)


if __name__ == "__main__":
    unittest.main()
