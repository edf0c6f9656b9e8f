"""The static checks' promises (scripts/check.sh), with the real script and
the real cppcheck, clang-tidy, map reader and workflow linters on a copy of
the sources: each kind of finding of each check fails it, named, and the
sources as they are pass it. Only the two builds are stand-ins: cmake
"builds" a preset by copying the checkout's build of it (its DLL, map file and
compile commands, which then name the copy's sources), and fails where a case
says, as a build fails.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest
import pytest_timeout  # noqa: F401  (Debian's python3-pytest-timeout)

pytestmark = pytest.mark.timeout(300, method="thread")

REPO = pathlib.Path(__file__).resolve().parents[2]
PRESETS = ("mingw", "mingw-clang", "clang-cl")

STAND_IN_CMAKE = """#!{python}
import json, os, re, shutil, sys
arguments = sys.argv[1:]
if "-P" in arguments or "--version" in arguments:
    os.execv({cmake!r}, [{cmake!r}] + arguments)
if arguments[0] != "--build":
    sys.exit(0)
preset = arguments[arguments.index("--preset") + 1]
if preset == os.environ.get("FAILING_BUILD"):
    sys.exit("plugin/settings.cpp:1:1: error: the " + preset + " build stands in for a failing one")
built, here = os.path.join({repo!r}, "build", preset), os.path.join("build", preset)
os.makedirs(here, exist_ok=True)
for name in ("Velisto.dll", "Velisto.map"):
    shutil.copy(os.path.join(built, name), here)
commands = os.path.join(built, "compile_commands.json")
if os.path.exists(commands):
    with open(commands, encoding="utf-8") as original:
        text = original.read()
    # The sources are the copy's; what the build generated stays where it was
    # (the tree the build was configured from, which its own folder names).
    root = json.loads(text)[0]["directory"].rsplit("/build/", 1)[0]
    text = re.sub(re.escape(root) + r"/(?!build/)", os.getcwd() + "/", text)
    with open(os.path.join(here, "compile_commands.json"), "w", encoding="utf-8") as copy:
        copy.write(text)
"""


@pytest.fixture
def sandbox(tmp_path):
    top = tmp_path / "sandbox"
    listed = subprocess.run(["git", "-C", str(REPO), "ls-files", "-z"], capture_output=True, check=True).stdout
    for name in filter(None, listed.decode().split("\0")):
        if (REPO / name).is_file():
            (top / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(REPO / name, top / name)
    (top / "scripts" / "setup.sh").write_text("#!/bin/sh\nexit 0\n")
    (top / "work").mkdir()
    os.symlink(REPO / "work" / "npm", top / "work" / "npm")
    (top / "build" / "mingw").mkdir(parents=True)
    for name in ("Velisto.dll", "Velisto.map"):
        shutil.copy(REPO / "build" / "mingw" / name, top / "build" / "mingw" / name)
    bin_folder = tmp_path / "bin"
    bin_folder.mkdir()
    cmake = bin_folder / "cmake"
    cmake.write_text(STAND_IN_CMAKE.format(python=sys.executable, cmake=shutil.which("cmake"), repo=str(REPO)))
    cmake.chmod(0o755)
    return top


def check(sandbox, **environment):
    env = {**os.environ, "PATH": f"{sandbox.parent / 'bin'}:{os.environ['PATH']}", **environment}
    done = subprocess.run([str(sandbox / "scripts" / "check.sh")], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, stdin=subprocess.DEVNULL, timeout=240)
    return done.returncode, done.stdout


def append(path, text):
    with open(path, "a", encoding="utf-8") as source:
        source.write(text)


def misplace_an_export(sandbox):
    map_file = sandbox / "build" / "mingw" / "Velisto.map"
    text = map_file.read_text(encoding="utf-8", errors="surrogateescape")
    text, count = re.subn(r"(?m)^(\s*0x)[0-9a-f]+(\s+_?BKC_OnStart(@0)?)$", r"\1ffffffff\2", text)
    assert count >= 1
    map_file.write_text(text, encoding="utf-8", errors="surrogateescape")


# (case, what breaks the sources, the stand-in build that fails, what the
# output must say, and the line of the check after it, which it never reaches)
FINDINGS = [
    ("a build of a checked preset fails", None, "clang-cl", "the clang-cl build failed", "clang-cl: Velisto.dll built"),
    ("a map file misplaces an export", misplace_an_export, "", "does not resolve 1 of the 16 exports",
     "cppcheck: no findings"),
    ("cppcheck finds a self-assignment",
     lambda top: append(top / "plugin" / "settings.cpp", "\nvoid CheckedSelf(int& value)\n{\n    value = value;\n}\n"),
     "", "selfAssignment", "cppcheck: no findings"),
    ("clang-tidy finds an unused parameter",
     lambda top: append(top / "plugin" / "settings.cpp", "\nint CheckedTidy(int unused)\n{\n    return 0;\n}\n"),
     "", "check.sh: clang-tidy has findings", "clang-tidy (version"),
    ("a workflow breaks the workflow schema",
     lambda top: append(top / ".github" / "workflows" / "ci.yml", "\nnot-a-workflow-key: 1\n"),
     "", "check.sh: .github/workflows/ci.yml does not follow the workflow schema", ".github/workflows/ci.yml: follows"),
    ("actionlint finds a context that does not exist",
     lambda top: append(top / ".github" / "workflows" / "windows.yml",
                        "  linted:\n    runs-on: ubuntu-latest\n    steps:\n      - run: echo \"${{ github.nonsense }}\"\n"),
     "", "check.sh: actionlint has findings in .github/workflows/windows.yml", ".github/workflows/windows.yml: follows"),
]


def test_the_sources_as_they_are_pass_every_static_check(sandbox):
    status, said = check(sandbox)
    assert status == 0, said
    assert said.splitlines()[-1] == ("3 DLLs' maps resolve their exports; cppcheck and clang-tidy find nothing; "
                                     "3 workflows lint clean")


@pytest.mark.parametrize("name, breaks, failing_build, says, not_reached", FINDINGS,
                         ids=[case[0] for case in FINDINGS])
def test_each_kind_of_finding_fails_the_static_checks_named(sandbox, name, breaks, failing_build, says, not_reached):
    if breaks:
        breaks(sandbox)
    status, said = check(sandbox, FAILING_BUILD=failing_build)
    assert status != 0, said
    assert says in said, said
    # It stops there: another check that fails later is no proof of this one.
    assert not_reached not in said, said
