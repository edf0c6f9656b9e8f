"""How a run's output is read, on outputs in the test executable's own formats
(GoogleTest's lines, the crash report, the watchdog's report), and the budget
files the watchdog reads for each patience."""
import json
import os
import queue

import pytest

from conftest import SKIPPED, gtest_result, project_for
from faultcheck import runs

P = "Files/HostileSettings.LoadsWhatTheFileMustGiveAndWritesNothingBeforeOk/FlagHex"
OK_LINE = "[       OK ] Suite.Before (3 ms)"


def run(output, exit_code=0, timed_out=False, result=None):
    return runs.Run(exit_code, 1.0, output, timed_out, result)


PASSED = f"[ RUN      ] Suite.Before\n{OK_LINE}\n[==========] 1 test ran.\n[  PASSED  ] 1 test.\n"

# (name, output, GoogleTest's result file, exit code, stopped at the limit,
#  what each reader gives: failed_test, crashed_in, hung_in, passed)
CASES = [
    ("every test passed", PASSED, gtest_result("Suite.Before"), 0, False, None, None, None, True),
    ("a skipped test is no failure", PASSED, gtest_result("Suite.Before", ("Suite.Skipped", SKIPPED)), 0, False,
     None, None, None, True),
    ("a result with no failure and an exit that is not 0 is no pass", PASSED, gtest_result("Suite.Before"), 1, False,
     None, None, None, False),
    ("an exit of 0 without a result file is no pass", PASSED, None, 0, False, None, None, None, False),
    ("a failed test", "", gtest_result("Suite.Before", ("Suite.Failing", "x.cpp:4\nno")), 1, False,
     "Suite.Failing", None, None, False),
    ("of two failed tests the first that ran", "", gtest_result(("Suite.Second", "x.cpp:4\nno"),
                                                                 ("Suite.First", "x.cpp:5\nno")), 1, False,
     "Suite.Second", None, None, False),
    ("a failed test with a parameter", "", gtest_result((P, "x.cpp:4\nno")), 1, False, P, None, None, False),
    ("a crash in a test", "[ RUN      ] Suite.Crashing\n\nCRASH: exception 0xC0000005 at 6C141234 in Suite.Crashing\n",
     None, 0xC0000005, False, None, ("Suite.Crashing", "0xC0000005"), None, False),
    ("a stack overflow in a test with a parameter", f"[ RUN      ] {P}\n\nCRASH: exception 0xC00000FD at 0040AB10 in {P}\n",
     None, 0xC00000FD, False, None, (P, "0xC00000FD"), None, False),
    ("a breakpoint", "[ RUN      ] Suite.Crashing\nCRASH: exception 0x80000003 at 6C141234 in Suite.Crashing\n",
     None, 0x80000003, False, None, ("Suite.Crashing", "0x80000003"), None, False),
    ("a crash outside any test", f"{OK_LINE}\n[==========] 1 test ran.\nCRASH: exception 0xC0000005 at 6C141234 in "
     "(no test).\n", gtest_result("Suite.Before"), 0xC0000005, False, None, ("", "0xC0000005"), None, False),
    ("the watchdog's report", f"[ RUN      ] Suite.Before\n{OK_LINE}\n[ RUN      ] Suite.Hanging\n\nHANG: Suite.Hanging "
     "still running after 9 s\n", None, 3, False, None, None, "Suite.Hanging", False),
    ("stopped at the limit: the test that started and did not end, whatever ended before it",
     f"[ RUN      ] Suite.Before\n{OK_LINE}\n[ RUN      ] Suite.Failing\n[  FAILED  ] Suite.Failing (5 ms)\n"
     "[ RUN      ] Suite.Skipped\n[  SKIPPED ] Suite.Skipped (0 ms)\n[ RUN      ] Suite.Open\n", None, -9, True,
     None, None, "Suite.Open", False),
    ("stopped at the limit before any test", "wine: starting\n", None, -9, True, None, None, "(no test had started)",
     False),
    ("not stopped, no report: no hang", "[ RUN      ] Suite.Open\n", None, 1, False, None, None, None, False),
]


