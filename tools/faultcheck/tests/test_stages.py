"""Where the check cannot do what it usually does: a stage it cannot run ends
the check with one line (the stage, what failed, what to do), never a
traceback."""
import errno
import os
import subprocess
import sys
import traceback

import pytest

from conftest import REPO, TOOL, config_for
from test_prefixes import make_prefix
from faultcheck import copies, main, project, report, runs, stages

TABLE = os.path.join(TOOL, "tests", "fixture-faults.tsv")
WINE = project.load(REPO).wine


def fake_build(folder):
    """What the check needs, as empty stand-ins in one folder: it fails before it
    runs any of them."""
    make_prefix(folder / "wineprefix")
    (folder / "velisto_tests.exe").write_bytes(b"MZ")
    os.makedirs(os.path.dirname(folder / "npm" / report.SCHEMA))
    (folder / "npm" / report.SCHEMA).write_text("{}")
    return folder


def config_of(build):
    """A configuration that finds what the check runs in the fake build's folder,
    on the small table and the shipped toolchain alone."""
    return config_for(build.parent, tests=str(build / "velisto_tests.exe"), wineprefix=str(build / "wineprefix"),
                      npm=str(build / "npm"), faults=TABLE, presets=["mingw"])


def check(build, work, extra_environment=None, path=None, config=None):
    """The check as a program, on the small table: its exit status and its stderr."""
    environment = dict(os.environ, **(extra_environment or {}))
    if path is not None:
        environment["PATH"] = path
    result = subprocess.run([sys.executable, os.path.join(TOOL, "fault_check.py"), REPO, "--config", config or config_of(build),
                             "--no-mutants", "--work", str(work)],
                            capture_output=True, text=True, env=environment, timeout=120)
    return result.returncode, result.stdout, result.stderr


def one_line(stderr):
    lines = stderr.strip().splitlines()
    assert len(lines) == 1 and "Traceback" not in stderr, stderr
    return lines[0]


@pytest.mark.parametrize("missing, stands_in", [
    ("velisto_tests.exe", "build the mingw preset"),
    ("wineprefix", "set up its Wine prefix"),
    (os.path.join("npm", report.SCHEMA), "install the report's schema"),
])
def test_a_build_folder_without_what_the_check_runs_stops_it_in_one_line(tmp_path, missing, stands_in):
    build = fake_build(tmp_path / "build")
    target = build / missing
    subprocess.run(["rm", "-r", str(target)], check=True)
    status, _, stderr = check(build, tmp_path / "work")
    assert status == 2
    assert one_line(stderr) == (f"fault check: the build: {target} is missing; {stands_in} first "
                                "(scripts/test.sh or scripts/faults.sh does)")


@pytest.mark.parametrize("change, says", [
    (lambda text: text.replace('long_tests = "Endurance.*"\n', ""), "no 'long_tests' in it"),
    (lambda text: text.replace("[runs]", "[runs"), "Expected ']'"),
    (lambda text: text.replace('presets = ["mingw", "mingw-clang", "clang-cl"]', "presets = 3"),
     "'int' object is not iterable"),
    (None, "No such file or directory"),
])
def test_a_configuration_that_cannot_be_read_stops_the_check_in_one_line(tmp_path, change, says):
    config = tmp_path / "project.toml"
    if change:
        with open(os.path.join(TOOL, "project.toml"), encoding="utf-8") as original:
            # A test executable that is not there: a check that read the configuration all the same stops at
            # once, at the build, instead of judging the table against the real tree.
            config.write_text(change(original.read()).replace('tests = "build/mingw/velisto_tests.exe"',
                                                              f'tests = "{tmp_path / "none.exe"}"'))
    status, _, stderr = check(tmp_path / "build", tmp_path / "work", config=str(config))
    assert status == 2
    line = one_line(stderr)
    assert line.startswith(f"fault check: the configuration: {config}: ") and says in line
    assert line.endswith("; mend it (tools/faultcheck/README.md lists what it holds)")


@pytest.mark.parametrize("missing, package", [("wine", "wine"), ("wineserver", "wine"), ("cmake", "cmake"),
                                              ("git", "git")])
