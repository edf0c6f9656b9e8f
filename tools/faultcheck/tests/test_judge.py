"""The verdict rules, on run outputs in the test executable's own formats and
a fake runner: each case says what every run gives and what the verdict is."""
import os
import re
import threading
import time

import pytest

from conftest import TOOL, gtest_result, project_for
from faultcheck import judge, runs
from faultcheck import scheduler as scheduler_module
from faultcheck.trees import Built
from faultcheck.scheduler import Check
from faultcheck.faults import Fault
from faultcheck.judge import Expectation, Outcome, Verdict

FAULTED, SOUND = "build/faults/fault-7/mingw/Velisto.dll", "build/faults/sound/mingw/Velisto.dll"
T, R = "Suite.TheCatchingTest", "Suite.TheRecordedTest"


def passed(test="Suite.Any"):
    return runs.Run(0, 1.0, f"[ RUN      ] {test}\n[       OK ] {test} (12 ms)\n[==========] 1 test ran.\n"
                            "[  PASSED  ] 1 test.\n", False, gtest_result(test))


def failed(test):
    return runs.Run(1, 1.0, f"[ RUN      ] {test}\nsettings_test.cpp:40: Failure\n[  FAILED  ] {test} (30 ms)\n"
                            f"[==========] 1 test ran.\n[  FAILED  ] 1 test, listed below:\n", False,
                    gtest_result((test, "settings_test.cpp:40\nExpected: x")))


def crashed(test):
    return runs.Run(0xC0000005, 1.0, f"[ RUN      ] {test}\n\nCRASH: exception 0xC0000005 at 6C141234 in {test}\n",
                    False)


def hung(test):
    return runs.Run(3, 9.0, f"[ RUN      ] {test}\n\nHANG: {test} still running after 9 s\n", False)


def stopped_at_limit(test):
    return runs.Run(-9, 60.0, f"[ RUN      ] Suite.Before\n[       OK ] Suite.Before (3 ms)\n[ RUN      ] {test}\n", True)


NAMES_NO_TEST = runs.Run(0xC0000135, 0.2, "wine: could not load velisto_tests.exe\n", False)


class FakeRunner:
    """Answers each run from a table: (which DLL, test or None for the suite,
    a repeat at the end, at normal priority) -> Run; records the runs asked for."""

    def __init__(self, answers):
        self.answers, self.asked, self.patience = answers, [], {}
        self.named = []    # each run's log name, what its time counts as, and whether it stops at a failure

    def run(self, dll, name, only=None, patience=1, nice=True, fail_fast=True, kind=None):
        which = "sound" if dll == SOUND else "faulted"
        alone = not nice
        self.asked.append((which, only, alone))
        self.named.append((which, name, kind or name, fail_fast))
        self.patience[(which, only, alone)] = patience
        for key in ((which, only, alone), (which, only, None)):
            if key in self.answers:
                return self.answers[key]
        raise AssertionError(f"no answer for a run of {only or 'the suite'} on the {which} DLL (alone: {alone})")


def decide(fault, answers, full=False, runner=None):
    """As the scheduler does: judge, then repeat alone what asks for it."""
    runner = runner or FakeRunner(answers)
    rules = scheduler_module.FaultRuns(runner, {"mingw": SOUND}, full)
    per_preset = {"mingw": rules.judge(fault, "mingw", FAULTED)}
    if isinstance(per_preset["mingw"], judge.Pending):
        per_preset = rules.repeat_alone(per_preset, {"mingw": FAULTED})
    return scheduler_module.expected(fault, per_preset["mingw"]), runner.asked


def row(record="", claimed=None):
    return Fault(number=7, file="plugin/settings.cpp", text="a", replacement="b", line=60, record=record,
                 claimed=claimed)