@pytest.mark.parametrize("name, output, result, exit_code, timed_out, failed, crashed, hung, passed", CASES,
                         ids=[case[0] for case in CASES])
def test_what_a_run_says(name, output, result, exit_code, timed_out, failed, crashed, hung, passed):
    seen = run(output, exit_code, timed_out, result)
    assert (seen.failed_test(), seen.crashed_in(), seen.hung_in(), seen.passed()) == (failed, crashed, hung, passed)


FAILURE = "/work/tests/a_test.cpp:41\nExpected equality of these values:\n  a\n    Which is: 1\n  2"
SECOND = "/work/tests/a_test.cpp:42\nValue of: b\n  Actual: false"
TWO_FAILURES = gtest_result(("Suite.Failing", FAILURE))
TWO_FAILURES["testsuites"][0]["testsuite"][0]["failures"].append({"failure": SECOND, "type": ""})


# (name, GoogleTest's result file, the test asked about, its failure message)
MESSAGES = [
    ("the assertion that failed, its place and its values", gtest_result("Suite.Before", ("Suite.Failing", FAILURE)),
     "Suite.Failing", FAILURE),
    ("the first of two", TWO_FAILURES, "Suite.Failing", FAILURE),
    ("a test with a parameter", gtest_result((P, FAILURE + "\n")), P, FAILURE),
    ("only the test's own", gtest_result(("Suite.Other", SECOND), ("Suite.Failing", FAILURE)), "Suite.Failing",
     FAILURE),
    ("a name that only begins the same", gtest_result(("Suite.FailingToo", FAILURE)), "Suite.Failing", ""),
    ("a test that passed", gtest_result("Suite.Before"), "Suite.Before", ""),
    ("a test that never ran", gtest_result("Suite.Before"), "Suite.Failing", ""),
    ("no result file", None, "Suite.Failing", ""),
]


@pytest.mark.parametrize("name, result, test, message", MESSAGES, ids=[case[0] for case in MESSAGES])
def test_the_failure_message_is_the_tests_first_failed_assertion(name, result, test, message):
    assert run("", 1, result=result).failure_message(test) == message


def test_the_crash_and_hang_reports_are_the_test_entrys_own_lines():
    output = "[ RUN      ] Suite.Crashing\nCRASH: exception 0xC0000005 at 6C141234 in Suite.Crashing  \n" \
             "HANG: Suite.Crashing still running after 9 s\n"
    assert run(output).report_line("CRASH") == "CRASH: exception 0xC0000005 at 6C141234 in Suite.Crashing"
    assert run(output).report_line("HANG") == "HANG: Suite.Crashing still running after 9 s"
    assert run("[ RUN      ] Suite.T\nsaid CRASH: no\n").report_line("CRASH") == ""


def test_the_passed_count_and_each_tests_time():
    seen = run("", result=gtest_result(("Suite.Before", None, 0.003), (P, None, 1.25), ("Suite.Failing", "x.cpp:1\nno"),
                                       ("Suite.Skipped", SKIPPED)))
    assert seen.passed_count() == 2
    assert seen.test_times() == {"Suite.Before": 0.003, P: 1.25}


def test_runs_side_by_side_pass_only_together():
    good = run("[  PASSED  ] 1 test.\n", result=gtest_result(("Suite.Good", None, 2.0)))
    bad = run("[  FAILED  ] Suite.Failing (3 ms)\n", exit_code=1, result=gtest_result(("Suite.Failing", "x.cpp:1\nno")))
    assert runs.joined([good, good]).passed()
    joined = runs.joined([good, bad])
    assert not joined.passed() and joined.exit_code == 1 and joined.failed_test() == "Suite.Failing"
    assert joined.test_times() == {"Suite.Good": 2.0}
    assert runs.joined([good, run("", timed_out=True)]).timed_out
    # A part that wrote no result file (it crashed): the whole has none.
    assert runs.joined([good, run("", 0xC0000005)]).result is None


