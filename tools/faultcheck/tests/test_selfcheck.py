"""The self-check's own rules: what names a catch, and what does not; its
stages' limits; its two tables."""
import os
import subprocess

import pytest

from faultcheck import selfcheck, table

TESTS = "tools/faultcheck/tests"

DUMP = '''Timeout (0:00:30)!
Thread 0x00007f (most recent call first):
  File "/usr/lib/python3.11/threading.py", line 320 in wait
  File "/tmp/w/self-3/tools/faultcheck/faultcheck/verdicts.py", line 64 in passes_alone_on_sound
  File "/tmp/w/self-3/tools/faultcheck/tests/test_verdicts.py", line 181 in test_a_second_asker_waits_for_the_one_sound_run
  File "/usr/lib/python3/dist-packages/_pytest/python.py", line 194 in pytest_pyfunc_call
'''


def test_a_hang_is_named_by_the_test_the_fault_handler_found_running():
    assert selfcheck.hung_test(DUMP, TESTS) == \
        "tools/faultcheck/tests/test_verdicts.py::test_a_second_asker_waits_for_the_one_sound_run"
    assert selfcheck.hung_test("....\n", TESTS) == ""
    in_a_fixture = DUMP.replace("line 181 in test_a_second_asker_waits_for_the_one_sound_run", "line 58 in tree")
    assert selfcheck.hung_test(in_a_fixture, TESTS) == \
        "tools/faultcheck/tests/test_verdicts.py::tree (the fixture of the test)"
    # A helper of the test's file, called by the test, is no fixture: the test is named.
    tests_folder = '  File "/tmp/w/self-3/tools/faultcheck/tests/'
    in_a_helper = DUMP.replace(tests_folder, tests_folder + 'test_verdicts.py", line 20 in decide\n' + tests_folder, 1)
    assert selfcheck.hung_test(in_a_helper, TESTS) == selfcheck.hung_test(DUMP, TESTS)
    elsewhere = DUMP.replace("tests/test_verdicts.py", "faultcheck/runs.py")
    assert selfcheck.hung_test(elsewhere, TESTS) == ""


def test_failing_tests_are_named_from_pytest_and_bats():
    assert selfcheck.failing_tests("FAILED tools/faultcheck/tests/test_a.py::test_b - assert 1\n"
                                   "ERROR tools/faultcheck/tests/test_c.py::d\n"
                                   "not ok 3 the set-up asks for no root\n", "scripts/tests/scripts.bats") == [
        "tools/faultcheck/tests/test_a.py::test_b", "tools/faultcheck/tests/test_c.py::d",
        "scripts.bats: the set-up asks for no root"]


def test_only_a_named_failure_or_hang_is_a_catch():
    assert selfcheck.verdict_text(True, "tools/faultcheck/tests/test_a.py::test_b") == \
        "caught by tools/faultcheck/tests/test_a.py::test_b"
    assert selfcheck.verdict_text(True, "hang in t (still running after 9 s)") == "hang in t (still running after 9 s)"
    assert selfcheck.verdict_text(False, "every test passed") == "SURVIVED"
    assert selfcheck.verdict_text(False, "INCONCLUSIVE: exit 1") == "INCONCLUSIVE: exit 1"


def test_a_stages_limit_is_five_times_its_unmutated_time_and_half_a_minute():
    assert selfcheck.stage_limits([2.0, 10.0, 0.0]) == [40.0, 80.0, 30.0]


def tree_with(tmp_path, rows="", equivalents=""):
    """A repository with one file to fault, and the two tables beside it."""
    (tmp_path / "a.py").write_text("x = 1\ny = 1\nz = 'a\\tb'\n")
    (tmp_path / "self-faults.tsv").write_text("# file, text, replacement, rule, test\n" + rows)
    (tmp_path / "self-mutants.tsv").write_text(equivalents)
    return str(tmp_path)


def test_a_row_is_a_mutant_at_its_text_with_its_rule_and_test(tmp_path):
    repo = tree_with(tmp_path, "a.py\ty = 1\ty = 2\tthe rule\tt.py::test_y\n"
                               "a.py\t'a\\\\tb'\t'a'\tescapes\tt.py::test_z\n")
    first, second = selfcheck.read_rows(repo, os.path.join(repo, "self-faults.tsv"))
    assert (first.file, first.operator, first.line, first.id, first.rule, first.record) == \
        ("a.py", "table row", 2, "row 2", "the rule", "t.py::test_y")
    assert first.apply("x = 1\ny = 1\n") == "x = 1\ny = 2\n"
    assert (second.line, second.replacement) == (3, "'a'")
    assert second.apply("x = 1\ny = 1\nz = 'a\\tb'\n") == "x = 1\ny = 1\nz = 'a'\n"


@pytest.mark.parametrize("row, complaint", [
    ("a.py\t= 1\t= 2\tthe rule\tt.py::test\n", "the text is in a.py 2 times, not once"),
    ("a.py\tw = 1\tw = 2\tthe rule\tt.py::test\n", "the text is in a.py 0 times, not once"),
    ("a.py\ty = 1\ty = 2\t \tt.py::test\n", "expected file, text, replacement, the rule it breaks"),
    ("a.py\ty = 1\ty = 2\tthe rule\n", "expected file, text, replacement, the rule it breaks"),
    ("b.py\ty = 1\ty = 2\tthe rule\tt.py::test\n", "b.py: No such file or directory"),
])
def test_a_row_that_cannot_be_applied_names_itself(tmp_path, row, complaint):
    with pytest.raises(table.TableError, match=complaint) as raised:
        selfcheck.read_rows(str(tmp_path), os.path.join(tree_with(tmp_path, row), "self-faults.tsv"))
    assert "self-faults.tsv:2:" in str(raised.value)


