"""cmake/llvm-tool.cmake, as the toolchain files and the scripts use it: an
LLVM tool by its plain name where there is one, else by the newest versioned
name (by number, so 19 comes before 9), and with neither a failure that names
the tool."""
import os
import pathlib
import subprocess

import pytest
import pytest_timeout  # noqa: F401  (Debian's python3-pytest-timeout)

pytestmark = pytest.mark.timeout(120, method="thread")

REPO = pathlib.Path(__file__).resolve().parents[2]
TOOL = "velisto-llvm-stand-in"


def tools(folder, *names):
    folder.mkdir(exist_ok=True)
    for name in names:
        (folder / name).write_text("#!/bin/sh\n")
        (folder / name).chmod(0o755)
    return folder


def found(tmp_path, on_path=(), versioned=()):
    path = tools(tmp_path / "path", *on_path)
    bin_folder = tools(tmp_path / "bin", *versioned)
    return subprocess.run(["cmake", f"-DNAME={TOOL}", f"-DVELISTO_LLVM_BIN={bin_folder}", "-P",
                           str(REPO / "cmake" / "llvm-tool.cmake")], capture_output=True, text=True,
                          env={**os.environ, "PATH": f"{path}:{os.environ['PATH']}"})


@pytest.mark.parametrize("on_path, versioned, chosen", [
    ([TOOL], [f"{TOOL}-19"], f"path/{TOOL}"),
    ([], [f"{TOOL}-9", f"{TOOL}-19", f"{TOOL}-14"], f"bin/{TOOL}-19"),
    ([], [f"{TOOL}-14"], f"bin/{TOOL}-14"),
    # A name that only begins like a version is none.
    ([], [f"{TOOL}-14", f"{TOOL}-19.tmp", f"{TOOL}-100"], f"bin/{TOOL}-14"),
])
def test_the_plain_name_or_else_the_newest_version_is_found(tmp_path, on_path, versioned, chosen):
    done = found(tmp_path, on_path, versioned)
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"{tmp_path / chosen}\n"


def test_without_either_it_fails_naming_the_tool(tmp_path):
    done = found(tmp_path)
    assert done.returncode != 0
    # CMake wraps its message's lines.
    assert f"no {TOOL} found (neither {TOOL} nor {TOOL}-<version>)" in " ".join(done.stderr.split())
