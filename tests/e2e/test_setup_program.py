"""Starting the setup program under Wine: through the shell or as a command line, the verb, the
parameters, the placeholders, the messages, the wait for the program before the folder goes,
its exit code, and where the program is taken from.

The setup programs are copies of tests/e2e/ProbeSetup.cpp, built here: each writes its module
path, command line and current folder to a log, lives a while (with a window or without) and
then writes an "end" line, so that a launcher that did not wait for it is caught. What the
launcher handed the shell is read from Wine's trace of ShellExecuteExW (WINEDEBUG=+exec).
Every run gets TMP of its own, so that its "7zS" folder and the folder's removal can be seen.
"""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

MAKE_INSTALLER = harness.MAKE_INSTALLER
BUILDER = harness.BUILDER
PROBE_SOURCE = harness.PROBE_SOURCE
# The probe's own exit code, which the launcher passes on.
PROBE_EXIT = 7
FOLDER_NAME = re.compile(r"^7zS[0-9A-F]{8}$")
# The shell's own error box (Wine's text "File not found."), not one of the launcher's.
SHELL_ERROR_CAPTION = "^Error$"
LAUNCHER_TEXTS = ("Vellicor Installer could not be started", "Can not find setup.exe")

_TRACE_TEXT = r'(\(null\)|L"(?:[^"\\]|\\.)*")'
SHELL_CALL = re.compile(r"SHELL_execute mask=0x([0-9a-f]+) hwnd=(\S+) verb=" + _TRACE_TEXT +
                        " file=" + _TRACE_TEXT + " parm=" + _TRACE_TEXT + " dir=" + _TRACE_TEXT +
                        r" show=0x([0-9a-f]+)")

# The payloads; names differing only in case would share one file on Windows, so each table
# gets its own. Text files stand where the launcher must not find a program.
PROBES = {
    "shell": ["SetupVellicor.exe", "Setup.EXE", "tools.new/run.exe", ".exe"],
    "run": ["setup.exe"],
    "bare": [],
}
TEXTS = {
    "shell": ["setup.msi", "tools.new/setup"],
    "run": ["notaprogram.exe"],
    "bare": ["readme.txt"],
}


def trace_text(text):
    """None for "(null)", else the text of Wine's L"..." with its escapes undone."""
    if text == "(null)":
        return None
    return re.sub(r"\\(.)", r"\1", text[2:-1])


class Launch:
    """One run: the launcher's result, the shell call, and what each setup program logged."""

    def __init__(self, result, folder, log_path):
        self.result = result
        self.folder = folder
        calls = SHELL_CALL.findall(result.stderr)
        self.shell = None
        if calls:
            mask, owner, verb, file, parameters, directory, show = calls[0]
            self.shell = {"mask": int(mask, 16), "owner": owner, "verb": trace_text(verb),
                          "file": trace_text(file), "parameters": trace_text(parameters),
                          "directory": trace_text(directory), "show": int(show, 16)}
        log = harness.ProbeLog(log_path)
        self.starts = log.starts
        self.arguments = log.arguments
        self.ends = log.ends


