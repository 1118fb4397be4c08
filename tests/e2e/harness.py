"""Runs the real installer program under Wine for the end-to-end checks.

Message boxes are read from Wine's msgbox trace (WINEDEBUG=+msgbox); questions are answered with
xdotool on a private Xvfb display.
"""
import contextlib
import glob
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

SOURCE_DIR = os.environ.get("VELLICOR_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD_DIR = os.environ.get("VELLICOR_BUILD_DIR") or os.path.join(SOURCE_DIR, "build", "mingw")
PROGRAM = os.environ.get("VELLICOR_PROGRAM") or os.path.join(BUILD_DIR, "VellicorInstaller.exe")
WINE_RUN = os.path.join(SOURCE_DIR, "cmake", "wine-run")
WINEPREFIX = os.environ.get("VELLICOR_WINEPREFIX") or os.path.join(BUILD_DIR, "wineprefix")

COMPILER = "x86_64-w64-mingw32-g++-posix"

START_MARKER = b";!@Install@!UTF-8!"
END_MARKER = b";!@InstallEnd@!"
ZONE_TAG = b"VELLICOR-CONFIG-ZONE-32K-------\0"
ZONE_SIZE = 32768

WINE_LOADER_FAILURE = "failed to map the shared user data"

_MSGBOX = re.compile(r'MSGBOX_OnInit L"((?:[^"\\]|\\.)*)"')


def windows_path(path):
    """The Wine path of a Unix path (through drive Z:)."""
    return "Z:" + path.replace("/", "\\")


def unix_path(path):
    """The Unix path of a Wine path on drive C: (inside the prefix) or Z: (the root)."""
    drive, rest = path[:2].upper(), path[2:].replace("\\", "/")
    if drive == "Z:":
        return rest
    if drive == "C:":
        return os.path.join(WINEPREFIX, "drive_c") + rest
    raise ValueError("no Unix path for " + path)


def prefix_temp_folders():
    """The "7zS" folders in the temporary folders of the prefix's users (Wine puts them in
    users\\NAME\\Temp; Windows in AppData\\Local\\Temp)."""
    users = os.path.join(WINEPREFIX, "drive_c", "users", "*")
    return set(glob.glob(os.path.join(users, "Temp", "7zS*")) +
               glob.glob(os.path.join(users, "AppData", "Local", "Temp", "7zS*")))


def build_windows_program(source, output):
    """Compiles a one-file Windows GUI program (a setup program of the checks) into `output`."""
    subprocess.run([COMPILER, "-std=c++17", "-O2", "-Wall", "-Wextra", "-Werror", "-municode",
                    "-static", "-mwindows", "-s", "-o", output, source], check=True)
    return output


def program_bytes():
    with open(PROGRAM, "rb") as f:
        return f.read()


def with_config_block(data, block):
    """The program bytes with `block` (raw bytes, markers included) written into the zone."""
    offset = data.find(ZONE_TAG)
    assert offset >= 0 and data.find(ZONE_TAG, offset + 1) < 0, "config zone tag not found once"
    start = offset + len(ZONE_TAG)
    assert len(block) <= ZONE_SIZE
    return data[:start] + block + data[start + len(block):]


def config_block(text):
    return START_MARKER + text + END_MARKER


class Result:
    def __init__(self, code, messages, stderr):
        self.code = code
        self.messages = messages
        self.stderr = stderr


def _unescape(text):
    # Wine's debugstr_w writes non-ASCII units as a backslash and four hex digits.
    def one(m):
        if m.group(1):
            return chr(int(m.group(1), 16))
        return {"n": "\n", "t": "\t", "r": "\r"}.get(m.group(2), m.group(2))
    return re.sub(r"\\([0-9a-fA-F]{4})|\\(.)", one, text)


def end_wine_session():
    """Ends every process of the tests' Wine prefix and waits for its server to go.

    Wine's session (its desktop process above all) keeps the display it was started with: a
    program started while a session from an earlier display, or from a run without one, is
    still winding down joins that session, and its windows and message boxes never reach the
    new display."""
    if not os.path.isdir(WINEPREFIX) or not shutil.which("wineserver"):
        return
    environment = dict(os.environ, WINEPREFIX=WINEPREFIX)
    subprocess.run(["wineserver", "-k"], env=environment, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=environment, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)


@contextlib.contextmanager
def display():
    """A private X display for windows and message boxes, in a Wine session of its own."""
    if not shutil.which("Xvfb"):
        raise RuntimeError("Xvfb is missing: run scripts/setup")
    end_wine_session()
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp",
                               "-screen", "0", "1024x768x24"],
                              pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    try:
        yield ":" + number.decode().strip()
    finally:
        end_wine_session()
        server.terminate()
        server.wait(timeout=10)