CASES = [
    # (name, fault, answers, kind, test, words the text has, whether it fails the check)
    ("a failing test confirmed alone is the catch", row(),
     {("faulted", None, None): failed(T), ("faulted", T, None): failed(T), ("sound", T, None): passed(T)},
     Outcome.CAUGHT, T, ["caught by " + T], False),
    ("a crash report names the test", row(),
     {("faulted", None, None): crashed(T)}, Outcome.CRASH, T, ["crash in " + T, "0xC0000005"], False),
    ("a row that must crash and crashes", row(claimed=Expectation.CRASHES),
     {("faulted", None, None): crashed(T)}, Outcome.CRASH, T, ["crash in " + T], False),
    ("a row that must crash but only fails", row(claimed=Expectation.CRASHES),
     {("faulted", None, None): failed(T), ("faulted", T, None): failed(T), ("sound", T, None): passed(T)},
     Outcome.CAUGHT, T, ["NOT A CRASH: caught by " + T], True),
    ("a row that must crash but passes", row(claimed=Expectation.CRASHES),
     {("faulted", None, None): passed()}, Outcome.SURVIVED, "", ["NOT A CRASH: every test passed"], True),
    ("a hang beside others that does not hang alone gets the verdict of its run alone", row(),
     {("faulted", None, False): hung(T), ("faulted", T, True): failed(T), ("faulted", T, False): failed(T),
      ("sound", T, None): passed(T)},
     Outcome.CAUGHT, T, ["caught by " + T, "after hanging in " + T + " beside other runs"], False),
    ("a hang again alone, with twice the budget, is the hang", row(),
     {("faulted", None, False): hung(T), ("faulted", T, True): hung(T)},
     Outcome.HANG, T, ["hang in " + T, "twice"], False),
    ("a run stopped at its limit hangs in the test that had not ended", row(),
     {("faulted", None, False): stopped_at_limit(T), ("faulted", T, True): stopped_at_limit(T)},
     Outcome.HANG, T, ["hang in " + T], False),
    ("a run stopped at its limit before any test had started is repeated as the whole suite", row(),
     {("faulted", None, False): runs.Run(-9, 60.0, "", True), ("faulted", None, True): runs.Run(-9, 60.0, "", True)},
     Outcome.HANG, "(no test had started)", ["hang in (no test had started)", "twice"], False),
    ("a hang that passes alone is looked for in the whole suite alone", row(),
     {("faulted", None, False): hung(T), ("faulted", T, True): passed(T), ("faulted", None, True): hung("Suite.Other")},
     Outcome.HANG, "Suite.Other", ["hang in Suite.Other", "whole suite, once the fault runs had ended"], False),
    ("a failure that names no test is inconclusive", row(),
     {("faulted", None, None): NAMES_NO_TEST}, Outcome.INCONCLUSIVE, "", ["INCONCLUSIVE", "named no failing test"], True),
    ("a test that fails in the suite but passes alone is inconclusive", row(),
     {("faulted", None, None): failed(T), ("faulted", T, None): passed(T)},
     Outcome.INCONCLUSIVE, T, ["INCONCLUSIVE", "passes alone"], True),
    ("a catching test that fails alone on the sound DLL too is inconclusive", row(),
     {("faulted", None, None): failed(T), ("faulted", T, None): failed(T), ("sound", T, None): failed(T)},
     Outcome.INCONCLUSIVE, T, ["INCONCLUSIVE", "fails alone on the sound DLL too"], True),
    ("a sound failure beside others that passes alone at the end is a catch", row(),
     {("faulted", None, None): failed(T), ("faulted", T, None): failed(T), ("sound", T, False): failed(T),
      ("sound", T, True): passed(T)},
     Outcome.CAUGHT, T, ["caught by " + T, "once the fault runs had ended"], False),
    ("every test passing is a survivor", row(),
     {("faulted", None, None): passed()}, Outcome.SURVIVED, "", ["SURVIVED"], True),
    ("the recorded test failing is the catch, with no suite run", row(record=R),
     {("faulted", R, None): failed(R), ("sound", R, None): passed(R)}, Outcome.CAUGHT, R, ["caught by " + R], False),
    ("a recorded test that hangs is repeated alone, and is the hang", row(record=R),
     {("faulted", R, False): hung(R), ("faulted", R, True): hung(R)}, Outcome.HANG, R, ["hang in " + R, "twice"], False),
    ("a record run that crashes outside any test sends the fault to the suite", row(record=R),
     {("faulted", R, None): runs.Run(0xC0000005, 1.0, "CRASH: exception 0xC0000005 at 6C141234 in (no test).\n", False),
      ("faulted", None, None): failed(T), ("faulted", T, None): failed(T), ("sound", T, None): passed(T)},
     Outcome.CAUGHT, T, ["caught by " + T, f"the record {R} did not catch it"], False),
    ("a hang that passes alone and in the whole suite alone is a survivor", row(),
     {("faulted", None, False): hung(T), ("faulted", T, True): passed(T), ("faulted", None, True): passed()},
     Outcome.SURVIVED, "", ["SURVIVED", "after hanging in " + T], True),
    ("a row that must crash but hangs twice is no crash", row(claimed=Expectation.CRASHES),
     {("faulted", None, False): hung(T), ("faulted", T, True): hung(T)},
     Outcome.HANG, T, ["NOT A CRASH: hang in " + T, "twice"], True),
    ("a stale record is reported and the real catcher decides", row(record=R),
     {("faulted", R, None): passed(R), ("faulted", None, None): failed(T), ("faulted", T, None): failed(T),
      ("sound", T, None): passed(T)},
     Outcome.CAUGHT, T, ["caught by " + T, f"the record {R} did not catch it"], False),
]


