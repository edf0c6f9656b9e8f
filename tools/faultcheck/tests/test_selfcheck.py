"""The self-check's own rules: what names a catch, and what does not."""
from faultcheck import selfcheck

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