class Workspace:
    """A temporary folder for installers made by one test, removed afterwards."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="vellicor-e2e-")

    def write_program(self, name, data):
        path = os.path.join(self.path, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


def run(program, args=(), display_name=None, on_start=None, timeout=120, env=None,
        wait_for_exit=False):
    """Runs `program` with `args` under Wine; returns its exit code and the message box texts.

    `on_start(display_name)` runs on a thread once the process has started (to answer questions).
    With `wait_for_exit` the output (standard output and error together) goes through a file and
    the run ends when the process does: Wine's own session processes (the desktop, services)
    keep the standard handles of the program that started them, so reading pipes to their end
    would wait for the whole session, which other Wine processes running at the same time keep
    alive.
    """
    environment = dict(os.environ)
    environment.update({"WINEDEBUG": "+msgbox", "VELLICOR_WINEPREFIX": WINEPREFIX})
    if display_name:
        environment["DISPLAY"] = display_name
    else:
        environment.pop("DISPLAY", None)
    if env:
        environment.update(env)
    if wait_for_exit:
        return _run_until_exit(program, args, environment, display_name, on_start, timeout)
    process = subprocess.Popen([WINE_RUN, program] + list(args), env=environment,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    helper = None
    if on_start:
        helper = threading.Thread(target=on_start, args=(display_name,), daemon=True)
        helper.start()
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        raise AssertionError("program did not end in time; stderr:\n" + err.decode(errors="replace"))
    finally:
        if helper:
            helper.join(timeout=30)
    return _result(process.returncode, err)


def _run_until_exit(program, args, environment, display_name, on_start, timeout):
    with tempfile.TemporaryFile() as output:
        process = subprocess.Popen([WINE_RUN, program] + list(args), env=environment,
                                   stdout=output, stderr=output)
        helper = None
        if on_start:
            helper = threading.Thread(target=on_start, args=(display_name,), daemon=True)
            helper.start()
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            output.seek(0)
            raise AssertionError("program did not end in time; stderr:\n" +
                                 output.read().decode(errors="replace"))
        finally:
            if helper:
                helper.join(timeout=30)
        output.seek(0)
        return _result(process.returncode, output.read())


def message_texts(text):
    """The texts of the message boxes that Wine's msgbox trace in `text` shows, in order."""
    return [_unescape(m) for m in _MSGBOX.findall(text)]


def _result(code, err):
    text = err.decode("utf-8", errors="replace")
    return Result(code, message_texts(text), text)


def xdotool(display_name, *args, timeout=60):
    environment = dict(os.environ, DISPLAY=display_name)
    return subprocess.run(["xdotool"] + list(args), env=environment, capture_output=True,
                          text=True, timeout=timeout)


