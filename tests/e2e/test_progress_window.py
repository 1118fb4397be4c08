"""The progress window on a display: its caption, closing on completion, and the Cancel question.

The window runs inside extraction_tests.exe (the ProgressWindowOnScreenTest cases, which skip
unless VELLICOR_PROGRESS_WINDOW_E2E is 1) with a fake worker; this script drives it with xdotool
on a private Xvfb display and reads the question's text from Wine's msgbox trace.
"""
import os
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

PROGRAM = os.path.join(harness.BUILD_DIR, "tests", "extraction_tests.exe")
QUESTION = harness.QUESTION
PROGRESS_CAPTION = harness.PROGRESS_CAPTION
CaptionWatch = harness.CaptionWatch


def progress_window_exists(display_name):
    found = harness.xdotool(display_name, "search", "--name", PROGRESS_CAPTION)
    return bool(found.stdout.split())


class ProgressWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(PROGRAM):
            raise AssertionError(PROGRAM + " is missing: build the extraction_tests target")
        cls._display = harness.display()
        cls.display_name = cls._display.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls._display.__exit__(None, None, None)

    def run_case(self, case, driver=None, suite="ProgressWindowOnScreenTest"):
        """Runs one test case of extraction_tests.exe on the display while `driver` acts on it.

        Returns the question texts Wine traced; fails unless the case ran and passed.
        """
        environment = dict(os.environ, DISPLAY=self.display_name, WINEDEBUG="+msgbox",
                           VELLICOR_WINEPREFIX=harness.WINEPREFIX,
                           VELLICOR_PROGRESS_WINDOW_E2E="1")
        command = [harness.WINE_RUN, PROGRAM, "--gtest_filter=%s.%s" % (suite, case)]
        process = subprocess.Popen(command, env=environment, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        helper = None
        driver_errors = []
        if driver:
            def drive():
                try:
                    driver()
                except Exception as error:  # reported after the run
                    driver_errors.append(error)
            helper = threading.Thread(target=drive, daemon=True)
            helper.start()
        try:
            out, err = process.communicate(timeout=180)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            raise AssertionError("the window did not close: %s" % case)
        finally:
            if helper:
                helper.join(timeout=60)
        out = out.decode(errors="replace")
        if driver_errors:
            raise AssertionError("driving %s failed: %r\n%s" % (case, driver_errors[0], out))
        self.assertIn("[  PASSED  ] 1 test.", out, out)
        self.assertEqual(0, process.returncode, out)
        return [harness._unescape(m) for m in harness._MSGBOX.findall(err.decode(errors="replace"))]

    def answer_cancel_question(self, key, before_answer=None):
        """Presses Escape in the progress window, waits for "Abort Install" and answers `key`."""
        def drive():
            harness.press_key_in_window(self.display_name, PROGRESS_CAPTION, "Escape")
            harness.wait_for_window(self.display_name, "^Abort Install$")
            if before_answer:
                before_answer()
            harness.press_key_in_window(self.display_name, "^Abort Install$", key)
        return drive

    def test_caption_counts_up_to_100_and_window_closes(self):
        # The caption shows whole percentages in front of "Extracting", never going back, reaches
        # 100%, and the window closes by itself when the work ends.
        watch = CaptionWatch(self.display_name)
        try:
            self.run_case("CompletesAndCloses")
        finally:
            watch.stop()
        progress = [c for c in watch.captions if c != "Extracting"]
        self.assertTrue(progress, watch.captions)
        for caption in progress:
            self.assertRegex(caption, PROGRESS_CAPTION)
        percents = [int(c.split("%")[0]) for c in progress]
        self.assertEqual(sorted(percents), percents)
        self.assertEqual(100, percents[-1])
        self.assertGreater(len(set(percents)), 2, watch.captions)
        self.assertFalse(progress_window_exists(self.display_name))

    def test_cancel_answered_no_continues(self):
        # No keeps the work going from where it was held; the caption stays still meanwhile.
        held = {}

        def while_asked():
            first = harness.xdotool(self.display_name, "search", "--name", PROGRESS_CAPTION)
            ids = first.stdout.split()
            held["before"] = harness.xdotool(self.display_name, "getwindowname", ids[0]).stdout
            time.sleep(1.5)
            held["after"] = harness.xdotool(self.display_name, "getwindowname", ids[0]).stdout

        messages = self.run_case("CancelAnsweredNoContinues",
                                 self.answer_cancel_question("n", while_asked))
        self.assertEqual([QUESTION], messages)
        self.assertEqual(held["before"], held["after"])

    def test_cancel_answered_yes_stops(self):
        # Yes requests the stop; the worker's next check aborts and the window closes.
        messages = self.run_case("CancelAnsweredYesStops", self.answer_cancel_question("y"))
        self.assertEqual([QUESTION], messages)

    def test_work_ending_during_question_closes_after_answer(self):
        # The worker ends while the question is shown: the window waits for the answer, then
        # closes whichever it is.
        for key in ("n", "y"):
            with self.subTest(answer=key):
                still_open = {}

                def wait_for_worker():
                    time.sleep(3)
                    still_open["value"] = progress_window_exists(self.display_name)

                messages = self.run_case("FinishedDuringQuestion",
                                         self.answer_cancel_question(key, wait_for_worker))
                self.assertEqual([QUESTION], messages)
                self.assertTrue(still_open.get("value"))

    def test_work_shorter_than_a_tick_closes_window(self):
        # Work that ends before the first timer tick (even before the window is ready) still
        # ends the window, five times over.
        self.run_case("ShortWorkAlwaysEndsTheWindow", suite="ProgressWindowTest")


if __name__ == "__main__":
    unittest.main()