@pytest.mark.parametrize("line, reasons", [
    ("m.py:eq_to_ne:1\ta.py:1\tequivalent: nothing reads it\n", {"m.py:eq_to_ne:1": "nothing reads it"}),
    ("m.py:eq_to_ne:1\ta.py:1\tequivalent:   \n", None),
    ("m.py:eq_to_ne:1\ta.py:1\tnothing reads it\n", None),
    ("m.py:eq_to_ne:1\tequivalent: nothing reads it\n", None),
])
def test_an_equivalent_of_the_self_check_needs_its_reason(tmp_path, line, reasons):
    repo = tree_with(tmp_path, equivalents="# id, where, reason\n" + line)
    if reasons is None:
        with pytest.raises(table.TableError, match="expected id, where, and 'equivalent: <reason>'"):
            selfcheck.read_table(repo, os.path.join(repo, "self-mutants.tsv"))
    else:
        assert selfcheck.read_table(repo, os.path.join(repo, "self-mutants.tsv")) == reasons


class ScriptedSlot(selfcheck.Slot):
    """A copy of the tree whose stages answer from a script, in order: each
    answer an exit status and an output, or a run stopped at its limit (None,
    or the output it left)."""

    def __init__(self, *answers):
        self.path, self.tests, self.scripts_tests = "/t", "tools/faultcheck/tests", "scripts/tests/scripts.bats"
        self.limits = [40, 40, 40]
        self.answers, self.commands = list(answers), []

    def stage(self, command, limit, locale=None):
        self.commands.append(command)
        answer = self.answers.pop(0) if self.answers else (0, "")
        if answer is None or isinstance(answer, str):
            raise subprocess.TimeoutExpired(command, limit, output=answer or "")
        return subprocess.CompletedProcess(command, answer[0], answer[1])


FAILED_B = (1, "FAILED tools/faultcheck/tests/test_a.py::test_b[one case] - assert 1\n")
B = "tools/faultcheck/tests/test_a.py::test_b"


@pytest.mark.parametrize("answers, verdict, alone", [
    # pytest exits 1 when a test failed, 2 when its file failed to load; 4 or 5 when there was nothing to run.
    ((FAILED_B, (1, "")), (True, B + "[one"), [B, "-x"]),
    (((2, "ERROR tools/faultcheck/tests/test_a.py\n"), (2, "")), (True, "tools/faultcheck/tests/test_a.py"),
     ["tools/faultcheck/tests/test_a.py", "-x"]),
    ((FAILED_B, (5, "")), (False, f"INCONCLUSIVE: {B}[one failed beside the other tests, but passed alone"), None),
    ((FAILED_B, (4, "")), (False, "INCONCLUSIVE: "), None),
    # A test that hangs alone is caught where the fault handler names it; a timeout naming no test is no catch.
    ((FAILED_B, DUMP), (True, B + "[one"), None),
    ((FAILED_B, None), (False, "INCONCLUSIVE: "), None),
    # A bats test alone is chosen by its whole name, read literally; one that passes alone is not run again.
    (((0, ""), (0, ""), (1, "not ok 2 release.sh packages (only) the DLL [1.2]\n"), (1, "")),
     (True, "scripts.bats: release.sh packages (only) the DLL [1.2]"),
     ["bats", "-f", r"^release\.sh packages \(only\) the DLL \[1\.2\]$", "scripts/tests/scripts.bats"]),
    (((0, ""), (0, ""), (1, "not ok 2 release.sh packages the DLL\n"), (0, "")),
     (False, "INCONCLUSIVE: scripts.bats: release.sh packages the DLL failed"), None),
])
def test_a_catch_is_a_test_that_fails_again_alone(answers, verdict, alone):
    slot = ScriptedSlot(*answers)
    caught, text = slot.first_failure()
    assert caught == verdict[0] and text.startswith(verdict[1]), text
    if alone:
        assert slot.commands[len(answers) - 1][-len(alone):] == alone


def test_a_test_that_passes_alone_is_left_out_and_the_rest_decides():
    # The first failure was a race; without it, another test fails, and fails alone too.
    slot = ScriptedSlot(FAILED_B, (0, ""), (1, "FAILED tools/faultcheck/tests/test_c.py::test_d - x\n"), (1, ""))
    assert slot.first_failure() == (True, "tools/faultcheck/tests/test_c.py::test_d")
    assert slot.commands[2][-2:] == ["--deselect", B]
    # Nothing else fails: no catch, and the race is named.
    slot = ScriptedSlot(FAILED_B, (0, ""))
    assert slot.first_failure() == (False, f"INCONCLUSIVE: {B}[one failed beside the other tests, but passed alone")
    # A stage whose failures all pass alone is given up after ten, then the next stages run.
    slot = ScriptedSlot(*[FAILED_B, (0, "")] * 10)
    assert slot.first_failure()[0] is False
    assert len(slot.commands) == 20 + 2 and slot.commands[-1][0] == "bats"