def wait_for_window(display_name, name, timeout=60):
    """Window ids whose title matches `name` (a regular expression), once one appears."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = xdotool(display_name, "search", "--name", name)
        ids = found.stdout.split()
        if ids:
            return ids
        time.sleep(0.2)
    raise AssertionError("no window named %r appeared" % name)


def press_key_in_window(display_name, name, key):
    """Waits for a window titled `name` and sends `key` to it."""
    ids = wait_for_window(display_name, name)
    time.sleep(0.3)
    xdotool(display_name, "windowactivate", "--sync", ids[-1])
    xdotool(display_name, "key", "--window", ids[-1], key)


_EXIT_LINE = re.compile(r"^VELLICOR-EXIT=(-?\d+)\r?$", re.M)


def run_with_tmp(program, tmp, args=(), cwd=None, **options):
    """Runs `program` through cmd with TMP and TEMP set to `tmp` (a Unix path), until it ends,
    so that the "7zS" folder it makes can be watched there; `cwd` (a Unix path) is made its
    current folder first. `options` go to `run`. The result's code is the program's whole exit
    code as cmd saw it (a Unix exit status keeps 8 bits)."""
    command = "set TMP=%s\\&& set TEMP=%s\\&& %s" % (windows_path(tmp), windows_path(tmp),
                                                     windows_path(program))
    if cwd:
        command = "cd /d %s&& %s" % (windows_path(cwd), command)
    if args:
        command += " " + " ".join(args)
    command += "& echo VELLICOR-EXIT=!errorlevel!"
    for _ in range(2):
        result = run("cmd", ["/V:ON", "/c", command], wait_for_exit=True, **options)
        # Now and then Wine's loader cannot place a new process (and cmd then reports the
        # program as unknown); that run never reached the program, so it is made again.
        if WINE_LOADER_FAILURE not in result.stderr:
            break
    found = _EXIT_LINE.findall(result.stderr)
    if found:
        result.code = int(found[-1])
    return result


MAKE_INSTALLER = os.path.join(SOURCE_DIR, "scripts", "make-installer")
BUILDER = os.path.join(SOURCE_DIR, "build", "host", "vellicor-builder")
FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures")
PROBE_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ProbeSetup.cpp")
SNAPSHOT_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "SnapshotSetup.cpp")

# Texts and captions the program shows.
ERROR_CAPTION = "Extraction Failed$"
DATA_ERROR = "Failed to open, extract all files before executing."
QUESTION = "Are you sure you want to abort the installation?"
PROGRESS_CAPTION = r"^[0-9]+% Extracting$"


class Snapshot:
    """What a SnapshotSetup.cpp setup program saw: its folder, the entries and the copies of
    the files."""

    def __init__(self, path):
        self.path = path
        self.entries = {}
        with open(os.path.join(path, "listing.txt"), encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.folder = lines[0].split("\t", 1)[1]
        for line in lines[1:]:
            kind, attributes, ticks, name = line.split("\t", 3)
            self.entries[name.replace("\\", "/")] = (kind, int(attributes, 16), int(ticks, 16))

    def data(self, name):
        with open(os.path.join(self.path, "files", name), "rb") as f:
            return f.read()


class CaptionWatch:
    """Records every distinct caption of the progress window while it exists."""

    def __init__(self, display_name):
        self.display_name = display_name
        self.captions = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._poll, daemon=True)
        self._thread.start()

    def _poll(self):
        while not self._stop.is_set():
            found = xdotool(self.display_name, "search", "--name", "Extracting$")
            for window in found.stdout.split():
                name = xdotool(self.display_name, "getwindowname", window).stdout.strip()
                if name and (not self.captions or self.captions[-1] != name):
                    self.captions.append(name)
            time.sleep(0.03)

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=10)


def make_installer(output, payload, config=None, dat=False):
    """Packs `payload` (a Unix folder) into the installer `output`, with the configuration text
    `config` (None: no block) and the archive appended or, with `dat`, in OUT.dat."""
    command = [MAKE_INSTALLER, "-o", output, "--payload", payload]
    if config is not None:
        with open(output + ".config.txt", "w", encoding="utf-8") as f:
            f.write(config)
        command += ["--config", output + ".config.txt"]
    if dat:
        command.append("--dat")
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, VELLICOR_JOBS="2"))
    return output


class ProbeLog:
    """What the probe setup programs (tests/e2e/ProbeSetup.cpp) wrote to their log: one dict
    per "start" (module, command, folder), the arguments each read, the DACLs, checks and "end"
    lines."""

    def __init__(self, path):
        self.starts = []
        self.arguments = []
        self.dacls = []
        self.checks = []
        self.ends = []
        self.end_times = []
        if not os.path.exists(path):
            return
        with open(path, encoding="utf-8") as f:
            for line in f.read().splitlines():
                fields = line.split("\t")
                if fields[0] == "start":
                    self.starts.append({"module": fields[1], "command": fields[2],
                                        "folder": fields[3]})
                elif fields[0] == "args":
                    self.arguments.append(fields[1:])
                elif fields[0] == "dacl":
                    self.dacls.append(fields[1])
                elif fields[0] == "check":
                    self.checks.append((fields[1], fields[2]))
                elif fields[0] == "end":
                    self.ends.append(fields[1])
                    self.end_times.append(float(fields[2]))


def sddl_trustees(sddl):
    """The trustees of the allowing entries of an SDDL DACL ("SY", "WD", or a SID)."""
    return [entry.split(";")[-1] for entry in re.findall(r"\(A;([^)]*)\)", sddl)]


class DisplayTest(unittest.TestCase):
    """A test class whose installers run in a workspace of its own on an X display of its own.
    Subclasses that set up more call super().setUpClass() first and super().tearDownClass()
    last."""

    @classmethod
    def setUpClass(cls):
        cls.workspace = Workspace()
        cls._display = display()
        cls.display_name = cls._display.__enter__()
        cls.runs = 0

    @classmethod
    def tearDownClass(cls):
        cls._display.__exit__(None, None, None)
        cls.workspace.close()

    @classmethod
    def path(cls, *names):
        return os.path.join(cls.workspace.path, *names)
