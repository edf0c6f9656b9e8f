"""The copies of the tree: what is copied, when a build folder is configured
or made fresh, a fault applied and the file given back, the form that keeps
a name referenced, and what a build that fails says; with a stand-in for
CMake that builds a DLL from the faulted source's text."""
import os
import shutil
import subprocess
import sys

import pytest

from conftest import project_for
from faultcheck import trees
from faultcheck.faults import Fault

REAL_RUN = subprocess.run

PRESETS = '{"version": 3, "configurePresets": [' \
          '{"name": "mingw", "displayName": "MinGW-w64 \u2014 the shipped DLL", "binaryDir": "${sourceDir}/build/mingw"},' \
          '{"name": "clang-cl", "binaryDir": "${sourceDir}/build/clang-cl"}]}'


@pytest.fixture
def repo(tmp_path):
    repo = tmp_path / "repo"
    (repo / "plugin").mkdir(parents=True)
    (repo / "cmake").mkdir()
    # Its last line is not ASCII: a fault's file is read and given back as UTF-8 whatever the locale.
    (repo / "plugin" / "a.cpp").write_text("int a = 1;\nint b = 2;\n// \u8ee2\u9001\n", encoding="utf-8")
    (repo / "cmake" / "t.cmake").write_text("set(X 1)\n")
    (repo / "CMakePresets.json").write_text(PRESETS, encoding="utf-8")
    (repo / "untracked-but-listed.txt").write_text("x")
    (repo / ".git-ignored.txt").write_text("x")   # ignored by the repository's exclude file: never copied
    REAL_RUN(["git", "init", "-q"], cwd=repo, check=True)
    with open(repo / ".git" / "info" / "exclude", "a", encoding="utf-8") as exclude:
        exclude.write(".git-ignored.txt\n")
    REAL_RUN(["git", "add", "plugin", "cmake", "CMakePresets.json"], cwd=repo, check=True)
    os.makedirs(repo / "a-folder")   # listed by nobody, never copied
    return repo


ORIGINAL = "int a = 1;\nint b = 2;\n// \u8ee2\u9001\n"


class FakeCMake:
    """Configures by writing CMakeCache.txt and builds Velisto.dll from the
    source's text; a source with "unused" in it fails with -Wunused-variable,
    one with "broken" with a plain error, naming the file by its full path."""

    def __init__(self, monkeypatch):
        self.calls = []
        self.configured_with = []   # what each configure was given after its folder
        self.niceness = []          # the priority each cmake would have run at
        monkeypatch.setattr(trees.subprocess, "run", self.run)

    def run(self, command, cwd=None, **options):
        if command[:2] == ["git", "ls-files"]:
            return REAL_RUN(command, cwd=cwd, **options)
        self.niceness.append(int(REAL_RUN([sys.executable, "-c", "import os; print(os.nice(0))"], capture_output=True,
                                          text=True, check=True, preexec_fn=options.get("preexec_fn")).stdout))
        if command[1] == "--preset":
            folder = command[command.index("-B") + 1]
            self.calls.append(("configure", os.path.basename(folder)))
            self.configured_with.append(command[command.index("-B") + 2:])
            os.makedirs(folder, exist_ok=True)
            open(os.path.join(folder, "CMakeCache.txt"), "w").close()
            # Its output comes back only when asked for as text, as from subprocess.
            captured = options.get("capture_output") and options.get("text")
            return subprocess.CompletedProcess(command, 0, "-- Configuring done\n" if captured else None,
                                               "" if captured else None)
        folder = command[2]
        self.calls.append(("build", os.path.basename(folder)))
        source = open(os.path.join(cwd, "plugin", "a.cpp"), encoding="utf-8").read()
        path = os.path.join(cwd, "plugin", "a.cpp")
        if "unused" in source:
            return subprocess.CompletedProcess(command, 1, f"{path}:1:5: error: unused variable [-Werror=unused-variable]\n", "")
        if "broken" in source:
            return subprocess.CompletedProcess(command, 1, "x" * 3000 + f"\n{path}:1:1: error: broken\n", "")
        with open(os.path.join(folder, "Velisto.dll"), "w", encoding="utf-8") as dll:
            dll.write(source + open(os.path.join(cwd, "cmake", "t.cmake")).read())
        return subprocess.CompletedProcess(command, 0, "", "")


def row(text, replacement, file="plugin/a.cpp", dead_code=""):
    """A row, or a mutant with the form that keeps a name referenced (a row has none)."""
    return Fault(number=1, file=file, text=text, replacement=replacement, line=3,
                 **({"dead_code": dead_code} if dead_code else {}))


