"""Where the tests find the repository, the host tools and the installer build."""
import os
import pathlib
import shutil
import subprocess

SOURCE_DIR = pathlib.Path(
    os.environ.get("VELLICOR_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
BUILD_DIR = pathlib.Path(os.environ.get("VELLICOR_BUILD_DIR", SOURCE_DIR / "build" / "mingw"))
HOST_BUILD_DIR = pathlib.Path(
    os.environ.get("VELLICOR_HOST_BUILD_DIR", BUILD_DIR.parent / "host"))
BUILDER = HOST_BUILD_DIR / "vellicor-builder"
MAKE_INSTALLER = SOURCE_DIR / "scripts" / "make-installer"
PROGRAM = BUILD_DIR / "VellicorInstaller.exe"

# bsdtar needs a UTF-8 locale to write non-ASCII names as they are.
UTF8_ENV = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")


def run(args, check=True, **kwargs):
    """Runs a command, capturing text output; raises with both streams shown when check fails."""
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True,
                            env=kwargs.pop("env", UTF8_ENV), **kwargs)
    if check and result.returncode != 0:
        raise AssertionError(f"{args} exited {result.returncode}\n"
                             f"stdout: {result.stdout}\nstderr: {result.stderr}")
    return result


def have_bsdtar():
    return shutil.which("bsdtar") is not None
