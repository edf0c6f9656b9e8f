"""The self rows' rules, on a small tree of their own with a pytest test and a
bats test: a row is caught only when the test it names fails on it alone and
passes unchanged; a row that survives, does not apply, names no test that
exists, or names one that fails unchanged is a problem, each named."""
import os
import signal
import subprocess
import sys
import time

import pytest

from conftest import TOOL, escape, project_for
from faultcheck import selfrows, table

BATS = "scripts/tests/scripts.bats"
DETACHED = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
# A wait past which a test fails: a hang detector, never a speed.
HANG = 120
FILES = {
    "mod.py": "def double(x):\n    return x * 2\n",
    "words.txt": "one two\n",
    "tests/test_mod.py": "import os, sys\nsys.path.insert(0, os.path.dirname(os.path.dirname(__file__)))\n"
                         "import mod\n\n\ndef test_double():\n    assert mod.double(2) == 4\n\n\n"
                         "def test_broken():\n    assert False\n\n\n"
                         "def test_the_build_is_linked():\n"
                         "    assert open(os.path.join(os.path.dirname(__file__), '..', 'build', 'out.txt')).read() == 'built'\n",
    ".gitignore": "/build/\n",
    BATS: '@test "the words say two" {\n  grep -q two "$BATS_TEST_DIRNAME/../../words.txt"\n}\n',
}
# file, text, replacement, rule, test; and the outcome each must be judged (with its note, where it says why).
ROWS = [
    ("mod.py", "x * 2", "x * 3", "doubling", "tests/test_mod.py::test_double", "caught"),
    ("mod.py", "x * 2", "2 * x", "doubling, written otherwise", "tests/test_mod.py::test_double", "survived"),
    ("mod.py", "x + 2", "x * 3", "a text that is not there", "tests/test_mod.py::test_double", "does not apply"),
    ("mod.py", "x * 2", "x * 3", "a test that is not there", "tests/test_mod.py::test_absent",
     "inconclusive: tests/test_mod.py::test_absent names no test that exists"),
    ("mod.py", "x * 2", "x * 3", "a test that fails unchanged", "tests/test_mod.py::test_broken",
     "inconclusive: tests/test_mod.py::test_broken fails on the unchanged tree"),
    # A module that no longer loads fails its test file's loading: pytest's exit 2 is a failure.
    ("mod.py", "def double(x):", "def double(x)", "a file that fails to load", "tests/test_mod.py::test_double",
     "caught"),
    ("words.txt", "two", "three", "the words", "scripts.bats: the words say two", "caught"),
    ("words.txt", "one", "ONE", "the words, one the test does not read", "scripts.bats: the words say two",
     "survived"),
    ("words.txt", "two", "three", "a bats test that is not there", "scripts.bats: the words say",
     "inconclusive: scripts.bats: the words say names no test that exists"),
    # What git does not list reaches a copy by its link alone: unchanged, the test passes.
    ("mod.py", "x * 2", "x * 3", "the build, linked", "tests/test_mod.py::test_the_build_is_linked", "survived"),
]


@pytest.fixture
def judged(tmp_path, monkeypatch):
    # Run as a row's test too: the rows of this small tree are judged all the same.
    monkeypatch.delenv(selfrows.INSIDE, raising=False)
    repo = tmp_path / "repo"
    for name, text in FILES.items():
        (repo / name).parent.mkdir(parents=True, exist_ok=True)
        (repo / name).write_text(text)
    git = ["git", "-c", "user.name=t", "-c", "user.email=t@example.invalid"]
    for command in (["init", "-q"], ["add", "-A"], ["commit", "-qm", "a tree"]):
        subprocess.run(git + command, cwd=repo, check=True)
    (repo / "build").mkdir()
    (repo / "build" / "out.txt").write_text("built")
    rows = tmp_path / "self-faults.tsv"
    rows.write_text("# file, text, replacement, rule, test\n" + "".join(
        "\t".join(escape(field) for field in row[:5]) + "\n" for row in ROWS))
    monkeypatch.setattr(selfrows, "TABLE", str(rows))
    said = []
    verdicts = selfrows.judge_rows(project_for(repo, linked=("build",), scripts_tests=BATS), str(tmp_path / "work"),
                                   4, said.append)
    return verdicts, said, repo


def test_each_row_is_judged_by_the_test_it_names_alone(judged):
    verdicts, _, repo = judged
    assert [found.outcome.value + (f": {found.note}" if ":" in row[5] else "") for (_, _, found), row in
            zip(verdicts, ROWS)] == [row[5] for row in ROWS]
    assert [found.problem for _, _, found in verdicts] == [row[5] != "caught" for row in ROWS]
    assert [(fault.file, fault.line, rule, found.test) for fault, rule, found in verdicts] == \
        [(row[0], line, row[3], row[4]) for line, row in enumerate(ROWS, 2)]
    # The checkout is never touched: the rows go to copies.
    assert (repo / "mod.py").read_text() == FILES["mod.py"]


def test_each_problem_is_named_with_its_row_rule_and_change_and_the_count_ends_it(judged):
    _, said, _ = judged
    problems = [row for row in ROWS if row[5] != "caught"]
    assert said[-1].startswith(f"self rows: {len(ROWS)} judged, {len(ROWS) - len(problems)} caught, "
                               f"{len(problems)} problems; 6 tests, ")
    lines = "\n".join(said[:-1])
    for line, row in enumerate(ROWS, 2):
        outcome, _, note = row[5].partition(": ")
        named = f":{line}: {outcome.upper()} [{row[3]}]" + (f": {note}" if note else "")
        assert (named in lines) == (row[5] != "caught"), named
    assert "  mod.py: 'x * 2' -> '2 * x'" in lines