class Started:
    """A stand-in for the run's process: it records what it was given, and
    writes the result file it is to write."""
    seen = []
    result = json.dumps(gtest_result("Suite.Test"))

    def __init__(self, command, env, stdout, cwd=None, **options):
        Started.seen.append((command, env))
        # Nothing to read, and Wine's own notices in the log beside the tests' output.
        assert options["stdin"] == runs.subprocess.DEVNULL and options["stderr"] == runs.subprocess.STDOUT
        # As Wine writes it: UTF-8, and a byte that is none (a test's own garbled output).
        stdout.buffer.write("[ RUN      ] Suite.Test\n\u8a2d\u5b9a ".encode("utf-8") + b"\xff\n[  PASSED  ] 1 test.\n")
        stdout.flush()
        # GoogleTest's result file, where the option names it on Wine's drive Z:.
        wanted = [word for word in command if word.startswith("--gtest_output=json:Z:")]
        if wanted and Started.result is not None:
            with open(wanted[0][len("--gtest_output=json:Z:"):].replace("\\", "/"), "w", encoding="utf-8") as result:
                result.write(Started.result)
        # What a faulted DLL writes to a relative path lands in the folder the run started in.
        with open(os.path.join(cwd or os.getcwd(), "settings written to a relative path"), "w") as written:
            written.write("[Setting]\n")

    def wait(self, timeout=None):
        Started.seen[-1] += (timeout,)
        return 0


@pytest.fixture
def runner(tmp_path, monkeypatch):
    prefixes = type("Prefixes", (), {})()
    prefixes.free = queue.Queue()
    prefixes.free.put(str(tmp_path / "prefix-0"))
    Started.seen = []
    monkeypatch.setattr(runs.subprocess, "Popen", Started)
    made = runs.Runner(project_for(tmp_path, work=str(tmp_path), budget_seconds=5), prefixes)
    (tmp_path / "dll").mkdir()
    return made


def budget_lines(path):
    with open(path) as file:
        return file.read().splitlines()


@pytest.mark.parametrize("patience", [1, 2])
def test_each_patience_has_a_budget_file_the_watchdog_reads(runner, tmp_path, patience):
    runner.set_budgets({"Suite.Quick": 0.5, "Suite.Slow": 4.0})
    # Five times the test's own time, and five seconds; twice that for the repeats alone.
    assert budget_lines(runner.budget_file(patience)) == [f"{7.5 * patience:.1f} Suite.Quick",
                                                          f"{25.0 * patience:.1f} Suite.Slow"]
    dll = str(tmp_path / "dll" / "Velisto.dll")
    assert runner.run(dll, "alone", only="Suite.Quick", patience=patience).passed()
    command, env, limit = Started.seen[-1]
    assert env["VELISTO_TEST_BUDGETS"] == runs.windows_path(runner.budget_file(patience))
    assert env["VELISTO_TEST_BUDGET_SECONDS"] == str(int(25.0 * patience) + 1)
    assert env["VELISTO_TEST_PLUGIN"] == runs.windows_path(dll)
    assert "--gtest_filter=Suite.Quick" in command and "--gtest_fail_fast" in command
    assert command[-1] == "--gtest_output=json:" + runs.windows_path(str(tmp_path / "dll" / "alone.json"))
    assert limit == patience * (7.5 + 30)


def test_before_the_budgets_are_known_a_run_has_no_budget_file(runner, tmp_path):
    runner.run(str(tmp_path / "dll" / "Velisto.dll"), "baseline", only="-Endurance.*", fail_fast=False)
    command, env, _ = Started.seen[-1]
    assert "VELISTO_TEST_BUDGETS" not in env and "--gtest_fail_fast" not in command
    assert env["VELISTO_TEST_BUDGET_SECONDS"] == "601"