@pytest.mark.parametrize("name, fault, answers, kind, test, words, problem", CASES, ids=[case[0] for case in CASES])
def test_rule(name, fault, answers, kind, test, words, problem):
    verdict, _ = decide(fault, answers)
    assert (verdict.outcome, verdict.test, verdict.problem) == (kind, test, problem), verdict.text
    for word in words:
        assert word in verdict.text
    # What the test printed of it: the failed assertion, or the crash or hang
    # report (a run stopped at its limit has none).
    message = {Outcome.CAUGHT: "settings_test.cpp:40\nExpected: x",
               Outcome.CRASH: f"CRASH: exception 0xC0000005 at 6C141234 in {test}",
               Outcome.HANG: f"HANG: {test} still running after 9 s"}.get(kind, "")
    assert verdict.message == ("" if "stopped at its limit" in name else message)


def test_a_hang_is_repeated_alone_with_twice_the_budget():
    fault = row()
    runner = FakeRunner({("faulted", None, False): hung(T), ("faulted", T, True): hung(T)})
    rules = scheduler_module.FaultRuns(runner, {"mingw": SOUND}, False)
    first = {"mingw": rules.judge(fault, "mingw", FAULTED)}
    assert first["mingw"] == judge.Pending("hang", T) and runner.patience[("faulted", None, False)] == 1
    assert rules.repeat_alone(first, {"mingw": FAULTED})["mingw"].outcome is Outcome.HANG
    assert runner.patience[("faulted", T, True)] == 2


def test_a_recorded_catch_runs_no_suite():
    # The recorded test alone on the faulted DLL, then alone on the sound one: nothing else.
    _, asked = decide(row(record=R), {("faulted", R, None): failed(R), ("sound", R, None): passed(R)})
    assert asked == [("faulted", R, False), ("sound", R, False)]


def test_full_ignores_the_record():
    verdict, asked = decide(row(record=R), {("faulted", None, None): failed(T), ("faulted", T, None): failed(T),
                                            ("sound", T, None): passed(T)}, full=True)
    assert verdict.test == T and ("faulted", R, False) not in asked


def test_a_catching_test_runs_once_alone_on_the_sound_dll():
    runner = FakeRunner({("sound", T, None): passed(T)})
    rules = scheduler_module.FaultRuns(runner, {"mingw": SOUND}, False)
    assert rules.sound_passes(T, "mingw") and rules.sound_passes(T, "mingw")
    assert runner.asked.count(("sound", T, False)) == 1 and runner.patience[("sound", T, False)] == 2


def test_a_second_asker_waits_for_the_one_sound_run():
    import threading
    release = threading.Event()

    class SlowRunner(FakeRunner):
        def run(self, *arguments, **options):
            release.wait(5)
            return super().run(*arguments, **options)
    runner = SlowRunner({("sound", T, None): passed(T)})
    rules = scheduler_module.FaultRuns(runner, {"mingw": SOUND}, False)
    answers = []
    # Daemon threads: a broken rule that leaves one waiting for ever fails the test, not the process's exit.
    askers = [threading.Thread(target=lambda: answers.append(rules.sound_passes(T, "mingw")), daemon=True)
              for _ in range(2)]
    for asker in askers:
        asker.start()
    release.set()
    for asker in askers:
        asker.join(10)
    assert answers == [True, True] and runner.asked.count(("sound", T, False)) == 1


def test_a_sound_run_that_raises_raises_to_every_asker_and_leaves_none_waiting():
    release = threading.Event()

    class BrokenRunner(FakeRunner):
        def run(self, *arguments, **options):
            release.wait(5)
            self.asked.append("sound")
            raise OSError(28, "No space left on device")
    rules = scheduler_module.FaultRuns(BrokenRunner({}), {"mingw": SOUND}, False)
    errors = []

    def ask():
        try:
            rules.sound_passes(T, "mingw")
        except OSError as error:
            errors.append(error.errno)
    askers = [threading.Thread(target=ask, daemon=True) for _ in range(2)]
    for asker in askers:
        asker.start()
    release.set()
    for asker in askers:
        asker.join(10)
    assert errors == [28, 28] and rules.runner.asked == ["sound"]


