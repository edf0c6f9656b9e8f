"""How the check combines verdicts, each rule with its mixed cases, not only
the one where everything agrees:
- the DLLs of one fault: only the changed ones run; those that share a verdict
  are one, with their toolchains in order; a problem on any is the fault's;
- a claim across its DLLs: a DLL that survives stands for the claim, one that
  is detected proves it wrong, anything else stays what it was; only a claim
  that stands on every DLL keeps a record;
- a fault and its twin: the same changed DLLs (and for a claim, the same claim
  and reason) share the first one's outcomes, each judged by its own note;
- a record and a run: a claim's record decides it unbuilt on its own key alone,
  never with --full, and a fault that claims nothing always runs;
- what verdicts.json and the report say of a fault with several verdicts and of
  its twin, compared whole.
"""
import json

import pytest

from conftest import project_for
from faultcheck import report, scheduler, trees
from faultcheck.scheduler import Check
from faultcheck.faults import Fault
from faultcheck.judge import Expectation, Outcome, Verdict

THREE = ("mingw", "mingw-clang", "clang-cl")
T, U = "Suite.TheCatchingTest", "Suite.AnotherTest"
PASSED = Verdict(Outcome.SURVIVED, note="every test passed")


def mutant(number, **more):
    return Fault(number=number, file="plugin/f.cpp", text="==", replacement="!=", operator="cxx_eq_to_ne", line=4,
                 column=14, start=35, id=f"f.cpp:cxx_eq_to_ne:{number}", **more)


class TableRules:
    """Each DLL's verdict as the table gives it, by fault and toolchain."""

    def __init__(self, answers):
        self.answers, self.asked = answers, []

    def judge(self, fault, preset, dll):
        self.asked.append((fault.number, preset))
        return self.answers[fault.number][preset]


def check_of(tmp_path, faults, answers, full=False):
    check = Check(project_for(tmp_path, presets=THREE), faults, lambda text: None, full=full)
    check.sound_digest = {}
    for preset in THREE:
        sound = tmp_path / f"sound-{preset}.dll"
        sound.write_text(f"sound {preset}")
        check.sound_digest[preset] = trees.digest(str(sound))
    check.budgets_known.set()
    check.fault_runs = TableRules(answers)
    return check


def dlls_of(tmp_path, number, changed):
    """A fault's three DLLs: the sound bytes, but for those changed names, which get the bytes given."""
    made = {}
    for preset in THREE:
        made[preset] = str(tmp_path / f"fault-{number}-{preset}.dll")
        with open(made[preset], "w") as dll:
            dll.write(changed.get(preset, f"sound {preset}"))
    return made


def judge(check, tmp_path, fault, changed):
    check.judge_fault(fault, trees.Built(True, dlls_of(tmp_path, fault.number, changed), "", ""))
    return check.decisions[fault.number]


EQUIVALENT = {"claimed": Expectation.EQUIVALENT, "reason": "nothing can tell"}
UNOBSERVABLE = {"claimed": Expectation.UNOBSERVABLE, "reason": "Windows may differ (docs/windows-check.md step 4)"}
# (case, the fault's claim, each changed DLL's verdict, the decision's text, a problem, what the counts call each)
COMBINED = [
    ("caught on every DLL, by two tests", {},
     {"mingw": Verdict(Outcome.CAUGHT, T), "mingw-clang": Verdict(Outcome.CAUGHT, T, message="another message"),
      "clang-cl": Verdict(Outcome.CAUGHT, U)},
     f"caught by {T} [mingw, mingw-clang]; caught by {U} [clang-cl]", False, ["caught by a test", "caught by a test"]),
    ("caught on one, survived on another", {},
     {"mingw": Verdict(Outcome.CAUGHT, T), "clang-cl": PASSED},
     f"caught by {T} [mingw]; SURVIVED: every test passed [clang-cl]", True, ["caught by a test", "SURVIVED"]),
    ("survived on the last toolchain alone", {},
     {"mingw": Verdict(Outcome.CRASH, T), "mingw-clang": Verdict(Outcome.HANG, T), "clang-cl": PASSED},
     f"crash in {T} [mingw]; hang in {T} [mingw-clang]; SURVIVED: every test passed [clang-cl]", True,
     ["crash in a test", "hang in a test", "SURVIVED"]),
    ("inconclusive on one", {},
     {"mingw-clang": Verdict(Outcome.INCONCLUSIVE, note="no test named"), "clang-cl": Verdict(Outcome.CAUGHT, T)},
     f"INCONCLUSIVE: no test named [mingw-clang]; caught by {T} [clang-cl]", True, ["INCONCLUSIVE", "caught by a test"]),
    ("inconclusive for two reasons", {},
     {"mingw": Verdict(Outcome.INCONCLUSIVE, note="no test named"),
      "clang-cl": Verdict(Outcome.INCONCLUSIVE, note="it passes alone")},
     "INCONCLUSIVE: no test named [mingw]; INCONCLUSIVE: it passes alone [clang-cl]", True,
     ["INCONCLUSIVE", "INCONCLUSIVE"]),
    ("one changed DLL alone runs", {}, {"clang-cl": Verdict(Outcome.CAUGHT, T)},
     f"caught by {T} [clang-cl]", False, ["caught by a test"]),
    ("an equivalent that stands on every DLL", EQUIVALENT, {preset: PASSED for preset in THREE},
     "equivalent (nothing can tell) [mingw, mingw-clang, clang-cl]", False, ["equivalent"]),
    ("an equivalent caught on one DLL", EQUIVALENT, {"mingw": PASSED, "clang-cl": Verdict(Outcome.CAUGHT, T)},
     f"equivalent (nothing can tell) [mingw]; NOT EQUIVALENT: caught by {T} [clang-cl]", True,
     ["equivalent", "NOT EQUIVALENT"]),
    ("an equivalent inconclusive on one DLL", EQUIVALENT,
     {"mingw": PASSED, "clang-cl": Verdict(Outcome.INCONCLUSIVE, note="no test named")},
     "equivalent (nothing can tell) [mingw]; INCONCLUSIVE: no test named [clang-cl]", True,
     ["equivalent", "INCONCLUSIVE"]),
    ("not observable, but a crash on one DLL", UNOBSERVABLE,
     {"mingw": Verdict(Outcome.CRASH, T), "mingw-clang": PASSED},
     f"OBSERVABLE UNDER WINE: crash in {T} [mingw]; not observable under Wine "
     f"({UNOBSERVABLE['reason']}) [mingw-clang]", True, ["OBSERVABLE UNDER WINE", "not observable under Wine"]),
]