class SetupProgramTest(harness.DisplayTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        probe = harness.build_windows_program(PROBE_SOURCE, cls.path("probe.exe"))
        cls.probe = probe
        cls.bases = {}
        cls.archives = {}
        for kind in PROBES:
            payload = cls.path("payload-" + kind)
            for name in PROBES[kind] + TEXTS[kind]:
                full = os.path.join(payload, name)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                if name in PROBES[kind]:
                    with open(probe, "rb") as f:
                        data = f.read()
                else:
                    data = b"not a program\r\n"
                with open(full, "wb") as f:
                    f.write(data)
            os.makedirs(payload, exist_ok=True)
            # The program with this payload's manifest; the archive goes behind it per config.
            cls.bases[kind] = cls.path("base-%s.exe" % kind)
            subprocess.run([MAKE_INSTALLER, "-o", cls.bases[kind], "--dat", "--payload", payload],
                           check=True, stdout=subprocess.DEVNULL,
                           env=dict(os.environ, VELLICOR_JOBS="2"))
            cls.archives[kind] = cls.path("payload-%s.7z" % kind)
            subprocess.run([BUILDER, "pack", "-o", cls.archives[kind], "--method", "copy",
                            payload], check=True, stdout=subprocess.DEVNULL)

    def installer(self, kind, config, folder=None, name=None):
        """An installer of the `kind` payload with `config` (None: no configuration block),
        named `name` (default: installerN.exe) in `folder` (default: the workspace)."""
        type(self).runs += 1
        folder = folder or self.workspace.path
        os.makedirs(folder, exist_ok=True)
        name = os.path.join(folder, name or "installer%d.exe" % self.runs)
        command = [BUILDER, "assemble", "-o", name, "--program", self.bases[kind], "--archive",
                   self.archives[kind]]
        if config is not None:
            config_path = self.path("config%d.txt" % self.runs)
            with open(config_path, "w", encoding="utf-8") as f:
                f.write(config)
            command += ["--config", config_path]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        return name

    def launch(self, kind, config, args=(), env=None, answer=None, installer=None, tmp=None,
               timeout=300):
        """Runs an installer of `kind` with `config` and `args` with a TMP of its own; checks that
        the temporary folder is gone afterwards. `answer`: the caption of a box to answer.
        `installer`: a ready installer instead; `tmp`: the TMP folder (made here)."""
        installer = installer or self.installer(kind, config)
        tmp = tmp or self.path("tmp%d" % self.runs)
        os.makedirs(tmp)
        log_path = self.path("probe%d.log" % self.runs)
        environment = {"WINEDEBUG": "+msgbox,+exec",
                       "VELLICOR_PROBE_LOG": harness.windows_path(log_path)}
        environment.update(env or {})
        on_start = None
        if answer:
            def on_start(display_name):
                harness.press_key_in_window(display_name, answer, "Return")
        result = harness.run_with_tmp(installer, tmp, args, display_name=self.display_name,
                                      on_start=on_start, env=environment, timeout=timeout)
        self.assertEqual([], os.listdir(tmp), "the temporary folder stayed")
        return Launch(result, harness.windows_path(tmp), log_path)

    def check_waited(self, launch, module, command=None, code=PROBE_EXIT, messages=()):
        """The setup program's exit code and no message but `messages`; the one setup program
        ran from the temporary folder, which existed until it ended, and the launcher ended
        after it."""
        self.assertEqual(code, launch.result.code, launch.result.stderr[-3000:])
        self.assertEqual(list(messages), launch.result.messages)
        self.assertEqual(1, len(launch.starts), launch.starts)
        started = launch.starts[0]
        folder, name = started["folder"].rsplit("\\", 1)
        self.assertEqual(launch.folder, folder)
        self.assertRegex(name, FOLDER_NAME)
        self.assertEqual(started["folder"] + "\\" + module, started["module"])
        if command is not None:
            self.assertEqual(command.replace("{folder}", started["folder"]), started["command"])
        self.assertEqual(["folder present"], launch.ends, "the launcher did not wait")

    def test_shell_opens_programs_elevated_with_joined_parameters(self):
        # ".exe" after the last '.' (any case, not at the start) gets "runas"; the parameters are
        # the configured ones, a space and the arguments left after "-y"; empty ones are null.
        # The shell gets the file by its full path in the temporary folder, never a bare name
        # it would look up beside the installer first; "-y" adds the no-UI flag (0x400).
        cases = [
            # config, arguments, file in the folder, verb, parameters, mask
            (None, [], "SetupVellicor.exe", "runas", None, 0x140),
            ('ExecuteFile="Setup.EXE"\nExecuteParameters="-x"', ["-y", "/quiet"], "Setup.EXE",
             "runas", "-x /quiet", 0x540),
            ('ExecuteFile="tools.new\\run.exe"', ["/quiet"], "tools.new\\run.exe", "runas",
             "/quiet", 0x140),
            ('ExecuteFile=".exe"\nExecuteParameters="-x"', [], ".exe", None, "-x", 0x140),
        ]
        for config, args, file, verb, parameters, mask in cases:
            with self.subTest(file=file, args=args):
                launch = self.launch("shell", config, args)
                self.assertEqual(1, len(launch.starts), launch.result.stderr[-3000:])
                full = launch.starts[0]["folder"] + "\\" + file
                self.assertEqual({"mask": mask, "owner": "0000000000000000", "verb": verb,
                                  "file": full, "parameters": parameters, "directory": None,
                                  "show": 1}, launch.shell)
                quoted = '"%s"' % full
                self.check_waited(launch, file,
                                  quoted + (" " + parameters if parameters else ""))

    def test_shell_uses_the_default_verb_for_other_files(self):
        # A package goes to its handler without "runas"; a name whose only '.' is in a folder
        # name is no program: the shell fails (Wine shows its own box, none under "-y"), the
        # launcher ends with exit 1 and adds no message.
        package = self.launch("shell", 'ExecuteFile="setup.msi"')
        self.assertEqual(None, package.shell["verb"])
        self.assertRegex(package.shell["file"], r"\\7zS[0-9A-F]{8}\\setup\.msi$")
        self.assertEqual([], package.starts)
        for args, answer in (([], SHELL_ERROR_CAPTION), (["-y"], None)):
            with self.subTest(args=args):
                launch = self.launch("shell", 'ExecuteFile="tools.new\\setup"', args,
                                     answer=answer)
                self.assertEqual(None, launch.shell["verb"])
                self.assertEqual(1, launch.result.code)
                self.assertFalse(set(LAUNCHER_TEXTS) & set(launch.result.messages))
                if args:
                    self.assertEqual([], launch.result.messages)
                self.assertEqual([], launch.starts)

    def test_missing_execute_file_ends_with_exit_one(self):
        # The shell cannot open a file the archive did not deliver: exit 1, no message of ours.
        # Without "-y" the shell's own box is shown; with it nothing waits for a person: the
        # run ends by itself with exit 1 and no box at all.
        launch = self.launch("shell", 'ExecuteFile="Missing.exe"', answer=SHELL_ERROR_CAPTION)
        self.assertEqual("runas", launch.shell["verb"])
        self.assertEqual(1, launch.result.code)
        self.assertFalse(set(LAUNCHER_TEXTS) & set(launch.result.messages))
        self.assertEqual(1, len(launch.result.messages), launch.result.messages)
        silent = self.launch("shell", 'ExecuteFile="Missing.exe"', ["-y"], timeout=120)
        self.assertEqual(0x540, silent.shell["mask"])
        self.assertEqual(1, silent.result.code)
        self.assertEqual([], silent.result.messages)

    def test_exit_code_of_the_setup_program(self):
        # The setup program's own exit code is the installer's, through the shell and as a
        # command line, a failure of setup (1603) and success (0) alike.
        for kind, config in (("shell", None), ("run", 'Title="Run"')):
            for code in (1603, 0):
                with self.subTest(kind=kind, code=code):
                    launch = self.launch(kind, config, env={"VELLICOR_PROBE_EXIT": str(code),
                                                            "VELLICOR_PROBE_QUIET": "1",
                                                            "VELLICOR_PROBE_MS": "200"})
                    self.assertEqual(1, len(launch.starts))
                    self.assertEqual(code, launch.result.code)

    def test_run_program_command_lines(self):
        # Without "ExecuteFile" the run program is started as a bare command line: the prefix
        # (".\" by default), "%%T\" as the folder and one backslash, other "%%T" as the bare
        # folder, then the arguments; setup.exe when no run program is named. The launcher waits
        # for a program that never shows a window too, and passes its exit code on.
        cases = [
            # config, arguments, extra environment, command line
            ('Title="Run"', [], {}, ".\\setup.exe"),
            ('Title="Run"', ["-y", "/quiet"], {}, ".\\setup.exe /quiet"),
            ('RunProgram="setup.exe"', ["/quiet", "/x"], {}, ".\\setup.exe /quiet /x"),
            ('RunProgram="%%T\\setup.exe /in %%T /at%%T\\x"\nDirectory=""', ["/quiet"], {},
             "{folder}\\setup.exe /in {folder} /at{folder}\\x /quiet"),
            ('RunProgram="setup.exe -a"\nDirectory=""', [],
             {"VELLICOR_PROBE_QUIET": "1", "VELLICOR_PROBE_MS": "2500"}, "setup.exe -a"),
            # An absolute program part gets no prefix, with the default one too.
            ('RunProgram="%%T\\setup.exe /x"', [], {}, "{folder}\\setup.exe /x"),
        ]
        for config, args, env, command in cases:
            with self.subTest(config=config, args=args):
                launch = self.launch("run", config, args, env=env)
                self.assertIsNone(launch.shell)
                self.check_waited(launch, "setup.exe", command)

    def test_run_program_failures(self):
        # No setup.exe: "Can not find setup.exe". A file that is no program: the system's text
        # with the run program in place of "%1", as it was after "%%T\" was replaced and before
        # the bare "%%T" and the arguments were. Exit 1 either way, and no message under "-y".
        cases = [
            # payload, config, what the message must show ({folder}: this run's TMP)
            ("bare", 'Title="T"', r"^Can not find setup\.exe$"),
            ("run", 'RunProgram="notaprogram.exe /q"', r"\bnotaprogram\.exe /q\b"),
            ("run", 'RunProgram="notaprogram.exe %%T\\x %%T"',
             r"\bnotaprogram\.exe {folder}\\7zS[0-9A-F]{8}\\x %%T\b"),
        ]
        for kind, config, pattern in cases:
            with self.subTest(config=config):
                shown = self.launch(kind, config, ["/quiet"], answer="^Vellicor Installer$")
                self.assertEqual(1, shown.result.code)
                self.assertEqual(1, len(shown.result.messages), shown.result.messages)
                message = shown.result.messages[0]
                self.assertRegex(message, pattern.replace("{folder}", re.escape(shown.folder)))
                self.assertNotIn("%1", message)
                self.assertNotIn("/quiet", message)
                self.assertEqual([], shown.starts)
                silent = self.launch(kind, config, ["-y"])
                self.assertEqual(1, silent.result.code)
                self.assertEqual([], silent.result.messages)


    def copy_probe(self, path):
        """Puts a copy of the probe at `path`: a program planted where the launcher must not
        take its setup program from."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(self.probe, "rb") as source, open(path, "wb") as target:
            target.write(source.read())

    def test_installer_named_like_the_setup_program_starts_the_payload(self):
        # An installer saved as "SetupVellicor.exe", the setup program's own name: the one in
        # the temporary folder starts, not the installer itself again (which would ask its
        # question a second time, nobody answering).
        folder = self.path("download%d" % (self.runs + 1))
        installer = self.installer("shell", 'Title="Probe"\nBeginPrompt="Install?"\n'
                                   'ExecuteFile="SetupVellicor.exe"', folder=folder,
                                   name="SetupVellicor.exe")
        launch = self.launch("shell", None, installer=installer, answer="^Probe$", timeout=120)
        self.check_waited(launch, "SetupVellicor.exe", messages=["Install?"])

    def test_programs_beside_the_installer_are_never_started(self):
        # A "setup.exe" planted beside the installer, or a "cmd.exe" there: the run program
        # comes from the temporary folder, and a system program from the system folders.
        folder = self.path("download%d" % (self.runs + 1))
        self.copy_probe(os.path.join(folder, "setup.exe"))
        self.copy_probe(os.path.join(folder, "cmd.exe"))
        installer = self.installer("run", 'RunProgram="setup.exe /x"\nDirectory=""',
                                   folder=folder)
        launch = self.launch("run", None, installer=installer)
        self.check_waited(launch, "setup.exe", "setup.exe /x")

        installer = self.installer("run", 'RunProgram="cmd /c exit 5"\nDirectory=""',
                                   folder=folder)
        launch = self.launch("run", None, installer=installer)
        self.assertEqual(5, launch.result.code)
        self.assertEqual([], launch.starts)

    def test_temp_path_with_spaces(self):
        # TMP with a space (a user named "Jo Smith"): a program part or an argument from "%%T" is
        # quoted, so a program planted at the shorter path Windows would try first
        # ("...\\tmp.exe" for "...\\tmp dir\\7zS...\\setup.exe") never starts and each
        # argument reaches the setup program whole, a trailing backslash included; with and
        # without "Directory".
        self.copy_probe(self.path("tmp.exe"))
        # "\\\\" in the configuration stands for one backslash before the closing quote.
        for config in ('RunProgram="%%T\\setup.exe /in %%T /at=%%T\\\\"\nDirectory=""',
                       'RunProgram="%%T\\setup.exe /in %%T /at=%%T\\\\"'):
            with self.subTest(config=config):
                installer = self.installer("run", config)
                launch = self.launch("run", None, installer=installer,
                                     tmp=self.path("tmp dir%d" % self.runs))
                self.check_waited(launch, "setup.exe",
                                  '"{folder}\\setup.exe" /in "{folder}" "/at={folder}\\\\"')
                folder = launch.starts[0]["folder"]
                self.assertEqual([["/in", folder, "/at=" + folder + "\\"]], launch.arguments)


    def registry(self, *args):
        """Runs Wine's reg with `args` in the tests' prefix, on the class's display (a Wine
        session started without one would keep later windows from it); fails the test when it
        fails."""
        result = harness.run("reg", list(args), display_name=self.display_name,
                             wait_for_exit=True)
        self.assertEqual(0, result.code, result.stderr[-2000:])

    def test_execute_file_forms(self):
        # A bare name the payload lacks comes from the system's folders (msiexec with the
        # configured parameters: the system's own runs, elevated, and its exit code is passed
        # on), else from App Paths, the user's entry before the machine's; an absolute path and
        # a URL go to the shell as written (a URL to its handler with the default verb).
        name = "vellicor-probe-%d.exe" % os.getpid()
        app_paths = "\\".join(["Software", "Microsoft", "Windows", "CurrentVersion", "App Paths",
                                name])
        registered = self.path("registered", "probe.exe")
        self.copy_probe(registered)
        elsewhere = self.path("elsewhere", "probe.exe")
        self.copy_probe(elsewhere)
        self.registry("add", "HKLM\\" + app_paths, "/ve", "/d", "C:\\nothing\\here.exe", "/f")
        self.registry("add", "HKCU\\" + app_paths, "/ve", "/d",
                      '"%s"' % harness.windows_path(registered), "/f")
        scheme = "vellicortest%d" % os.getpid()
        classes = "HKLM\\Software\\Classes\\" + scheme
        self.registry("add", classes, "/ve", "/d", "URL:Vellicor test", "/f")
        self.registry("add", classes, "/v", "URL Protocol", "/d", "", "/f")
        self.registry("add", classes + "\\shell\\open\\command", "/ve", "/d",
                      '"%s" "%%1"' % harness.windows_path(elsewhere), "/f")
        try:
            package = self.launch("shell", 'ExecuteFile="msiexec.exe"\n'
                                  'ExecuteParameters="/i setup.msi /qn"')
            self.assertEqual("runas", package.shell["verb"])
            self.assertRegex(package.shell["file"], r"(?i)^C:\\windows\\system32\\msiexec\.exe$")
            self.assertEqual("/i setup.msi /qn", package.shell["parameters"])
            self.assertNotIn(package.result.code, (0, 1), "msiexec's own code is passed on")
            self.assertEqual([], package.starts)

            cases = [
                # execute file, what the shell gets, the verb, the program that runs
                (name, harness.windows_path(registered), "runas", registered),
                (harness.windows_path(elsewhere), harness.windows_path(elsewhere), "runas",
                 elsewhere),
                (scheme + ":hello", scheme + ":hello", None, elsewhere),
            ]
            for execute_file, file, verb, program in cases:
                with self.subTest(execute_file=execute_file):
                    # A backslash before most letters would start an escape of the grammar.
                    launch = self.launch("shell", 'ExecuteFile="%s"' %
                                         execute_file.replace("\\", "\\\\"))
                    self.assertEqual((file, verb), (launch.shell["file"], launch.shell["verb"]))
                    self.assertEqual(PROBE_EXIT, launch.result.code, launch.result.stderr[-3000:])
                    self.assertEqual([harness.windows_path(program)],
                                     [start["module"] for start in launch.starts])
            self.assertEqual([scheme + ":hello"], launch.arguments[0])
        finally:
            self.registry("delete", "HKLM\\" + app_paths, "/f")
            self.registry("delete", "HKCU\\" + app_paths, "/f")
            self.registry("delete", classes, "/f")

if __name__ == "__main__":
    unittest.main()