def test_a_tree_copies_the_listed_files_and_configures_each_preset_once(repo, tmp_path, monkeypatch):
    cmake = FakeCMake(monkeypatch)
    # What an earlier copy left goes; a tracked file deleted in the checkout is not copied.
    (tmp_path / "tree").mkdir()
    (tmp_path / "tree" / "left-over").write_text("x")
    (repo / "cmake" / "gone.cmake").write_text("y")
    REAL_RUN(["git", "add", "cmake/gone.cmake"], cwd=repo, check=True)
    os.remove(repo / "cmake" / "gone.cmake")
    tree = trees.Tree(project_for(repo, presets=("mingw", "clang-cl"), configure=("-DONE=1", "-DTWO=OFF")),
                      str(tmp_path / "tree"))
    assert sorted(os.listdir(tree.path)) == ["CMakePresets.json", "cmake", "plugin", "untracked-but-listed.txt"]
    assert os.listdir(os.path.join(tree.path, "cmake")) == ["t.cmake"]
    built, log = tree.build()
    assert log == "" and sorted(built) == ["clang-cl", "mingw"]
    tree.build()
    assert sorted(cmake.calls) == sorted([("configure", "mingw"), ("configure", "clang-cl")] +
                                         [("build", "mingw"), ("build", "clang-cl")] * 2)
    # Each preset with the settings that leave out the rest, and Ninja where there is one.
    ninja = ["-G", "Ninja"] if shutil.which("ninja") else []
    assert cmake.configured_with == [["-DONE=1", "-DTWO=OFF"] + ninja] * 2
    # Configured and built at the runs' priority, ten below the check's.
    assert cmake.niceness == [min(os.nice(0) + 10, 19)] * 6


def test_a_fault_is_built_kept_and_its_file_given_back(repo, tmp_path, monkeypatch):
    FakeCMake(monkeypatch)
    tree = trees.Tree(project_for(repo, presets=("mingw", "clang-cl"), configure=("-DONE=1", "-DTWO=OFF")),
                      str(tmp_path / "tree"))
    applied, kept, _, replacement = tree.with_fault(row("int a = 1;", "int a = 7;"), str(tmp_path / "keep"))
    assert applied and replacement == "int a = 7;"
    assert open(kept["mingw"], encoding="utf-8").read().startswith("int a = 7;")
    assert kept["mingw"] == str(tmp_path / "keep" / "mingw" / "Velisto.dll")
    assert open(os.path.join(tree.path, "plugin", "a.cpp"), encoding="utf-8").read() == ORIGINAL


def test_a_fault_that_does_not_apply_builds_nothing(repo, tmp_path, monkeypatch):
    cmake = FakeCMake(monkeypatch)
    tree = trees.Tree(project_for(repo, presets=("mingw",)), str(tmp_path / "tree"))
    built = tree.with_fault(row("int c;", "int d;"), str(tmp_path / "keep"))
    assert built == trees.Built(False, None, "the text is not in the file exactly once", "int d;")
    assert cmake.calls == []


def test_a_name_left_unused_is_built_again_in_the_form_that_keeps_it(repo, tmp_path, monkeypatch):
    FakeCMake(monkeypatch)
    tree = trees.Tree(project_for(repo, presets=("mingw",)), str(tmp_path / "tree"))
    applied, kept, _, replacement = tree.with_fault(row("int a = 1;", "int unused = 1;", dead_code="int a = 9;"),
                                                    str(tmp_path / "keep"))
    assert applied and replacement == "int a = 9;"
    assert open(kept["mingw"], encoding="utf-8").read().startswith("int a = 9;")
    # Without such a form, or failing for another reason, it does not build.
    for fault in (row("int a = 1;", "int unused = 1;"), row("int a = 1;", "broken", dead_code="int a = 9;")):
        applied, kept, log, _ = tree.with_fault(fault, str(tmp_path / "keep2"))
        assert applied and kept is None
        # The log's end, with the tree's paths made relative to it.
        assert tree.path not in log and "plugin/a.cpp:1:" in log and len(log) <= 2000
    # The log's last 2,000 characters, whole.
    assert log == ("x" * 3000 + "\nplugin/a.cpp:1:1: error: broken\n")[-2000:]
    assert open(os.path.join(tree.path, "plugin", "a.cpp"), encoding="utf-8").read() == ORIGINAL