@pytest.mark.parametrize("name, claim, per_dll, text, problem, counted", COMBINED, ids=[c[0] for c in COMBINED])
def test_the_verdicts_of_one_faults_dlls_combine_into_its_decision(tmp_path, name, claim, per_dll, text, problem,
                                                                   counted):
    fault = mutant(8, **claim)
    check = check_of(tmp_path, [fault], {8: per_dll})
    decision = judge(check, tmp_path, fault, {preset: f"faulted {preset}" for preset in per_dll})
    assert decision.text == text
    assert decision.problem is problem
    assert [verdict.counted for verdict in decision.verdicts] == counted
    # Each keeps the first message any of its DLLs' runs printed.
    assert [verdict.message for verdict in decision.verdicts] == [
        next((per_dll[preset].message for preset in verdict.presets if per_dll[preset].message), "")
        for verdict in decision.verdicts]
    # Only the changed DLLs ran, each once.
    assert sorted(check.fault_runs.asked) == sorted((8, preset) for preset in per_dll)
    # A claim keeps a record only where it stood on every DLL.
    assert bool(decision.claim_key) is (bool(claim) and not problem)


# (case, the second fault's note, the bytes of its changed DLLs, whether it is the first one's twin)
FIRST_DLLS = {"mingw": "a", "clang-cl": "b"}
TWINS = [
    ("the same changed DLLs", {}, FIRST_DLLS, True),
    ("one changed DLL more", {}, {**FIRST_DLLS, "mingw-clang": "c"}, False),
    ("one changed DLL fewer", {}, {"mingw": "a"}, False),
    ("one DLL's bytes differ", {}, {"mingw": "a", "clang-cl": "c"}, False),
    ("the same DLLs, and a note that it must crash", {"claimed": Expectation.CRASHES}, FIRST_DLLS, True),
    ("the same DLLs, but a claim", EQUIVALENT, FIRST_DLLS, False),
]


@pytest.mark.parametrize("name, rule, changed, twin", TWINS, ids=[c[0] for c in TWINS])
def test_a_fault_is_a_twin_only_of_the_same_dlls_and_judged_by_its_own_note(tmp_path, name, rule, changed, twin):
    first, second = mutant(8), mutant(9, **rule)
    answers = {8: {"mingw": Verdict(Outcome.CAUGHT, T), "clang-cl": PASSED},
               9: {preset: Verdict(Outcome.CRASH, U) for preset in THREE}}
    check = check_of(tmp_path, [first, second], answers)
    judge(check, tmp_path, first, FIRST_DLLS)
    decision = judge(check, tmp_path, second, changed)
    if twin:
        # Its first one's outcomes, judged by its own note, and no run of its own.
        assert [v._replace(twin=0, expectation=Expectation.NONE) for v in decision.verdicts] == \
            check.decisions[8].verdicts
        assert {v.twin for v in decision.verdicts} == {8} and decision.problem
        assert {v.expectation for v in decision.verdicts} == {second.expectation}
        assert decision.text == "the same DLLs as fault 8: " + (check.decisions[8].text if not rule else
                                                                f"NOT A CRASH: caught by {T} [mingw]; NOT A CRASH: "
                                                                "every test passed [clang-cl]")
        assert not [asked for asked in check.fault_runs.asked if asked[0] == 9]
    else:
        assert {v.twin for v in decision.verdicts} == {0}
        assert sorted(preset for number, preset in check.fault_runs.asked if number == 9) == sorted(changed)