def test_a_missing_tool_stops_the_check_in_one_line(tmp_path, missing, package):
    build = fake_build(tmp_path / "build")
    # A PATH with every tool the check runs but one (Wine's are stand-ins).
    tools = tmp_path / "bin"
    os.makedirs(tools)
    for tool in {"wine", "wineserver", "git", "cmake", "setpriv"} - {missing}:
        os.symlink(subprocess.run(["sh", "-c", f"command -v {tool}"], capture_output=True, text=True).stdout.strip()
                   or "/bin/true", tools / tool)
    status, _, stderr = check(build, tmp_path / "work", path=str(tools))
    assert status == 2
    assert one_line(stderr) == (f"fault check: tools: {missing} is not installed (no '{missing}' on PATH); "
                                f"run scripts/setup.sh, which installs the package {package}")


def test_every_key_of_the_configuration_reaches_its_fact(tmp_path):
    config = tmp_path / "project.toml"
    config.write_text("""name = "N"
[tables]
faults = "t/f.tsv"
mutants = "t/m.tsv"
[mutants]
sources = ["src/*.cpp", "lib/*.cpp"]
preset = "second"
[tests]
sources = ["tests/*.cpp"]
[build]
presets = ["first", "second", "third"]
target = "T"
dll = "T.dll"
configure = ["-DA=1"]
inputs = ["in/*", "CMakeLists.txt"]
[paths]
tests = "b/t.exe"
wineprefix = "w/p"
npm = "w/n"
work = "w/w"
wine = "s/wine.env"
[runs]
long_tests = "Long.*"
filter = "Some.*"
budget_factor = 3
budget_seconds = 7
[selfcheck]
scripts_tests = "s/s.bats"
linked = ["b", "w/p", "w/n"]
""")
    facts = project.load("/r", str(config))
    assert facts == project.Project(
        repo="/r", name="N", fault_table="t/f.tsv", mutant_table="t/m.tsv", sources=("src/*.cpp", "lib/*.cpp"),
        mutants_preset="second", test_sources=("tests/*.cpp",), presets=("first", "second", "third"), target="T", dll="T.dll",
        configure=("-DA=1",), inputs=("in/*", "CMakeLists.txt"), tests="/r/b/t.exe", wineprefix="/r/w/p",
        npm="/r/w/n", work="/r/w/w", long_tests="Long.*", filter="Some.*", budget_factor=3, budget_seconds=7,
        scripts_tests="s/s.bats", linked=("b", "w/p", "w/n"), wine_file="/r/s/wine.env")
    assert facts.shipped == "first"


def test_the_wine_file_gives_the_environment_and_roots_command_and_refuses_any_other_line(tmp_path, capsys):
    (tmp_path / "wine.env").write_text("# a comment\n\nA_B=c=d\nEMPTY=\n  as root: setpriv --x  --y\n")
    assert project.read_wine(str(tmp_path / "wine.env")) == project.Wine((("A_B", "c=d"), ("EMPTY", "")),
                                                                          ("setpriv", "--x", "--y"))
    for line in ("export A=b", "A b", "=b"):
        (tmp_path / "bad.env").write_text(f"A=b\n{line}\n")
        project.read_wine.cache_clear()
        with pytest.raises(ValueError, match=f"bad.env: '{line}' is no NAME=value"):
            project.read_wine(str(tmp_path / "bad.env"))
    # The check stops at once, in one line, naming the file.
    status = main.main([REPO, "--work", str(tmp_path / "work"), "--config", config_for(
        tmp_path, wine=str(tmp_path / "bad.env"))])
    assert status == 2
    assert capsys.readouterr().err.startswith(f"fault check: the configuration: {tmp_path / 'bad.env'}: ")


@pytest.mark.parametrize("failure, line", [
    (OSError(errno.ENOSPC, "No space left on device", "WORK/prefix-0/user.reg"),
     "fault check: Wine prefixes: no space left on the disk of WORK/prefix-0/user.reg; "
     "free some space there, or give --work a folder on a disk with room"),
    (PermissionError(errno.EACCES, "Permission denied", "BUILD/wineprefix/user.reg"),
     "fault check: Wine prefixes: Permission denied (BUILD/wineprefix/user.reg); "
     "check that the path exists and that this user may read and write it"),
    (KeyError("prefix-0"),
     "fault check: Wine prefixes: unexpected KeyError: 'prefix-0'; "
     "this is a fault of the check itself; its traceback is in WORK/traceback.txt"),
])
def test_a_prefix_that_cannot_be_copied_stops_the_check_in_one_line(tmp_path, monkeypatch, capsys, failure, line):
    build, work = fake_build(tmp_path / "build"), tmp_path / "work"
    if isinstance(failure, OSError):
        failure.filename = failure.filename.replace("WORK", str(work)).replace("BUILD", str(build))

    def fail(*_):
        raise failure
    monkeypatch.setattr(copies.shutil, "copy2", fail)
    status = main.main([REPO, "--config", config_of(build), "--no-mutants", "--work", str(work)])
    err = capsys.readouterr().err
    assert status == 2
    assert one_line(err) == line.replace("WORK", str(work)).replace("BUILD", str(build))
    if isinstance(failure, KeyError):
        assert "Traceback" in (work / "traceback.txt").read_text()


