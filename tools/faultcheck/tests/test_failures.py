"""Where the check cannot do what it usually does: prefixes it cannot link are
copied, and a stage it cannot run ends the check with one line (the stage,
what failed, what to do), never a traceback."""
import errno
import os
import shutil
import subprocess
import sys
import time
import traceback

import pytest

from conftest import REPO, TOOL, config_for
from faultcheck import failures, main, project, report, runs

TABLE = os.path.join(TOOL, "tests", "fixture-faults.tsv")
WINE = project.load(REPO).wine


def make_prefix(folder):
    """A small stand-in for the build's prefix: a program file, the registry, a
    setting file Wine rewrites, and the drive links."""
    os.makedirs(folder / "drive_c" / "windows" / "system32")
    os.makedirs(folder / "dosdevices")
    (folder / "drive_c" / "windows" / "system32" / "kernel32.dll").write_bytes(b"MZ")
    (folder / "drive_c" / "windows" / "win.ini").write_text("[windows]\n")
    (folder / "user.reg").write_text("WINE REGISTRY Version 2\n")
    # What the server is writing right now: it renames it over a .reg file when done.
    (folder / "reg2a3f0001.tmp").write_text("WINE REGISTRY Version 2\n;; half")
    os.symlink("../drive_c", folder / "dosdevices" / "c:")
    return folder


def same_file(a, b):
    return os.stat(a).st_ino == os.stat(b).st_ino


def no_links(*_):
    raise OSError(errno.EXDEV, "Invalid cross-device link")


def test_prefixes_are_hard_links_but_for_what_wine_rewrites(tmp_path):
    main_prefix = make_prefix(tmp_path / "wineprefix")
    made, how = runs.copy_prefixes(str(main_prefix), str(tmp_path / "work"), 2)
    assert made == [str(tmp_path / "work" / f"prefix-{n}") for n in range(2)]
    assert how.startswith("hard links")
    for prefix in made:
        assert same_file(os.path.join(prefix, "drive_c/windows/system32/kernel32.dll"),
                         main_prefix / "drive_c/windows/system32/kernel32.dll")
        for rewritten in ("user.reg", "drive_c/windows/win.ini"):
            assert not same_file(os.path.join(prefix, rewritten), main_prefix / rewritten)
        assert os.readlink(os.path.join(prefix, "dosdevices", "c:")) == "../drive_c"
        assert not os.path.exists(os.path.join(prefix, "reg2a3f0001.tmp"))


def test_a_prefix_on_another_file_system_is_copied_once_and_the_others_link_to_the_copy(tmp_path, monkeypatch):
    main_prefix = make_prefix(tmp_path / "wineprefix")
    real_link = os.link

    def link_within_work(source, target):
        if str(source).startswith(str(main_prefix)):
            no_links()
        real_link(source, target)
    monkeypatch.setattr(runs.os, "link", link_within_work)
    made, how = runs.copy_prefixes(str(main_prefix), str(tmp_path / "work"), 3)
    assert how.startswith("one copy of")
    program = "drive_c/windows/system32/kernel32.dll"
    assert not same_file(os.path.join(made[0], program), main_prefix / program)
    assert open(os.path.join(made[0], program), "rb").read() == b"MZ"
    assert all(same_file(os.path.join(prefix, program), os.path.join(made[0], program)) for prefix in made[1:])
    assert all(os.path.isfile(os.path.join(prefix, "user.reg")) for prefix in made)


def test_prefixes_where_nothing_links_are_all_copies(tmp_path, monkeypatch):
    main_prefix = make_prefix(tmp_path / "wineprefix")
    monkeypatch.setattr(runs.os, "link", no_links)
    made, how = runs.copy_prefixes(str(main_prefix), str(tmp_path / "work"), 2)
    assert how.startswith("copies of")
    program = "drive_c/windows/system32/kernel32.dll"
    assert all(open(os.path.join(prefix, program), "rb").read() == b"MZ" for prefix in made)
    assert not same_file(os.path.join(made[0], program), os.path.join(made[1], program))
    assert not [prefix for prefix in made if os.path.exists(os.path.join(prefix, "reg2a3f0001.tmp"))]


def test_the_check_says_once_how_it_made_the_prefixes(tmp_path, monkeypatch):
    build = tmp_path / "build"
    make_prefix(build / "wineprefix")
    said = []
    monkeypatch.setattr(runs.subprocess, "run", lambda *a, **k: None)
    monkeypatch.setattr(runs.subprocess, "Popen", lambda *a, **k: type("Started", (), {"wait": lambda self: 0})())
    monkeypatch.setattr(runs.os, "link", no_links)
    runs.Prefixes(str(build / "wineprefix"), str(tmp_path / "work"), 3, said.append, WINE)
    assert [line for line in said if "prefix" in line.lower()] == \
        [f"  Wine prefixes: copies of {build / 'wineprefix'} (no hard links in {tmp_path / 'work'})"]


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
    monkeypatch.setattr(runs.shutil, "copy2", fail)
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
    failure = failures.explained("the report", KeyError("absent"), str(tmp_path / "a-file" / "work"))
    assert failure.todo == "this is a fault of the check itself; its traceback is in nowhere (the work folder " \
                           "cannot be written)"