def test_a_toolchain_file_is_built_in_fresh_folders_that_go_afterwards(repo, tmp_path, monkeypatch):
    cmake = FakeCMake(monkeypatch)
    tree = trees.Tree(project_for(repo, presets=("mingw",)), str(tmp_path / "tree"))
    tree.build()
    cmake.calls.clear()
    applied, kept, _, _ = tree.with_fault(row("set(X 1)", "set(X 2)", file="cmake/t.cmake"), str(tmp_path / "keep"))
    assert applied and open(kept["mingw"], encoding="utf-8").read().endswith("set(X 2)\n")
    assert cmake.calls == [("configure", "mingw-fresh"), ("build", "mingw-fresh")]
    assert not os.path.exists(tree.folders["mingw"] + "-fresh")
    assert os.path.isfile(os.path.join(tree.folders["mingw"], "CMakeCache.txt"))


def test_a_tree_of_no_repository_is_an_error(tmp_path, monkeypatch):
    FakeCMake(monkeypatch)
    (tmp_path / "not-a-repo").mkdir()
    with pytest.raises(subprocess.CalledProcessError):
        trees.Tree(project_for(tmp_path / "not-a-repo", presets=("mingw",)), str(tmp_path / "tree"))


def test_a_fresh_build_starts_from_an_empty_folder(repo, tmp_path, monkeypatch):
    FakeCMake(monkeypatch)
    tree = trees.Tree(project_for(repo, presets=("mingw",)), str(tmp_path / "tree"))
    stale = tree.folders["mingw"] + "-fresh"
    os.makedirs(stale)
    open(os.path.join(stale, "stale.txt"), "w").close()
    tree.build(fresh=True)
    assert not os.path.exists(os.path.join(stale, "stale.txt"))


def test_a_configure_that_fails_says_why(repo, tmp_path, monkeypatch):
    cmake = FakeCMake(monkeypatch)
    real = cmake.run

    def failing(command, cwd=None, **options):
        if command[1] == "--preset":
            captured = options.get("capture_output") and options.get("text")
            return subprocess.CompletedProcess(command, 1, f"CMake Error: no compiler for {command[2]}" if captured else None,
                                               "; and more" if captured else None)
        return real(command, cwd=cwd, **options)
    monkeypatch.setattr(trees.subprocess, "run", failing)
    tree = trees.Tree(project_for(repo, presets=("mingw",)), str(tmp_path / "tree"))
    assert tree.build() == (None, "CMake Error: no compiler for mingw; and more")
    # Each failing preset's log, in the presets' order, a line apart.
    tree = trees.Tree(project_for(repo, presets=("mingw", "clang-cl")), str(tmp_path / "tree2"))
    assert tree.build() == (None, "CMake Error: no compiler for mingw; and more\n"
                                  "CMake Error: no compiler for clang-cl; and more")


def test_a_presets_build_folder_is_its_own_or_the_first_it_inherits(tmp_path):
    (tmp_path / "CMakePresets.json").write_text(
        '{"version": 3, "configurePresets": ['
        '{"name": "base", "hidden": true, "binaryDir": "${sourceDir}/build/${presetName}"},'
        '{"name": "plain", "hidden": true},'
        '{"name": "mingw", "inherits": "base"},'
        '{"name": "clang-cl", "inherits": ["plain", "base"]},'
        '{"name": "msvc", "inherits": "base", "binaryDir": "${sourceDir}/out/msvc"}]}')
    assert trees.preset_folders(str(tmp_path), ["mingw", "clang-cl", "msvc"]) == {
        "mingw": f"{tmp_path}/build/mingw", "clang-cl": f"{tmp_path}/build/clang-cl", "msvc": f"{tmp_path}/out/msvc"}


@pytest.mark.parametrize("line, unused", [
    ("a.cpp:3:9: error: unused variable 'n' [-Werror=unused-variable]", True),                  # GCC
    ("a.cpp:3:9: error: unused variable 'n' [-Werror,-Wunused-variable]", True),                # clang
    ("a.cpp:3:9: error: unused parameter 'n' [-Werror,-Wunused-parameter]", True),
    ("a.cpp:2:13: error: function 'F' is not needed and will not be emitted "
     "[-Werror,-Wunneeded-internal-declaration]", True),
    ("a.cpp(3,9): error: unused variable 'n' [-Werror,-Wunused-variable]", True),              # clang-cl
    ("a.cpp:3:9: error: comparison of integers of different signs [-Werror=sign-compare]", False),
    ("a.cpp:3:9: error: expected ';' after expression", False),
])
def test_a_build_refused_only_for_a_name_left_unused_is_told_apart_in_each_compilers_words(line, unused):
    assert bool(trees.UNUSED_WARNING.search(line)) == unused