def test_a_run_is_logged_beside_its_dll_and_its_scratch_folder_goes(runner, tmp_path, monkeypatch):
    # The checker's own folder: a run must leave nothing in it.
    (tmp_path / "checkout").mkdir()
    monkeypatch.chdir(tmp_path / "checkout")
    made = runner.run(str(tmp_path / "dll" / "Velisto.dll"), "suite")
    # Its output as UTF-8 whatever the locale, a byte that is no UTF-8 replaced;
    # which tests passed, from the result file it wrote beside its log.
    assert "\u8a2d\u5b9a \ufffd\n" in made.output and made.passed() and made.test_times() == {"Suite.Test": 0.012}
    assert os.path.isfile(tmp_path / "dll" / "suite.json")
    # A run that writes none (a crash) is not read as the last one's, nor is half a file read at all.
    for written in (None, '{"testsuites": ['):
        Started.result = written
        assert runner.run(str(tmp_path / "dll" / "Velisto.dll"), "suite").result is None
    Started.result = json.dumps(gtest_result("Suite.Test"))
    _, env, _ = Started.seen[-1]
    assert os.path.isfile(tmp_path / "dll" / "suite.log")
    assert env["VELISTO_TEST_SCRATCH"].startswith(runs.windows_path(str(tmp_path / "scratch")))
    assert not os.listdir(tmp_path / "scratch")
    assert not os.listdir(tmp_path / "checkout")


def test_more_of_what_a_run_says():
    # No passed line: no test passed; of two tests left open, the one that started last.
    assert run("[ RUN      ] Suite.A\n", exit_code=1).passed_count() == 0
    assert run("[ RUN      ] Suite.A\n[ RUN      ] Suite.B\n", exit_code=-9, timed_out=True).hung_in() == "Suite.B"


def test_the_projects_budget_is_five_times_a_tests_time_and_five_seconds(tmp_path):
    prefixes = type("Prefixes", (), {"free": queue.Queue()})()
    made = runs.Runner(project_for(tmp_path, work=str(tmp_path)), prefixes)
    made.set_budgets({"Suite.T": 1.0})
    assert made.budgets == {"Suite.T": 10.0}


def test_runs_as_root_go_without_the_power_to_override_file_modes():
    wine = project_for(".").wine
    assert wine.as_root == ("setpriv", "--inh-caps=-dac_override", "--bounding-set=-dac_override")
    assert wine.command("wine", "x.exe") == (list(wine.as_root) if os.geteuid() == 0 else []) + ["wine", "x.exe"]


def test_a_lowered_priority_is_ten_below_the_checks():
    import subprocess
    import sys
    child = subprocess.run([sys.executable, "-c", "import os; print(os.nice(0))"], capture_output=True, text=True,
                           preexec_fn=runs.lower_priority, check=True)
    assert int(child.stdout) == min(os.nice(0) + 10, 19)


def test_whole_suite_runs_have_the_limit_of_three_suites_and_a_budget(runner, tmp_path):
    dll = str(tmp_path / "dll" / "Velisto.dll")
    runner.run(dll, "suite")
    assert Started.seen[-1][2] == 3 * 600 + 600 + 60          # before the baseline has set anything
    runner.set_budgets({"Suite.Quick": 0.5, "Suite.Slow": 4.0})
    runner.suite_seconds = 100
    runner.run(dll, "suite", patience=2)
    assert Started.seen[-1][2] == 2 * (3 * 100 + 50 + 60)


def test_runs_are_counted_and_their_time_goes_to_their_kind(runner, tmp_path):
    dll = str(tmp_path / "dll" / "Velisto.dll")
    runner.run(dll, "suite", kind="faulted DLL, the whole suite")
    runner.run(dll, "alone")
    assert runner.runs == 2
    assert sorted(runner.spent) == ["alone", "faulted DLL, the whole suite"]
    assert all(seconds >= 0 for kinds in runner.spent.values() for seconds in kinds)
    assert Started.seen[0][1]["VELISTO_TEST_SCRATCH"] != Started.seen[1][1]["VELISTO_TEST_SCRATCH"]