def test_a_traceback_the_locale_cannot_encode_is_kept_in_utf8(tmp_path):
    # An ASCII locale, in which Python neither coerces the locale nor turns to UTF-8 by itself.
    script = (f"import sys; sys.path.insert(0, {TOOL!r}); from faultcheck import failures; "
              f"failures.explained('the report', KeyError(chr(0x8a2d) + chr(0x5b9a)), {str(tmp_path)!r})")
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


def test_linking_is_probed_without_leaving_the_probe_and_other_errors_are_errors(tmp_path):
    main_prefix = make_prefix(tmp_path / "wineprefix")
    (tmp_path / "work").mkdir()
    assert runs.can_link(str(main_prefix), str(tmp_path / "work")) is True
    assert os.listdir(tmp_path / "work") == []
    (tmp_path / "empty").mkdir()
    assert runs.can_link(str(tmp_path / "empty"), str(tmp_path / "work")) is False
    with pytest.raises(FileNotFoundError):
        runs.can_link(str(main_prefix), str(tmp_path / "no-such-folder"))
    # A copy into a folder that is there already.
    (tmp_path / "there").mkdir()
    runs.copy_prefix(str(main_prefix), str(tmp_path / "there"), link=False)
    assert (tmp_path / "there" / "user.reg").is_file()


def command_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as line:
            return line.read().split(b"\0")[0].decode(errors="replace")
    except OSError:
        return ""


def end_all_under(folder):
    """The test's own clean-up, whatever the code it tests does (a fault of it
    applied by the self rows): every process whose environment names a prefix
    in the folder, killed, until a few looks find none."""
    wanted = b"WINEPREFIX=" + os.fsencode(str(folder))
    quiet_looks, deadline = 0, time.monotonic() + 120
    while quiet_looks < 3 and time.monotonic() < deadline:
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as environment:
                    if any(entry.startswith(wanted) for entry in environment.read().split(b"\0")) and \
                            runs.same_root(pid):
                        found.append(int(pid))
            except OSError:
                continue
        for pid in found:
            try:
                os.kill(pid, runs.signal.SIGKILL)
            except OSError:
                pass
        quiet_looks = 0 if found else quiet_looks + 1
        time.sleep(0.1)


def test_a_prefix_is_copied_once_ended_and_each_copy_is_ended_whole_even_without_its_server(tmp_path):
    """With real Wine: the prefix the copies come from is running (its server
    writes the registry now and then), and is ended before it is copied; each
    copy gets its server and desktop, and stop() ends every process of each,
    also where the server went first and left its processes behind."""
    real = project.load(REPO).wineprefix
    assert os.path.isfile(os.path.join(real, "system.reg")), "the test command makes the Wine prefix first"
    runs.end_prefix(WINE, real)
    main_prefix = str(tmp_path / "wineprefix")
    # Linked where it can be (a tmpfs /tmp, as Debian 13 has, cannot link to the checkout).
    runs.copy_prefix(real, main_prefix, link=runs.can_link(real, str(tmp_path)))
    subprocess.run(WINE.command("wine", "wineboot"), env=WINE.environment_for(main_prefix), **runs.DETACHED,
                   check=True)
    assert runs.processes_of(main_prefix)
    # What runs the check names the prefix too (the scripts export it), and is no process of Wine's.
    bystander = subprocess.Popen(["sleep", "600"], env=WINE.environment_for(main_prefix))
    work = str(tmp_path / "work")
    made = [os.path.join(work, f"prefix-{n}") for n in range(2)]
    starting = None
    try:
        prefixes = runs.Prefixes(main_prefix, work, 2, lambda text: None, WINE)
        assert prefixes.made == made
        assert bystander.poll() is None, "a process that is not Wine's was ended with the prefix"
        assert runs.processes_of(main_prefix) == []
        for prefix in made:
            commands = [command_of(pid) for pid in runs.processes_of(prefix)]
            # Its server; the desktop and the services wineboot starts come in their own time.
            assert any("wineserver" in c for c in commands), commands
        assert prefixes.free.qsize() == 2
        # A Wine command still in Debian's /usr/bin/wine, the shell script that
        # starts the loader: not yet the loader, but Wine's all the same.
        wrapper = tmp_path / "bin" / "wine"
        wrapper.parent.mkdir()
        wrapper.write_text("#!/bin/sh -e\nwhile :; do sleep 1; done\n")
        wrapper.chmod(0o755)
        starting = subprocess.Popen([str(wrapper)], env=WINE.environment_for(made[1]), **runs.DETACHED)
        # The way seven processes once outlived the check: their server killed first.
        for pid in runs.processes_of(made[0]):
            if "wineserver" in command_of(pid):
                os.kill(pid, runs.signal.SIGKILL)
        prefixes.stop()
        left = [runs.processes_of(prefix) for prefix in made + [main_prefix]]
        # And none comes back: a process of it that was being started would have started a server of its own.
        stayed_quiet = [runs.quiet(prefix) for prefix in made]
        # Ended with the prefix: no more than a zombie of ours by now.
        assert starting.poll() == -runs.signal.SIGKILL
    finally:
        for process in (bystander, starting):
            if process:
                process.kill()
                process.wait()
        end_all_under(tmp_path)
    assert left == [[], [], []]
    assert stayed_quiet == [True, True]