def test_twins_of_claims_are_twins_only_for_the_same_reason(tmp_path):
    first, same, other = mutant(8, **EQUIVALENT), mutant(9, **EQUIVALENT), mutant(10, claimed=Expectation.EQUIVALENT, reason="another reason")
    answers = {number: {preset: PASSED for preset in FIRST_DLLS} for number in (8, 9, 10)}
    check = check_of(tmp_path, [first, same, other], answers)
    for fault in (first, same, other):
        judge(check, tmp_path, fault, FIRST_DLLS)
    assert [{v.twin for v in check.decisions[n].verdicts} for n in (8, 9, 10)] == [{0}, {8}, {0}]
    assert check.decisions[10].text == "equivalent (another reason) [mingw, clang-cl]"


# (case, the fault's claim, its record: the key's or another's, --full, decided from its record)
RECORDS = [
    ("a claim with its own key", EQUIVALENT, "own", False, True),
    ("a claim with another key", EQUIVALENT, "other", False, False),
    ("a claim with no record", EQUIVALENT, "", False, False),
    ("a claim with its own key, and --full", EQUIVALENT, "own", True, False),
    ("a not observable claim with its own key", UNOBSERVABLE, "own", False, True),
    ("no claim, with what looks like its key", {}, "own", False, False),
]


@pytest.mark.parametrize("name, claim, record, full, unbuilt", RECORDS, ids=[c[0] for c in RECORDS])
def test_a_record_decides_a_claim_only_on_its_own_key(tmp_path, name, claim, record, full, unbuilt):
    fault = mutant(8, **claim)
    check = check_of(tmp_path, [fault], {8: {"mingw": PASSED}}, full=full)
    key = check.claim_key(fault)
    fault.record = {"own": scheduler.SURVIVED + key, "other": scheduler.SURVIVED + "0" * len(key), "": ""}[record]
    assert check.recorded_claim(fault) is unbuilt
    assert (8 in check.decisions) is unbuilt
    if unbuilt:
        decision = check.decisions[8]
        assert decision.claim_key == key and not decision.problem
        assert (decision.verdicts[0].outcome, decision.verdicts[0].expectation) == (Outcome.SURVIVED,
                                                                                    fault.expectation)
        assert "it survived the whole suite before" in decision.text


def test_verdicts_json_and_the_report_say_several_verdicts_and_a_twin_whole(tmp_path):
    first, twin = mutant(8, **EQUIVALENT), mutant(9, **EQUIVALENT)
    first = Fault(**{**first.__dict__, "start": 35})
    answers = {8: {"mingw": PASSED, "clang-cl": Verdict(Outcome.CAUGHT, T, message="Expected: 1\nActual: 2")}}
    check = check_of(tmp_path, [first, twin], answers)
    judge(check, tmp_path, first, FIRST_DLLS)
    judge(check, tmp_path, twin, FIRST_DLLS)
    records = report.verdict_records([check.decisions[8], check.decisions[9]])
    both = [{"outcome": "survived", "expectation": "equivalent", "problem": False, "counted": "equivalent",
             "test": "", "presets": ["mingw"], "twin": 0, "note": "nothing can tell"},
            {"outcome": "caught", "expectation": "equivalent", "problem": True, "counted": "NOT EQUIVALENT",
             "test": T, "presets": ["clang-cl"], "twin": 0, "note": ""}]
    assert records == [
        {"number": 8, "where": "8 plugin/f.cpp:4:14 [cxx_eq_to_ne]", "problem": True, "verdicts": both},
        {"number": 9, "where": "9 plugin/f.cpp:4:14 [cxx_eq_to_ne]", "problem": True,
         "verdicts": [{**verdict, "twin": 8} for verdict in both]}]
    path = tmp_path / "verdicts.json"
    report.write_report(records, str(path))
    assert json.loads(path.read_text(encoding="utf-8")) == records
    # The report: a claim a test disproves is killed, by that test, with its message; its twin the same.
    (tmp_path / "plugin").mkdir()
    (tmp_path / "plugin" / "f.cpp").write_text("int a;\nint f(int x)\n{\n    return x == 1;\n}\n", encoding="utf-8")
    made = report.mutation_report(project_for(tmp_path, test_sources=()), [check.decisions[8], check.decisions[9]],
                                  "0123abc")
    mutants = made["files"]["plugin/f.cpp"]["mutants"]
    location = {"start": {"line": 4, "column": 14}, "end": {"line": 4, "column": 16}}
    assert [{key: m[key] for key in ("id", "mutatorName", "replacement", "location", "status", "killedBy")}
            for m in mutants] == [
        {"id": first.id, "mutatorName": "cxx_eq_to_ne", "replacement": "!=", "location": location,
         "status": "Killed", "killedBy": [T]},
        {"id": twin.id, "mutatorName": "cxx_eq_to_ne", "replacement": "!=", "location": location,
         "status": "Killed", "killedBy": [T]}]
    assert mutants[0]["statusReason"] == check.decisions[8].text + "\nExpected: 1\nActual: 2"
    assert mutants[1]["statusReason"] == check.decisions[9].text + "\nExpected: 1\nActual: 2"
