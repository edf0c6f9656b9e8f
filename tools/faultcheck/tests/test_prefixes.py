"""The Wine prefixes of the runs: copies of the main one, hard links where
the file system allows them but for the files Wine rewrites; each started
with its own server, and ended whole, whatever else names the same path."""
import errno
import os
import shutil
import subprocess
import time

import pytest

from conftest import REPO, project
from faultcheck import copies, prefixes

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
    made, how = copies.copy_prefixes(str(main_prefix), str(tmp_path / "work"), 2)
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
    monkeypatch.setattr(copies.os, "link", link_within_work)
    made, how = copies.copy_prefixes(str(main_prefix), str(tmp_path / "work"), 3)
    assert how.startswith("one copy of")
    program = "drive_c/windows/system32/kernel32.dll"
    assert not same_file(os.path.join(made[0], program), main_prefix / program)
    assert open(os.path.join(made[0], program), "rb").read() == b"MZ"
    assert all(same_file(os.path.join(prefix, program), os.path.join(made[0], program)) for prefix in made[1:])
    assert all(os.path.isfile(os.path.join(prefix, "user.reg")) for prefix in made)


def test_prefixes_where_nothing_links_are_all_copies(tmp_path, monkeypatch):
    main_prefix = make_prefix(tmp_path / "wineprefix")
    monkeypatch.setattr(copies.os, "link", no_links)
    made, how = copies.copy_prefixes(str(main_prefix), str(tmp_path / "work"), 2)
    assert how.startswith("copies of")
    program = "drive_c/windows/system32/kernel32.dll"
    assert all(open(os.path.join(prefix, program), "rb").read() == b"MZ" for prefix in made)
    assert not same_file(os.path.join(made[0], program), os.path.join(made[1], program))
    assert not [prefix for prefix in made if os.path.exists(os.path.join(prefix, "reg2a3f0001.tmp"))]


def test_the_check_says_once_how_it_made_the_prefixes(tmp_path, monkeypatch):
    build = tmp_path / "build"
    make_prefix(build / "wineprefix")
    said = []
    monkeypatch.setattr(prefixes.subprocess, "run", lambda *a, **k: None)
    monkeypatch.setattr(prefixes.subprocess, "Popen", lambda *a, **k: type("Started", (), {"wait": lambda self: 0})())
    monkeypatch.setattr(copies.os, "link", no_links)
    prefixes.Prefixes(str(build / "wineprefix"), str(tmp_path / "work"), 3, said.append, WINE)
    assert [line for line in said if "prefix" in line.lower()] == \
        [f"  Wine prefixes: copies of {build / 'wineprefix'} (no hard links in {tmp_path / 'work'})"]