def test_a_sound_failure_is_run_again_alone_once_per_test_with_twice_the_budget():
    runner = FakeRunner({("faulted", None, None): failed(T), ("faulted", T, None): failed(T),
                         ("sound", T, False): failed(T), ("sound", T, True): passed(T)})
    rules = scheduler_module.FaultRuns(runner, {"mingw": SOUND}, False)
    for number in (7, 8):
        fault = row()
        fault.number = number
        first = {"mingw": rules.judge(fault, "mingw", FAULTED)}
        assert rules.repeat_alone(first, {"mingw": FAULTED})["mingw"].outcome is Outcome.CAUGHT
    assert runner.asked.count(("sound", T, True)) == 1 and runner.patience[("sound", T, True)] == 2


def test_the_whole_suite_alone_after_a_hang_has_twice_the_budget():
    runner = FakeRunner({("faulted", None, False): hung(T), ("faulted", T, True): passed(T),
                         ("faulted", None, True): hung("Suite.Other")})
    rules = scheduler_module.FaultRuns(runner, {"mingw": SOUND}, False)
    fault = row()
    rules.repeat_alone({"mingw": rules.judge(fault, "mingw", FAULTED)}, {"mingw": FAULTED})
    assert runner.patience[("faulted", None, True)] == 2


def test_each_test_has_a_log_name_of_its_own():
    assert scheduler_module.run_name("Files/HostileSettings.LoadsWhat/FlagHex") == "Files_HostileSettings_LoadsWhat_FlagHex"


def test_the_dlls_that_share_a_verdict_are_grouped_and_any_problem_fails():
    caught = Verdict(Outcome.CAUGHT, T, message="mingw's")
    survived = Verdict(Outcome.SURVIVED, note="every test passed")
    grouped = judge.grouped({"mingw": caught._replace(message=""), "clang-cl": survived, "mingw-clang": caught})
    assert grouped == [caught._replace(presets=("mingw", "mingw-clang")), survived._replace(presets=("clang-cl",))]
    assert judge.described(grouped) == \
        f"caught by {T} [mingw, mingw-clang]; SURVIVED: every test passed [clang-cl]"
    assert [verdict.problem for verdict in grouped] == [False, True]
    # A twin's verdicts say whose they are; a claim a test catches is a problem, counted as what it claimed.
    assert judge.described([caught._replace(twin=3)]) == f"the same DLLs as fault 3: caught by {T}"
    wrong = caught._replace(expectation=Expectation.EQUIVALENT)
    assert (wrong.problem, wrong.counted, wrong.text) == (True, "NOT EQUIVALENT", f"NOT EQUIVALENT: caught by {T}")


@pytest.mark.parametrize("verdict, counted, text", [
    (Verdict(Outcome.CAUGHT, T, "the record R did not catch it"), "caught by a test",
     f"caught by {T} (the record R did not catch it)"),
    (Verdict(Outcome.CRASH, T, "exception 0xc0000005"), "crash in a test", f"crash in {T} (exception 0xc0000005)"),
    (Verdict(Outcome.HANG, T), "hang in a test", f"hang in {T}"),
    (Verdict(Outcome.SAME_BYTES), "equivalent", "equivalent (same bytes)"),
    (Verdict(Outcome.SURVIVED, note="why", expectation=Expectation.EQUIVALENT), "equivalent", "equivalent (why)"),
    (Verdict(Outcome.SAME_BYTES, note="why", expectation=Expectation.EQUIVALENT), "equivalent", "equivalent (why)"),
    (Verdict(Outcome.SURVIVED, note="why", expectation=Expectation.UNOBSERVABLE), "not observable under Wine",
     "not observable under Wine (why)"),
    (Verdict(Outcome.SAME_BYTES, note="why", expectation=Expectation.ELSEWHERE), "only in a DLL not built here",
     "only in a DLL not built here (why)"),
    (Verdict(Outcome.SURVIVED, note="every test passed", expectation=Expectation.CAUGHT), "SURVIVED",
     "SURVIVED: every test passed"),
    (Verdict(Outcome.SAME_BYTES, note="why", expectation=Expectation.CAUGHT), "SAME BYTES", "SAME BYTES: why"),
    (Verdict(Outcome.SAME_BYTES, note="why", expectation=Expectation.UNOBSERVABLE),
     "NOT OBSERVABLE ON WINDOWS EITHER", "NOT OBSERVABLE ON WINDOWS EITHER: why"),
    (Verdict(Outcome.CAUGHT, T, expectation=Expectation.ELSEWHERE), "NOT ONLY IN A DLL NOT BUILT HERE",
     f"NOT ONLY IN A DLL NOT BUILT HERE: caught by {T}"),
    (Verdict(Outcome.SURVIVED, note="every test passed", expectation=Expectation.CRASHES), "NOT A CRASH",
     "NOT A CRASH: every test passed"),
    (Verdict(Outcome.INCONCLUSIVE, note="why", expectation=Expectation.CRASHES), "INCONCLUSIVE",
     "INCONCLUSIVE: why"),
    (Verdict(Outcome.CRASH, T, expectation=Expectation.CRASHES), "crash in a test", f"crash in {T}"),
    (Verdict(Outcome.DID_NOT_COMPILE, note="f.cpp:3: error: x"), "did not compile", "did not compile: f.cpp:3: error: x"),
    (Verdict(Outcome.DOES_NOT_BUILD, note="log"), "DOES NOT BUILD", "DOES NOT BUILD:\nlog"),
    (Verdict(Outcome.DOES_NOT_APPLY, note="why"), "DOES NOT APPLY", "DOES NOT APPLY: why"),
    (Verdict(Outcome.HANG, T, expectation=Expectation.UNOBSERVABLE), "OBSERVABLE UNDER WINE",
     f"OBSERVABLE UNDER WINE: hang in {T}"),
], ids=lambda value: f"{value.outcome.value}, {value.expectation.value}" if isinstance(value, Verdict) else None)
def test_each_kind_is_counted_and_said_as_what_it_is(verdict, counted, text):
    assert (verdict.counted, verdict.text) == (counted, text)
    assert verdict.problem == (counted.isupper())