def test_faulted_runs_go_at_a_lower_priority_and_baseline_runs_do_not(tmp_path, monkeypatch):
    given = []

    class Recorded(Started):
        def __init__(self, command, env, stdout, preexec_fn=None, **rest):
            given.append(preexec_fn)
            super().__init__(command, env, stdout, **rest)
    prefixes = type("Prefixes", (), {"free": queue.Queue()})()
    prefixes.free.put(str(tmp_path / "p"))
    monkeypatch.setattr(runs.subprocess, "Popen", Recorded)
    made = runs.Runner(project_for(tmp_path, work=str(tmp_path)), prefixes)
    (tmp_path / "dll").mkdir()
    made.run(str(tmp_path / "dll" / "Velisto.dll"), "suite")
    made.run(str(tmp_path / "dll" / "Velisto.dll"), "baseline", nice=False)
    assert given == [runs.lower_priority, None]


def test_a_run_that_outlives_its_limit_is_stopped_and_says_so(tmp_path, monkeypatch):
    killed = []

    class Endless(Started):
        def wait(self, timeout=None):
            if timeout is not None:
                raise runs.subprocess.TimeoutExpired("wine", timeout)
            return -9

        def kill(self):
            killed.append(True)
    prefixes = type("Prefixes", (), {"free": queue.Queue()})()
    prefixes.free.put(str(tmp_path / "p"))
    monkeypatch.setattr(runs.subprocess, "Popen", Endless)
    made = runs.Runner(project_for(tmp_path, work=str(tmp_path)), prefixes)
    (tmp_path / "dll").mkdir()
    result = made.run(str(tmp_path / "dll" / "Velisto.dll"), "suite")
    assert killed == [True] and result.timed_out and result.exit_code == -9 and not result.passed()
    assert prefixes.free.qsize() == 1   # its prefix is free again


def test_a_runs_environment_is_a_utf8_locale_wine_silent_and_its_prefix(monkeypatch):
    monkeypatch.setenv("LANG", "ja_JP.eucJP")
    monkeypatch.setenv("WINEDEBUG", "+relay")
    env = project_for(".").wine.environment_for("/w/prefix-3", VELISTO_TEST_PLUGIN="Z:\\p\\Velisto.dll")
    names = ("LANG", "LC_ALL", "WINEDEBUG", "WINEARCH", "WINEPREFIX", "VELISTO_TEST_PLUGIN")
    assert {name: env[name] for name in names} == {
        "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "WINEDEBUG": "-all", "WINEARCH": "win32", "WINEPREFIX": "/w/prefix-3",
        "VELISTO_TEST_PLUGIN": "Z:\\p\\Velisto.dll"}
    assert env["PATH"] == os.environ["PATH"]


def test_a_path_is_given_to_wine_on_its_z_drive(tmp_path):
    assert runs.windows_path("/w/fault 7/mingw/Velisto.dll") == "Z:\\w\\fault 7\\mingw\\Velisto.dll"
    assert runs.windows_path("relative") == "Z:" + os.path.abspath("relative").replace("/", "\\")


def test_a_run_stopped_at_its_limit_hangs_in_the_test_that_had_not_ended_whatever_the_others_did():
    output = ("[ RUN      ] A.Passes\n[       OK ] A.Passes (1 ms)\n[ RUN      ] A.Fails\n[  FAILED  ] A.Fails (1 ms)\n"
              "[ RUN      ] A.Skips\n[  SKIPPED ] A.Skips (0 ms)\n[ RUN      ] A.Waits\n")
    assert runs.Run(-9, 60.0, output, True).hung_in() == "A.Waits"
    # Stopped once every test had ended, the last one skipped: no test was running.
    ended = output.replace("[ RUN      ] A.Waits\n", "")
    assert runs.Run(-9, 60.0, ended, True).hung_in() == "(no test had started)"