def test_a_copy_goes_into_a_folder_that_is_there_already(tmp_path):
    main_prefix = make_prefix(tmp_path / "wineprefix")
    (tmp_path / "there").mkdir()
    copies.copy_prefix(str(main_prefix), str(tmp_path / "there"))
    assert (tmp_path / "there" / "user.reg").is_file()
    assert same_file(tmp_path / "there" / "drive_c/windows/system32/kernel32.dll",
                     main_prefix / "drive_c/windows/system32/kernel32.dll")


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
                            prefixes.same_root(pid):
                        found.append(int(pid))
            except OSError:
                continue
        for pid in found:
            try:
                os.kill(pid, prefixes.signal.SIGKILL)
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
    prefixes.end_prefix(WINE, real)
    main_prefix = str(tmp_path / "wineprefix")
    # Linked where it can be (a tmpfs /tmp, as Debian 13 has, cannot link to the checkout).
    copies.copy_prefix(real, main_prefix)
    subprocess.run(WINE.command("wine", "wineboot"), env=WINE.environment_for(main_prefix), **prefixes.DETACHED,
                   check=True)
    assert prefixes.processes_of(main_prefix)
    # What runs the check names the prefix too (the scripts export it), and is no process of Wine's.
    bystander = subprocess.Popen(["sleep", "600"], env=WINE.environment_for(main_prefix))
    work = str(tmp_path / "work")
    made = [os.path.join(work, f"prefix-{n}") for n in range(2)]
    starting = None
    try:
        started = prefixes.Prefixes(main_prefix, work, 2, lambda text: None, WINE)
        assert started.made == made
        assert bystander.poll() is None, "a process that is not Wine's was ended with the prefix"
        assert prefixes.processes_of(main_prefix) == []
        for prefix in made:
            commands = [command_of(pid) for pid in prefixes.processes_of(prefix)]
            # Its server; the desktop and the services wineboot starts come in their own time.
            assert any("wineserver" in c for c in commands), commands
        assert started.free.qsize() == 2
        # A Wine command still in Debian's /usr/bin/wine, the shell script that
        # starts the loader: not yet the loader, but Wine's all the same.
        wrapper = tmp_path / "bin" / "wine"
        wrapper.parent.mkdir()
        wrapper.write_text("#!/bin/sh -e\nwhile :; do sleep 1; done\n")
        wrapper.chmod(0o755)
        starting = subprocess.Popen([str(wrapper)], env=WINE.environment_for(made[1]), **prefixes.DETACHED)
        # The way seven processes once outlived the check: their server killed first.
        for pid in prefixes.processes_of(made[0]):
            if "wineserver" in command_of(pid):
                os.kill(pid, prefixes.signal.SIGKILL)
        started.stop()
        left = [prefixes.processes_of(prefix) for prefix in made + [main_prefix]]
        # And none comes back: a process of it that was being started would have started a server of its own.
        stayed_quiet = [prefixes.quiet(prefix) for prefix in made]
        # Ended with the prefix: no more than a zombie of ours by now.
        assert starting.poll() == -prefixes.signal.SIGKILL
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
    inside = subprocess.Popen(chroot + [str(root), "/wine"], env=environment, **prefixes.DETACHED)
    here = subprocess.Popen([str(here_wine)], env=environment, **prefixes.DETACHED)
    try:
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and not (command_of(inside.pid) == "/bin/dash" and prefixes.processes_of(prefix)):
            time.sleep(0.05)
        assert command_of(inside.pid) == "/bin/dash" and not prefixes.same_root(inside.pid)
        found = prefixes.processes_of(prefix)
        assert here.pid in found and inside.pid not in found
    finally:
        for process in (inside, here):
            process.kill()
            process.wait()


def test_prefixes_that_fail_half_way_end_every_prefix_they_made(tmp_path, monkeypatch):
    build = tmp_path / "build"
    make_prefix(build / "wineprefix")
    ended, started = [], []
    monkeypatch.setattr(prefixes, "end_prefix", lambda wine, prefix: ended.append(prefix))
    monkeypatch.setattr(prefixes.subprocess, "run", lambda command, env, **streams: started.append(env["WINEPREFIX"]))

    def wineboot(command, env, **streams):
        raise FileNotFoundError(errno.ENOENT, "No such file or directory", "wine")
    monkeypatch.setattr(prefixes.subprocess, "Popen", wineboot)
    with pytest.raises(FileNotFoundError):
        prefixes.Prefixes(str(build / "wineprefix"), str(tmp_path / "work"), 2, lambda text: None, WINE)
    made = [str(tmp_path / "work" / f"prefix-{n}") for n in range(2)]
    # The main prefix before it was copied, then each copy whose server had started.
    assert started == made and ended == [str(build / "wineprefix")] + made


@pytest.mark.parametrize("refusal, copied", [
    (errno.EXDEV, True), (errno.EPERM, True), (errno.EMLINK, True), (errno.EOPNOTSUPP, True), (errno.EACCES, False),
])
def test_a_link_refused_across_file_systems_or_by_the_file_system_is_a_copy(tmp_path, monkeypatch, refusal, copied):
    main_prefix = make_prefix(tmp_path / "wineprefix")

    def refused(*_):
        raise OSError(refusal, os.strerror(refusal))
    monkeypatch.setattr(copies.os, "link", refused)
    if not copied:
        # Any other error is one: the work folder cannot be written.
        with pytest.raises(PermissionError):
            copies.copy_prefix(str(main_prefix), str(tmp_path / "copy"))
    else:
        copies.copy_prefix(str(main_prefix), str(tmp_path / "copy"))
        program = "drive_c/windows/system32/kernel32.dll"
        assert open(tmp_path / "copy" / program, "rb").read() == b"MZ"
        assert not same_file(tmp_path / "copy" / program, main_prefix / program)