def test_a_prefix_at_the_same_path_seen_from_another_root_is_another_prefix(tmp_path):
    """Two bare Debians tried at once each have /root/Velisto/work/wineprefix:
    ending one of them killed the other's tests. A Wine command in a chroot
    (Debian's wine is a shell script: dash, and a script named wine) names the
    same prefix, and is no process of this one's."""
    root = tmp_path / "root"
    libraries = subprocess.run(["ldd", "/bin/dash"], capture_output=True, text=True, check=True).stdout
    for path in ["/bin/dash"] + [word for word in libraries.split() if word.startswith("/")]:
        (root / path.lstrip("/")).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(os.path.realpath(path), root / path.lstrip("/"))
    (root / "wine").write_text("#!/bin/dash\nwhile :; do :; done\n")
    (root / "wine").chmod(0o755)
    here_wine = tmp_path / "bin" / "wine"
    here_wine.parent.mkdir()
    # A loop that starts nothing: a child between its fork and its exec would be a Wine command too.
    here_wine.write_text("#!/bin/sh\nwhile :; do :; done\n")
    here_wine.chmod(0o755)
    prefix = str(tmp_path / "wineprefix")
    chroot = ["chroot"] if os.geteuid() == 0 else ["unshare", "-r", "chroot"]
    environment = {**os.environ, "WINEPREFIX": prefix}
    inside = subprocess.Popen(chroot + [str(root), "/wine"], env=environment, **runs.DETACHED)
    here = subprocess.Popen([str(here_wine)], env=environment, **runs.DETACHED)
    try:
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and not (command_of(inside.pid) == "/bin/dash" and runs.processes_of(prefix)):
            time.sleep(0.05)
        assert command_of(inside.pid) == "/bin/dash" and not runs.same_root(inside.pid)
        found = runs.processes_of(prefix)
        assert here.pid in found and inside.pid not in found
    finally:
        for process in (inside, here):
            process.kill()
            process.wait()


def test_prefixes_that_fail_half_way_end_every_prefix_they_made(tmp_path, monkeypatch):
    build = tmp_path / "build"
    make_prefix(build / "wineprefix")
    ended, started = [], []
    monkeypatch.setattr(runs, "end_prefix", lambda wine, prefix: ended.append(prefix))
    monkeypatch.setattr(runs.subprocess, "run", lambda command, env, **streams: started.append(env["WINEPREFIX"]))

    def wineboot(command, env, **streams):
        raise FileNotFoundError(errno.ENOENT, "No such file or directory", "wine")
    monkeypatch.setattr(runs.subprocess, "Popen", wineboot)
    with pytest.raises(FileNotFoundError):
        runs.Prefixes(str(build / "wineprefix"), str(tmp_path / "work"), 2, lambda text: None, WINE)
    made = [str(tmp_path / "work" / f"prefix-{n}") for n in range(2)]
    # The main prefix before it was copied, then each copy whose server had started.
    assert started == made and ended == [str(build / "wineprefix")] + made


@pytest.mark.parametrize("refusal, linkable", [
    (errno.EXDEV, False), (errno.EPERM, False), (errno.EMLINK, False), (errno.EOPNOTSUPP, False), (errno.EACCES, None),
])
def test_a_link_refused_across_file_systems_or_by_the_file_system_is_no_link(tmp_path, monkeypatch, refusal, linkable):
    main_prefix = make_prefix(tmp_path / "wineprefix")
    (tmp_path / "work").mkdir()

    def refused(*_):
        raise OSError(refusal, os.strerror(refusal))
    monkeypatch.setattr(runs.os, "link", refused)
    if linkable is None:
        # Any other error is one: the work folder cannot be written.
        with pytest.raises(PermissionError):
            runs.can_link(str(main_prefix), str(tmp_path / "work"))
    else:
        assert runs.can_link(str(main_prefix), str(tmp_path / "work")) is linkable