# What the scheduler decides before any run: a row that does not apply, does
# not build or changes no DLL is a problem; for a mutant the last two are a
# compile error and an equivalent, and a mutant that builds a judged fault's
# DLLs takes that fault's verdict.
def scheduler(tmp_path, faults):
    check = Check(project_for(tmp_path, presets=("mingw",)), faults, lambda text: None)
    sound = tmp_path / "sound.dll"
    sound.write_bytes(b"sound")
    check.sound_digest = {"mingw": runs_digest(sound)}
    return check


def runs_digest(path):
    from faultcheck.trees import digest
    return digest(str(path))


def mutant(number=8):
    return Fault(number=number, file="plugin/settings.cpp", text="==", replacement="!=", operator="cxx_eq_to_ne",
                 line=3, column=5, start=10, id=f"settings.cpp:cxx_eq_to_ne:{number}")


NOT_APPLIED = Built(False, None, "the text is not in the file exactly once", "b")
NOT_BUILT = Built(True, None, "f.cpp:3:1: warning: w\nf.cpp:4:2: error: unused x\nmore", "b")


def claim(**note):
    return Fault(number=7, file="plugin/settings.cpp", text="a", replacement="b", line=60, **note)


# (fault, what its tree built, whether its DLL is the sound one) -> (outcome, whether it is a problem)
BEFORE_RUNS = [
    (row(), NOT_APPLIED, False, Outcome.DOES_NOT_APPLY, True),
    (row(), NOT_BUILT, False, Outcome.DOES_NOT_BUILD, True),
    (row(), None, True, Outcome.SAME_BYTES, True),
    (row(claimed=Expectation.CRASHES), None, True, Outcome.SAME_BYTES, True),
    (mutant(), NOT_BUILT, False, Outcome.DID_NOT_COMPILE, False),
    (mutant(), NOT_APPLIED, False, Outcome.DOES_NOT_APPLY, True),
    (mutant(), None, True, Outcome.SAME_BYTES, False),
    (claim(claimed=Expectation.EQUIVALENT, reason="nothing can tell"), None, True, Outcome.SAME_BYTES, False),
    (claim(claimed=Expectation.EQUIVALENT, reason="nothing can tell"), NOT_BUILT, False, Outcome.DOES_NOT_BUILD, True),
    (claim(claimed=Expectation.UNOBSERVABLE, reason="Wine cannot show it"), None, True, Outcome.SAME_BYTES, True),
    (claim(claimed=Expectation.ELSEWHERE, reason="the Windows job builds it"), None, True, Outcome.SAME_BYTES, False),
]


@pytest.mark.parametrize("fault, built, same_bytes, outcome, problem", BEFORE_RUNS, ids=[
    "row does not apply", "row does not build", "row changes no DLL", "row that must crash changes no DLL",
    "mutant does not compile", "mutant does not apply", "mutant changes no DLL", "equivalent changes no DLL",
    "equivalent row does not build", "unobservable changes no DLL", "elsewhere changes no DLL"])
def test_what_is_decided_before_any_run(tmp_path, fault, built, same_bytes, outcome, problem):
    check = scheduler(tmp_path, [fault])
    if not built:
        dll = tmp_path / "built.dll"
        dll.write_bytes(b"sound" if same_bytes else b"faulted")
        built = Built(True, {"mingw": str(dll)}, "", fault.replacement)
    check.judge_fault(fault, built)
    decision = check.decisions[fault.number]
    assert ([verdict.outcome for verdict in decision.verdicts], decision.problem) == ([outcome], problem), decision.text
    # A mutant the compiler refuses is said by the compiler's first complaint.
    if outcome is Outcome.DID_NOT_COMPILE:
        assert decision.text == "did not compile: f.cpp:4:2: error: unused x"