@pytest.mark.parametrize("error, line", [
    (main.StageFailed("the tables", "line 3 cannot be read", "mend it"),
     "fault check: the tables: line 3 cannot be read; mend it"),
    (FileNotFoundError(errno.ENOENT, "No such file or directory", "wine"),
     "fault check: fault runs: wine is not installed (no 'wine' on PATH); "
     "run scripts/setup.sh, which installs the package wine"),
    (subprocess.CalledProcessError(1, ["wineserver", "-p"]),
     "fault check: fault runs: 'wineserver -p' exited with status 1; run it by hand to see why"),
    (OSError(errno.EDQUOT, "Disk quota exceeded", "/w/x"),
     "fault check: fault runs: no space left on the disk of /w/x; "
     "free some space there, or give --work a folder on a disk with room"),
], ids=["a stage's own failure keeps its stage", "a missing tool", "a command that failed", "a quota"])
def test_what_each_error_of_a_stage_says(tmp_path, error, line):
    with pytest.raises(main.StageFailed) as raised:
        with main.stage("fault runs", str(tmp_path)):
            raise error
    assert str(raised.value) == line


def test_an_unforeseen_error_keeps_its_traceback_even_before_the_work_folder_exists(tmp_path):
    work = tmp_path / "not-yet"
    with pytest.raises(main.StageFailed) as raised:
        with main.stage("the report", str(work)):
            {}["absent"]
    assert str(raised.value) == (f"fault check: the report: unexpected KeyError: 'absent'; this is a fault of the "
                                 f"check itself; its traceback is in {work / 'traceback.txt'}")
    # The traceback whole, as Python prints it.
    error = raised.value.__context__
    assert (work / "traceback.txt").read_text() == "".join(traceback.format_exception(error))


def test_an_unforeseen_error_where_the_work_folder_cannot_be_written_says_so(tmp_path):
    (tmp_path / "a-file").write_text("")
    failure = stages.explained("the report", KeyError("absent"), str(tmp_path / "a-file" / "work"))
    assert failure.todo == "this is a fault of the check itself; its traceback is in nowhere (the work folder " \
                           "cannot be written)"


def test_a_traceback_the_locale_cannot_encode_is_kept_in_utf8(tmp_path):
    # An ASCII locale, in which Python neither coerces the locale nor turns to UTF-8 by itself.
    script = (f"import sys; sys.path.insert(0, {TOOL!r}); from faultcheck import stages; "
              f"stages.explained('the report', KeyError(chr(0x8a2d) + chr(0x5b9a)), {str(tmp_path)!r})")
    env = dict(os.environ, LC_ALL="C", LANG="C", PYTHONUTF8="0", PYTHONCOERCECLOCALE="0")
    subprocess.run([sys.executable, "-c", script], env=env, check=True)
    assert (tmp_path / "traceback.txt").read_text(encoding="utf-8").endswith("KeyError: '\u8a2d\u5b9a'\n")


def test_runs_that_need_setpriv_stop_the_check_without_it(tmp_path, monkeypatch, capsys):
    build = fake_build(tmp_path / "build")
    tools = tmp_path / "bin"
    os.makedirs(tools)
    for tool in ("wine", "wineserver", "git", "cmake"):
        os.symlink("/bin/true", tools / tool)
    monkeypatch.setenv("PATH", str(tools))
    # As for root: Wine's commands go without the power to override file modes, through setpriv.
    monkeypatch.setattr(runs.os, "geteuid", lambda: 0)
    status = main.main([REPO, "--config", config_of(build), "--no-mutants", "--work", str(tmp_path / "work")])
    assert status == 2
    assert one_line(capsys.readouterr().err) == ("fault check: tools: setpriv is not installed (no 'setpriv' on "
                                                 "PATH); run scripts/setup.sh, which installs the package util-linux")


