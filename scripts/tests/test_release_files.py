"""The release's files as package.py makes them: the archive's four entries,
stored, with the commit's time and no Unix owner or mode; the DLL and its map
beside it; SHA256SUMS listing all three. And map_resolves.py's reading of a
map file: a stdcall symbol's decoration is no part of its name, in GNU ld's
map as in the MSVC linkers'.
"""
import hashlib
import os
import pathlib
import subprocess
import sys
import zipfile

import pytest
import pytest_timeout  # noqa: F401  (Debian's python3-pytest-timeout)

pytestmark = pytest.mark.timeout(120, method="thread")

SCRIPTS = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SCRIPTS))
import map_resolves  # noqa: E402

# 2021-03-04 05:06:08 UTC: a commit's time, which no fallback gives.
COMMIT_TIME = 1614834368


@pytest.fixture
def built(tmp_path):
    """A repository with one commit at COMMIT_TIME, and a build folder with what the archive takes."""
    repo, build = tmp_path / "repo", tmp_path / "build"
    repo.mkdir()
    env = dict(os.environ, GIT_AUTHOR_DATE=f"{COMMIT_TIME} +0000", GIT_COMMITTER_DATE=f"{COMMIT_TIME} +0000")
    for command in (["init", "-q"], ["-c", "user.name=t", "-c", "user.email=t@example.invalid", "commit", "-q",
                                     "--allow-empty", "-m", "release"]):
        subprocess.run(["git", *command], cwd=repo, env=env, check=True)
    (build / "generated").mkdir(parents=True)
    (build / "generated" / "velisto_version.h").write_text('#define VELISTO_VERSION_TEXT "1.2.3"\n')
    (build / "release-stage").mkdir()
    files = {"Velisto.dll": b"MZ the DLL", "Velisto.map": b"the map",
             "release-stage/readme_ja.txt": "読んでください\r\n".encode("cp932"),
             "release-stage/readme.txt": b"read me\r\n", "release-stage/LICENSE.txt": b"the licence\r\n"}
    for name, data in files.items():
        (build / name).write_bytes(data)
    return repo, build, files


def package(repo, build, dist, check=True, **given):
    env = {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}
    done = subprocess.run([sys.executable, str(SCRIPTS / "package.py"), str(repo), str(build), str(dist)],
                          env={**env, **given}, capture_output=True, text=True, check=check)
    return done.stdout if check else done


def test_the_archive_holds_the_four_files_stored_with_the_commits_time_and_no_unix_mode(built, tmp_path):
    repo, build, files = built
    package(repo, build, tmp_path / "dist")
    with zipfile.ZipFile(tmp_path / "dist" / "Velisto-1.2.3.zip") as archive:
        entries = archive.infolist()
        assert [entry.filename for entry in entries] == ["Velisto.dll", "readme_ja.txt", "readme.txt", "LICENSE.txt"]
        for entry in entries:
            assert entry.compress_type == zipfile.ZIP_STORED
            assert entry.date_time == (2021, 3, 4, 5, 6, 8)
            # Made on MS-DOS, with only the archive attribute: no owner, no mode bits.
            assert (entry.create_system, entry.external_attr) == (0, 0x20)
        assert archive.read("readme_ja.txt") == files["release-stage/readme_ja.txt"]
        assert archive.read("Velisto.dll") == files["Velisto.dll"]


# The entry times are UTC's whatever the machine's zone (Tokyo's is 9 hours
# east); SOURCE_DATE_EPOCH comes first, also where git would refuse.
@pytest.mark.parametrize("given, stamp", [
    ({"TZ": "JST-9"}, (2021, 3, 4, 5, 6, 8)),
    ({"SOURCE_DATE_EPOCH": "1154217600", "GIT_TEST_ASSUME_DIFFERENT_OWNER": "1"}, (2006, 7, 30, 0, 0, 0)),
    ({"SOURCE_DATE_EPOCH": "", "TZ": "JST-9"}, (2021, 3, 4, 5, 6, 8)),
])
def test_the_entry_times_are_the_given_epoch_or_the_commits_in_utc(built, tmp_path, given, stamp):
    repo, build, _ = built
    package(repo, build, tmp_path / "dist", **given)
    with zipfile.ZipFile(tmp_path / "dist" / "Velisto-1.2.3.zip") as archive:
        assert {entry.date_time for entry in archive.infolist()} == {stamp}


# Without an epoch and a commit's time the release is not made, and says why:
# a git that refuses the checkout (another user's), no repository, a time that is no number.
@pytest.mark.parametrize("where, given, says", [
    ("repo", {"GIT_TEST_ASSUME_DIFFERENT_OWNER": "1"},
     "no SOURCE_DATE_EPOCH, and git gives no commit time for {repo}: fatal: detected dubious"),
    ("elsewhere", {}, "no SOURCE_DATE_EPOCH, and git gives no commit time for {repo}: fatal: not a git repository"),
    ("repo", {"SOURCE_DATE_EPOCH": "2021-03-04"}, "SOURCE_DATE_EPOCH is '2021-03-04', not a number of seconds"),
])
def test_without_an_epoch_or_a_commits_time_nothing_is_made_and_it_says_why(built, tmp_path, where, given, says):
    repo, build, _ = built
    repo = tmp_path / where
    repo.mkdir(exist_ok=True)
    done = package(repo, build, tmp_path / "dist", check=False, LC_ALL="C", **given)
    assert done.returncode == 1 and done.stdout == ""
    assert done.stderr.startswith("package.py: " + says.format(repo=repo))
    assert not (tmp_path / "dist").exists()


def test_the_dll_and_its_map_lie_beside_the_archive_and_sha256sums_lists_all_three(built, tmp_path):
    repo, build, files = built
    dist = tmp_path / "dist"
    said = package(repo, build, dist)
    assert (dist / "Velisto.dll").read_bytes() == files["Velisto.dll"]
    assert (dist / "Velisto.map").read_bytes() == files["Velisto.map"]
    sums = (dist / "SHA256SUMS").read_bytes().decode()
    assert sums == "".join(f"{hashlib.sha256((dist / name).read_bytes()).hexdigest()}  {name}\n"
                           for name in ("Velisto-1.2.3.zip", "Velisto.dll", "Velisto.map"))
    assert said == f"{dist / 'Velisto-1.2.3.zip'}\n{sums}"
    # The same bytes every time.
    package(repo, build, tmp_path / "again")
    assert (tmp_path / "again" / "SHA256SUMS").read_bytes() == sums.encode()


def test_a_map_names_each_symbol_without_its_stdcall_decoration():
    gnu = "                0x6c141230                _BKC_OnStart@0\n                0x6c141240                BKC_OnExit\n"
    msvc = " 0001:00000230       _BKC_OnOpenCompose@8       6c141250 f   compose_hook.obj\n"
    assert map_resolves.symbols(gnu + msvc) == {0x6C141230: {"BKC_OnStart"}, 0x6C141240: {"BKC_OnExit"},
                                                0x6C141250: {"BKC_OnOpenCompose"}}