def test_a_row_only_in_a_dll_not_built_here_that_changes_one_built_here_is_run_and_a_problem(tmp_path):
    fault = claim(claimed=Expectation.ELSEWHERE, reason="the Windows job builds it")
    check = scheduler(tmp_path, [fault])
    check.budgets_known.set()
    check.fault_runs = scheduler_module.FaultRuns(FakeRunner({("faulted", None, None): passed()}), {"mingw": SOUND},
                                                  False)
    dll = tmp_path / "faulted.dll"
    dll.write_bytes(b"faulted")
    check.judge_fault(fault, Built(True, {"mingw": str(dll)}, "", fault.replacement))
    decision = check.decisions[fault.number]
    assert decision.problem and decision.text == "NOT ONLY IN A DLL NOT BUILT HERE: every test passed [mingw]"


def test_a_fault_that_builds_the_dlls_of_another_takes_its_verdict(tmp_path):
    first, second = row(), mutant()
    check = scheduler(tmp_path, [first, second])
    check.budgets_known.set()
    dll = tmp_path / "faulted.dll"
    dll.write_bytes(b"faulted")
    check.fault_runs = scheduler_module.FaultRuns(FakeRunner({("faulted", None, None): crashed(T)}), {"mingw": SOUND}, False)
    check.judge_fault(first, Built(True, {"mingw": str(dll)}, "", first.replacement))
    check.judge_fault(second, Built(True, {"mingw": str(dll)}, "", second.replacement))
    assert check.decisions[second.number].per_preset["mingw"].outcome is Outcome.CRASH
    assert "the same DLLs as fault 7" in check.decisions[second.number].text


def test_a_crash_outside_any_test_names_no_catcher():
    outside = runs.Run(0xC0000005, 1.0, "[==========] 3 tests ran.\nCRASH: exception 0xC0000005 at 6C141234 in "
                                        "(no test).\n", False)
    for fault in (row(), row(claimed=Expectation.CRASHES)):
        verdict, _ = decide(fault, {("faulted", None, None): outside})
        assert (verdict.outcome, verdict.test, verdict.problem) == (Outcome.INCONCLUSIVE, "", True), verdict.text
        assert "outside any test" in verdict.text and "0xC0000005" in verdict.text


# Three toolchains: a fault is judged on each DLL it changes, and faults are
# twins only when every changed DLL is the same.
THREE = ["mingw", "mingw-clang", "clang-cl"]


class ByPathRunner:
    """Every faulted DLL fails T, unless its bytes say "crash"; the sound DLLs pass."""

    def __init__(self, sound):
        self.sound, self.asked = set(sound.values()), []

    def run(self, dll, name, only=None, patience=1, nice=True, fail_fast=True, kind=None):
        self.asked.append((dll, only))
        if dll in self.sound:
            return passed(only or "Suite.Any")
        with open(dll, "rb") as data:
            return crashed(T) if b"crash" in data.read() else failed(T)


def three_toolchains(tmp_path, faults):
    check = Check(project_for(tmp_path, presets=tuple(THREE)), faults, lambda text: None)
    sound = {}
    for preset in THREE:
        sound[preset] = str(tmp_path / f"sound-{preset}.dll")
        with open(sound[preset], "wb") as data:
            data.write(f"sound {preset}".encode())
    check.sound_digest = {preset: runs_digest(path) for preset, path in sound.items()}
    check.budgets_known.set()
    check.fault_runs = scheduler_module.FaultRuns(ByPathRunner(sound), sound, False)
    return check


def built(tmp_path, fault, **changed):
    """The three DLLs a fault built: the sound bytes but where changed says."""
    dlls = {}
    for preset in THREE:
        dlls[preset] = str(tmp_path / f"fault-{fault.number}-{preset}.dll")
        with open(dlls[preset], "wb") as data:
            data.write(changed.get(preset.replace("-", "_"), f"sound {preset}").encode())
    return dlls