@pytest.mark.parametrize("fields", [
    "mod.py\tx * 2\tx * 3\tdoubling", "mod.py\tx * 2\tx * 3\t\ttests/test_mod.py::test_double",
    "mod.py\tx * 2\tx * 3\tdoubling\t", "mod.py\tx * 2\tx * 3\tdoubling\tt\textra",
])
def test_a_row_without_its_five_fields_is_a_table_error_naming_its_line(tmp_path, fields):
    (tmp_path / "rows.tsv").write_text("# a comment\n" + fields + "\n")
    with pytest.raises(table.TableError, match=r"rows\.tsv:2: expected file, text, replacement, the rule"):
        selfrows.read_rows(str(tmp_path / "rows.tsv"))


def test_the_rows_are_never_judged_from_inside_a_rows_tests(monkeypatch, tmp_path):
    monkeypatch.setenv(selfrows.INSIDE, "1")
    with pytest.raises(selfrows.StageFailed, match="inside a row's own tests"):
        selfrows.judge_rows(project_for(tmp_path), str(tmp_path), 1, print)


def test_a_table_line_that_cannot_be_read_stops_the_rows_naming_it(monkeypatch, tmp_path):
    monkeypatch.delenv(selfrows.INSIDE, raising=False)
    (tmp_path / "rows.tsv").write_text("mod.py\tonly two\n")
    monkeypatch.setattr(selfrows, "TABLE", str(tmp_path / "rows.tsv"))
    with pytest.raises(selfrows.StageFailed, match=r"rows\.tsv:1: expected file.*; mend that line of the table"):
        selfrows.judge_rows(project_for(tmp_path), str(tmp_path / "work"), 1, print)


def test_a_test_that_outlives_the_limit_is_a_hang_and_ends_with_all_it_started(monkeypatch, tmp_path):
    # A hang detector alone: the test it ends would never end by itself.
    (tmp_path / "tests").mkdir()
    (tmp_path / "tests" / "test_waits.py").write_text(
        "import subprocess, time\n\n\ndef test_waits():\n"
        f"    subprocess.Popen(['sleep', '600']).wait()\n")
    copy = selfrows.Copy.__new__(selfrows.Copy)
    copy.path, copy.bats_file = str(tmp_path), str(tmp_path / BATS)
    monkeypatch.setattr(selfrows, "LIMIT_SECONDS", 1)
    assert copy.run("tests/test_waits.py::test_waits") == "hang"
    left = subprocess.run(["pgrep", "-f", "^sleep 600$"], capture_output=True, text=True).stdout.split()
    mine = [pid for pid in left if str(tmp_path) in os.readlink(f"/proc/{pid}/cwd")]
    assert mine == []


def test_asked_to_end_the_rows_end_the_tests_they_run(judged, tmp_path):
    """The test command ends what runs beside a step that failed with SIGTERM:
    the rows' tests, each in a session of its own, end with them."""
    _, _, repo = judged
    (repo / "tests" / "test_waits.py").write_text("import subprocess\n\n\ndef test_waits():\n"
                                                  "    subprocess.run(['sleep', '611'])\n")
    rows = tmp_path / "waiting-rows.tsv"
    rows.write_text("mod.py\tx * 2\tx * 3\twaits\ttests/test_waits.py::test_waits\n")
    script = (f"import sys; sys.path.insert(0, {TOOL!r}); sys.path.insert(0, {TOOL + '/tests'!r})\n"
              "from conftest import project_for\nfrom faultcheck import selfrows\n"
              f"selfrows.TABLE = {str(rows)!r}\n"
              f"selfrows.judge_rows(project_for({str(repo)!r}, linked=('build',), scripts_tests={BATS!r}), "
              f"{str(tmp_path / 'waiting-work')!r}, 2, print)\n")
    environment = {name: value for name, value in os.environ.items() if name != selfrows.INSIDE}
    check = subprocess.Popen([sys.executable, "-c", script], env=environment, **DETACHED)
    try:
        deadline = time.monotonic() + HANG
        while time.monotonic() < deadline and not sleeping():
            time.sleep(0.05)
        assert sleeping(), "the row's test never started"
        check.send_signal(signal.SIGTERM)
        assert check.wait(HANG) == 128 + signal.SIGTERM
        # Killed before the check ended: gone, or ending (SIGKILL pending), never left waiting.
        assert all(ending(pid) for pid in sleeping())
    finally:
        check.kill()
        for pid in sleeping():
            os.kill(pid, signal.SIGKILL)


def sleeping():
    found = subprocess.run(["pgrep", "-x", "-f", "sleep 611"], capture_output=True, text=True).stdout.split()
    return [int(pid) for pid in found]


def ending(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            fields = dict(line.split(":", 1) for line in status if ":" in line)
    except OSError:
        return True
    pending = int(fields.get("SigPnd", "0"), 16) | int(fields.get("ShdPnd", "0"), 16)
    return "Z" in fields.get("State", "") or bool(pending & (1 << (signal.SIGKILL - 1)))