def test_a_fault_is_judged_on_each_dll_it_changes_and_only_those(tmp_path):
    only_clang_cl, clang_cl_and_mingw, none = mutant(8), mutant(9), mutant(10)
    check = three_toolchains(tmp_path, [only_clang_cl, clang_cl_and_mingw, none])
    check.judge_fault(only_clang_cl, Built(True, built(tmp_path, only_clang_cl, clang_cl="faulted"), "", ""))
    check.judge_fault(clang_cl_and_mingw, Built(True, built(tmp_path, clang_cl_and_mingw, mingw="a", clang_cl="b"), "", ""))
    check.judge_fault(none, Built(True, built(tmp_path, none), "", ""))
    assert list(check.decisions[8].per_preset) == ["clang-cl"]
    assert check.decisions[8].text == f"caught by {T} [clang-cl]"
    # Each catch is confirmed on the sound DLL of its own toolchain, once.
    sound_runs = [(dll, only) for dll, only in check.fault_runs.runner.asked if "sound-" in dll]
    assert sorted(sound_runs) == sorted({(str(tmp_path / f"sound-{preset}.dll"), T) for preset in ("clang-cl", "mingw")})
    assert sorted(check.decisions[9].per_preset) == ["clang-cl", "mingw"]
    assert [verdict.outcome for verdict in check.decisions[10].verdicts] == [Outcome.SAME_BYTES]


def test_twins_share_every_changed_dll(tmp_path):
    first, same, other = mutant(8), mutant(9), mutant(10)
    check = three_toolchains(tmp_path, [first, same, other])
    check.judge_fault(first, Built(True, built(tmp_path, first, mingw="a", clang_cl="b"), "", ""))
    check.judge_fault(same, Built(True, built(tmp_path, same, mingw="a", clang_cl="b"), "", ""))
    check.judge_fault(other, Built(True, built(tmp_path, other, mingw="a", clang_cl="c"), "", ""))
    assert {verdict.twin for verdict in check.decisions[9].verdicts} == {8}
    assert check.decisions[9].text.startswith("the same DLLs as fault 8: ")
    assert {verdict.twin for verdict in check.decisions[10].verdicts} == {0}


def test_a_twin_takes_the_outcomes_and_is_judged_by_what_its_own_note_expects(tmp_path):
    caught, must_crash, its_twin = mutant(8), row(claimed=Expectation.CRASHES), mutant(9)
    check = three_toolchains(tmp_path, [caught, must_crash, its_twin])
    check.judge_fault(caught, Built(True, built(tmp_path, caught, mingw="a"), "", ""))
    check.judge_fault(must_crash, Built(True, built(tmp_path, must_crash, mingw="a"), "", ""))
    # Judged by what it expects: it only fails, so it is not the crash it must be.
    assert [verdict.outcome for verdict in check.decisions[7].verdicts] == [Outcome.CAUGHT]
    assert check.decisions[7].problem
    assert "NOT A CRASH" in check.decisions[7].text
    # And a fault with its DLLs, without that rule, does not inherit its problem.
    check.judge_fault(its_twin, Built(True, built(tmp_path, its_twin, mingw="a"), "", ""))
    assert not check.decisions[9].problem and "the same DLLs as fault 8" in check.decisions[9].text


class ShardRunner:
    """The sound suite in its two shards on each toolchain: each passes but the one named."""

    def __init__(self, failing=None):
        self.failing, self.asked = failing, []

    def run(self, dll, name, only=None, patience=1, nice=True, fail_fast=True, kind=None):
        self.asked.append((dll, only))
        if (dll, only) == self.failing:
            return failed("Endurance.Long" if only == "Endurance.*" else "Suite.Short")
        test = "Endurance.Long" if only == "Endurance.*" else "Suite.Short"
        return runs.Run(0, 2.0, f"[ RUN      ] {test}\n[       OK ] {test} (2000 ms)\n[  PASSED  ] 1 test.\n", False,
                        gtest_result((test, None, 2.0)))

    def set_budgets(self, times):
        self.budgets = times


@pytest.mark.parametrize("failing", [None] + [(f"sound-{preset}", shard) for preset in THREE
                                              for shard in ("Endurance.*", "-Endurance.*")],
                         ids=["all pass"] + [f"{preset} {shard}" for preset in THREE for shard in ("endurance", "rest")])
def test_a_sound_suite_or_shard_that_fails_stops_the_check(tmp_path, failing):
    said = []
    check = Check(project_for(tmp_path, presets=tuple(THREE)), [], said.append)
    check.runner = ShardRunner(failing)
    check.runner.suite_seconds = 0
    check.fault_runs = scheduler_module.FaultRuns(check.runner, {preset: f"sound-{preset}" for preset in THREE}, False)
    check.baseline()
    assert sorted(check.runner.asked) == sorted((f"sound-{preset}", shard) for preset in THREE
                                                for shard in ("Endurance.*", "-Endurance.*"))
    assert check.budgets_known.is_set()
    if failing is None:
        assert not check.stop.is_set() and check.runner.budgets == {"Endurance.Long": 2.0, "Suite.Short": 2.0}
    else:
        preset = failing[0].split("-", 1)[1]
        assert check.stop.is_set()
        assert any(f"the suite FAILED against the unchanged {preset} plug-in" in line for line in said)


class RepeatingRules:
    """Repeats that wait for each other: a barrier of the number that must run
    at once. Its timeout only detects a pool too narrow to fill it."""

    def __init__(self, at_once):
        self.barrier, self.lock, self.running, self.most = threading.Barrier(at_once, timeout=120), threading.Lock(), 0, 0

    def repeat_alone(self, per_preset, changed):
        with self.lock:
            self.running += 1
            self.most = max(self.most, self.running)
        try:
            self.barrier.wait()
        except threading.BrokenBarrierError:
            pass   # a pool too narrow: the count below tells it
        time.sleep(0.05)   # time for any repeat beyond the number to start beside these
        with self.lock:
            self.running -= 1
        return {preset: Verdict(Outcome.HANG, T) for preset in changed}


@pytest.mark.parametrize("cpus, presets, at_once", [(15, THREE, 5), (16, THREE, 5), (2, THREE, 1), (4, ["mingw"], 4)])
def test_the_repeats_at_the_end_go_side_by_side_a_run_per_cpu(tmp_path, cpus, presets, at_once):
    faults = [mutant(number) for number in range(8, 8 + 2 * at_once)]
    check = Check(project_for(tmp_path, presets=tuple(presets)), faults, lambda text: None)
    check.cpus, check.fault_runs = cpus, RepeatingRules(at_once)
    check.repeat_at_the_end([(fault, {}, {preset: "dll" for preset in presets}, "") for fault in faults])
    assert check.fault_runs.most == at_once
    assert sorted(check.decisions) == [fault.number for fault in faults]
    assert all(decision.text == f"hang in {T} [{', '.join(presets)}]" for decision in check.decisions.values())


ALONE_T = "alone-" + scheduler_module.run_name(T)


# Each run's name is its log's beside the DLL; what it counts as is its line in
# "where the time went". (case, [(DLL, name, counted as, stops at the first failure)])
NAMED = [
    ("a failing test confirmed alone is the catch", [
        ("faulted", "suite", "faulted DLL, the whole suite", True),
        ("faulted", "alone", "faulted DLL, the failing test alone", True),
        ("sound", ALONE_T, "sound DLL, a catching test alone", True)]),
    ("the recorded test failing is the catch, with no suite run", [
        ("faulted", "record", "faulted DLL, the recorded test", False),
        ("sound", "alone-" + scheduler_module.run_name(R), "sound DLL, a catching test alone", True)]),
    ("a hang that passes alone is looked for in the whole suite alone", [
        ("faulted", "suite", "faulted DLL, the whole suite", True),
        ("faulted", "hang-alone", "hang-alone", True), ("faulted", "suite-alone", "suite-alone", True)]),
    ("a sound failure beside others that passes alone at the end is a catch", [
        ("faulted", "suite", "faulted DLL, the whole suite", True),
        ("faulted", "alone", "faulted DLL, the failing test alone", True),
        ("sound", ALONE_T, "sound DLL, a catching test alone", True),
        ("sound", "alone-again-" + scheduler_module.run_name(T), "sound DLL, a catching test alone again", True)]),
]


@pytest.mark.parametrize("name, named", NAMED, ids=[case[0] for case in NAMED])
def test_each_run_is_named_and_counted_as_what_it_is(name, named):
    _, fault, answers, *_ = next(case for case in CASES if case[0] == name)
    runner = FakeRunner(answers)
    decide(fault, answers, runner=runner)
    assert runner.named == named


def test_a_hangs_message_is_its_repeats_report_line_and_a_crashs_its_own():
    hang, _ = decide(row(), {("faulted", None, False): hung(T), ("faulted", T, True): hung(T)})
    assert hang.message == f"HANG: {T} still running after 9 s"
    crash, _ = decide(row(), {("faulted", None, None): crashed(T)})
    assert crash.message == f"CRASH: exception 0xC0000005 at 6C141234 in {T}"


def test_the_readme_gives_each_expectation_the_outcomes_the_judge_allows():
    with open(os.path.join(TOOL, "README.md"), encoding="utf-8") as readme:
        rows = re.findall(r"^\| (none|caught|crashes|equivalent|not observable under Wine|only in a DLL not built here)"
                          r"\b[^|]*\| ([^|]+) \|", readme.read(), re.M)
    assert {name: set(allowed.split(", ")) for name, allowed in rows} == {
        expectation.value: {outcome.value for outcome in judge.ALLOWED[expectation]}
        for expectation in Expectation}
