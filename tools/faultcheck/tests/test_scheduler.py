"""Who does what when: the whole check run with stand-ins for the build trees,
the Wine prefixes and the runner. A fault's replacement says what its DLLs do
("fails T", "hangs T", "sound" for the unchanged bytes, "no build")."""
import os
import re
import threading
import time
from pathlib import Path

import pytest

from conftest import gtest_result, project_for
from faultcheck import runs, scheduler, trees
from faultcheck.stages import StageFailed
from faultcheck.scheduler import Check
from faultcheck.judge import first_error
from faultcheck.trees import Built
from faultcheck.faults import Fault
from faultcheck.judge import Expectation, Outcome, Verdict
from test_judge import crashed, failed, hung, passed

THREE = ["mingw", "mingw-clang", "clang-cl"]
T, R = "Suite.TheCatchingTest", "Suite.TheRecordedTest"
MINGW_ALONE = project_for(".", presets=("mingw",))
# A wait for another thread past which the test fails: a hang detector, never a speed.
HANG = 120


def kinds(decision):
    """A decision's kinds, and the fault whose verdict it took."""
    twins = {verdict.twin for verdict in decision.verdicts if verdict.twin}
    return ", ".join([verdict.outcome.value for verdict in decision.verdicts] +
                     [f"the same DLLs as fault {twin}" for twin in twins])


def fault(number, replacement, file="plugin/settings.cpp", record="", **more):
    return Fault(number=number, file=file, text="a", replacement=replacement, line=number, record=record, **more)


class World:
    """What the stand-ins were asked, and what they are to do."""

    def __init__(self, tmp_path):
        self.tmp_path = tmp_path
        self.trees, self.prefixes, self.runs, self.counted = [], [], [], []
        self.broken_tree = None        # the index of a tree whose unchanged copy does not build
        self.other_bytes_tree = None   # the index of a tree whose sound DLLs differ
        self.fault_build_error = None  # raised by every faulted build
        self.tree_error = None         # raised by every copy of the tree made
        self.kinds = {}                # a run's name -> what its time counts as
        self.checkout_dll = {}         # preset -> bytes of the DLL built in the checkout


class FakeTree:
    world = None

    def __init__(self, facts, path):
        if self.world.tree_error:
            raise self.world.tree_error
        self.path, self.presets, self.index = path, list(facts.presets), int(path.rsplit("-", 1)[1])
        self.world.trees.append(self)
        self.built_faults = []

    def dlls(self, folder, text_of):
        made = {}
        for preset in self.presets:
            made[preset] = os.path.join(folder, preset, "Velisto.dll")
            os.makedirs(os.path.dirname(made[preset]), exist_ok=True)
            with open(made[preset], "w", encoding="utf-8") as dll:
                dll.write(text_of(preset))
        return made

    def build(self):
        if self.index == self.world.broken_tree:
            return None, "plugin/settings.cpp:3: error: no"
        other = " other" if self.index == self.world.other_bytes_tree else ""
        return self.dlls(self.path, lambda preset: f"{preset} sound{other}"), ""

    def with_fault(self, fault, keep):
        if self.world.fault_build_error:
            raise self.world.fault_build_error
        self.built_faults.append(fault.number)
        # What it built, as a mutant built again in its dead-code form is another text.
        built = "built: " + fault.replacement
        if fault.replacement == "no build":
            return Built(True, None, "plugin/settings.cpp:3: error: no", built)
        return Built(True, self.dlls(keep, lambda preset: f"{preset} sound" if fault.replacement == "sound"
                                     else f"{preset} {fault.replacement}"), "", built)


class FakePrefixes:
    world = None

    def __init__(self, main, work, count, say, wine):
        self.count, self.stopped = count, False
        self.world.prefixes.append(self)

    def stop(self):
        self.stopped = True


class FakeRunner:
    """The sound DLLs pass; a faulted one does what its bytes say, and a hang
    hangs beside others and again in its repeat."""
    world = None

    def __init__(self, facts, prefixes, tests):
        self.budgets, self.suite_seconds = {}, 600
        self.lock = threading.Lock()

    def run(self, dll, name, only=None, patience=1, nice=True, fail_fast=True, kind=None):
        with open(dll, encoding="utf-8") as data:
            says = data.read().split(" ", 1)[1]
        with self.lock:
            self.world.runs.append((dll, name, only, patience, nice, fail_fast))
            self.world.kinds[name] = kind
        if says.startswith(("sound", "passes")):
            if only in ("Endurance.*", "-Endurance.*"):
                test = "Endurance.Long" if only == "Endurance.*" else T
                # Each toolchain's suite takes its own time: the budget is the shortest.
                seconds = {"mingw": 2.0, "mingw-clang": 3.0}.get(dll.split(os.sep)[-2], 4.0)
                return runs.Run(0, seconds, f"[ RUN      ] {test}\n[       OK ] {test} ({seconds * 1000:.0f} ms)\n"
                                            "[  PASSED  ] 1 test.\n", False, gtest_result((test, None, seconds)))
            return passed(only or T)
        action, test = says.split(" ", 1)
        if only not in (None, test):
            return passed(only)
        return {"fails": failed, "crashes": crashed}.get(action, hung)(test)

    def set_budgets(self, times):
        self.budgets = dict(times)

    def count(self, kind, seconds):
        self.world.counted.append((kind, seconds))


@pytest.fixture
def world(tmp_path, monkeypatch):
    made = World(tmp_path)
    for fake in (FakeTree, FakePrefixes, FakeRunner):
        monkeypatch.setattr(fake, "world", made)
    monkeypatch.setattr(trees, "Tree", FakeTree)
    monkeypatch.setattr(scheduler, "Prefixes", FakePrefixes)
    monkeypatch.setattr(runs, "Runner", FakeRunner)

    def checkout_folders(repo, chosen):
        folders = {}
        for preset in chosen:
            folders[preset] = str(tmp_path / "checkout" / preset)
            if preset in made.checkout_dll:
                os.makedirs(folders[preset], exist_ok=True)
                with open(os.path.join(folders[preset], "Velisto.dll"), "w", encoding="utf-8") as dll:
                    dll.write(made.checkout_dll[preset])
        return folders

    monkeypatch.setattr(trees, "preset_folders", checkout_folders)
    monkeypatch.setattr(os, "sched_getaffinity", lambda pid: set(range(6)))
    return made


def unforeseen(*_, **__):
    raise KeyError("unforeseen")


def check(world, faults, chosen=THREE, **options):
    said = []
    facts = project_for(world.tmp_path, presets=tuple(chosen), work=str(world.tmp_path / "work"))
    made = Check(facts, faults, said.append, **options)
    return made, said


@pytest.mark.parametrize("cpus, slots, tree_count, repeats", [(6, 8, 3, 2), (1, 3, 1, 1)])
def test_the_check_sizes_its_runs_and_trees_by_the_cpus_it_may_use(world, monkeypatch, cpus, slots, tree_count,
                                                                  repeats):
    # The CPUs this process may use (taskset), not the machine's.
    monkeypatch.setattr(os, "sched_getaffinity", lambda pid: set(range(cpus)) if pid == 0 else set(range(64)))
    made, said = check(world, [], chosen=THREE)
    assert (made.cpus, made.slots, made.tree_count, made.repeats_at_once()) == (cpus, slots, tree_count, repeats)
    assert made.run()
    assert said[0] == f"fault check: {slots} runs side by side on {cpus} CPUs, each in a Wine prefix of its own; " \
                      f"{tree_count} build trees, each building mingw, mingw-clang, clang-cl"
    assert said[1] == f"  {slots} Wine prefixes ready (0 s)"
    assert said[2] == "sound DLLs built (0 s); the whole suite against each, side by side, while the faults are built"
    assert [prefixes.count for prefixes in world.prefixes] == [slots] and world.prefixes[0].stopped
    assert sorted(tree.index for tree in world.trees) == list(range(tree_count))
    assert Check(project_for("."), [], None, slots=3).slots == 3


def test_every_fault_is_decided_once_by_its_own_rule(world):
    faults = [fault(1, "fails " + T, record=R), fault(2, "fails " + T), fault(3, "sound"), fault(4, "no build"),
              fault(5, "hangs " + T), fault(6, "passes 6", claimed=Expectation.EQUIVALENT, reason="a reason"),
              fault(7, "passes 7", claimed=Expectation.UNOBSERVABLE, reason="its return value (docs/windows-check.md step 4)"),
              fault(8, "no build", operator="cxx_eq_to_ne"), fault(9, "sound", operator="cxx_eq_to_ne")]
    made, said = check(world, faults, chosen=["mingw"])
    assert made.run()
    outcomes = {number: (kinds(decision), decision.text) for number, decision in made.decisions.items()}
    # Faults 1 and 2 build the same DLLs: the one built first (by any of the trees) is judged, the other takes
    # its verdict.
    caught = {1: f"caught by {T} (the record {R} did not catch it) [mingw]", 2: f"caught by {T} [mingw]"}
    first = 1 if made.decisions[1].verdicts[0].twin == 0 else 2
    assert outcomes == {
        first: ("caught", caught[first]),
        3 - first: (f"caught, the same DLLs as fault {first}", f"the same DLLs as fault {first}: {caught[first]}"),
        3: ("same bytes", "SAME BYTES: every DLL is byte for byte the unchanged one"),
        4: ("does not build", "DOES NOT BUILD:\nplugin/settings.cpp:3: error: no"),
        5: ("hang", f"hang in {T} (twice, the second time with twice its budget, once the fault runs had ended) "
                    "[mingw]"),
        6: ("survived", "equivalent (a reason) [mingw]"),
        7: ("survived", "not observable under Wine (its return value (docs/windows-check.md "
                                         "step 4)) [mingw]"),
        8: ("did not compile", "did not compile: plugin/settings.cpp:3: error: no"),
        9: ("same bytes", "equivalent (same bytes)")}, outcomes
    # Each is told by the replacement that was built.
    assert all(decision.replacement == "built: " + decision.fault.replacement for decision in made.decisions.values())
    # Each decision is said once, as it is reached, with its count.
    decided = [line for line in said if line.startswith("[")]
    assert len(decided) == 9 and all(line.startswith(f"[{n}/9, ") for n, line in enumerate(decided, 1))
    assert any(line.endswith(f"plugin/settings.cpp (table line 5): {made.decisions[5].text}") for line in decided)
    # The hang was repeated only once every other run had ended, with twice the patience.
    hang_runs = [run for run in world.runs if "hangs" in Path(run[0]).read_text(encoding="utf-8")]
    assert hang_runs[-1][3:5] == (2, False) and world.runs[-1] == hang_runs[-1]
    # Every faulted build was counted, with its own time.
    builds = [seconds for kind, seconds in world.counted if kind == "builds of a faulted tree"]
    assert len(builds) == 9 and all(seconds >= 0 for seconds in builds)
    # A claim is judged by the whole suite, never by a record.
    assert [run[2] for run in world.runs if "passes 6" in Path(run[0]).read_text(encoding="utf-8")] == [None]


UNOBSERVABLE_NOTE = "Windows may differ (docs/windows-check.md step 4)"


@pytest.mark.parametrize("claim, replacement, outcome, text, problem", [
    # A claim stands when the whole suite passes on every DLL it changes...
    ({"claimed": Expectation.EQUIVALENT, "reason": "why"}, "passes", "survived", "equivalent (why) [mingw, clang-cl]", False),
    ({"claimed": Expectation.UNOBSERVABLE, "reason": UNOBSERVABLE_NOTE}, "passes", "survived",
     f"not observable under Wine ({UNOBSERVABLE_NOTE}) [mingw, clang-cl]", False),
    # ...and a test that catches it, crashes or hangs proves it wrong.
    ({"claimed": Expectation.EQUIVALENT, "reason": "why"}, "fails " + T, "caught", f"NOT EQUIVALENT: caught by {T} [mingw, clang-cl]", True),
    ({"claimed": Expectation.EQUIVALENT, "reason": "why"}, "crashes " + T, "crash",
     f"NOT EQUIVALENT: crash in {T} (exception 0xC0000005) [mingw, clang-cl]", True),
    ({"claimed": Expectation.UNOBSERVABLE, "reason": UNOBSERVABLE_NOTE}, "hangs " + T, "hang",
     f"OBSERVABLE UNDER WINE: hang in {T} (twice, the second time with twice its budget, once the fault runs had "
     "ended) [mingw, clang-cl]", True),
    # The unchanged bytes: an equivalent indeed; not observable on Windows either, which its note must say.
    ({"claimed": Expectation.EQUIVALENT, "reason": "why"}, "sound", "same bytes", "equivalent (why; every DLL byte for byte the unchanged one)",
     False),
    ({"claimed": Expectation.UNOBSERVABLE, "reason": UNOBSERVABLE_NOTE}, "sound", "same bytes",
     "NOT OBSERVABLE ON WINDOWS EITHER: every DLL is byte for byte the unchanged one, so it is equivalent (same "
     "bytes): mend its note", True),
    # Only in a DLL not built here: every DLL built here must stay the unchanged one; one that changes is run.
    ({"claimed": Expectation.ELSEWHERE, "reason": "the msvc DLL, which the Windows job builds"}, "sound", "same bytes",
     "only in a DLL not built here (the msvc DLL, which the Windows job builds)", False),
    ({"claimed": Expectation.ELSEWHERE, "reason": "the msvc DLL, which the Windows job builds"}, "passes", "survived",
     "NOT ONLY IN A DLL NOT BUILT HERE: every test passed [mingw, clang-cl]", True),
    ({"claimed": Expectation.ELSEWHERE, "reason": "the msvc DLL, which the Windows job builds"}, "fails " + T, "caught",
     f"NOT ONLY IN A DLL NOT BUILT HERE: caught by {T} [mingw, clang-cl]", True),
])
def test_every_claim_is_run_and_held_by_the_suite(world, claim, replacement, outcome, text, problem):
    made, _ = check(world, [fault(1, replacement, **claim)], chosen=["mingw", "clang-cl"])
    assert made.run()
    decision = made.decisions[1]
    assert (kinds(decision), decision.text, decision.problem) == (outcome, text, problem)
    assert decision.replacement == "built: " + replacement
    # A claim that stood after a run keeps what it survived, for its record.
    assert bool(decision.claim_key) == (outcome == "survived" and not problem)


def test_a_claim_runs_again_only_when_its_dlls_or_the_test_programs_change(world, tmp_path, monkeypatch):
    programs = tmp_path / "programs"
    programs.mkdir()
    (programs / "velisto_tests.exe").write_text("tests")
    (programs / "velisto_host.exe").write_text("host")
    facts = project_for(world.tmp_path, presets=("mingw",), work=str(world.tmp_path / "work"),
                        tests=str(programs / "velisto_tests.exe"))

    (world.tmp_path / "plugin").mkdir()
    (world.tmp_path / "plugin" / "a.cpp").write_text("int a;")

    # One tree, which goes on to the next fault after a recorded one.
    monkeypatch.setattr(os, "sched_getaffinity", lambda pid: {0})

    def judged(record, full=False):
        world.runs.clear()
        world.trees.clear()
        made = Check(facts, [fault(1, "passes", claimed=Expectation.EQUIVALENT, reason="why", record=record), fault(2, "fails " + T)], [].append,
                     full=full)
        assert made.run() and made.decisions[2].text == f"caught by {T} [mingw]"
        suite_runs = [run for run in world.runs if "passes" in Path(run[0]).read_text(encoding="utf-8")]
        built = [number for tree in world.trees for number in tree.built_faults if number == 1]
        return made.decisions[1], suite_runs + built

    first, ran = judged("")
    assert ran and re.fullmatch(r"[0-9a-f]{16}", first.claim_key)
    # Recorded: decided with neither a build nor a run.
    again, ran = judged(scheduler.SURVIVED + first.claim_key)
    assert not ran and [verdict.outcome for verdict in again.verdicts] == [Outcome.SURVIVED]
    assert "survived the whole suite before" in again.text and again.text.startswith("equivalent (why; ")
    assert not again.problem
    # --full runs it whatever its record says.
    again, ran = judged(scheduler.SURVIVED + first.claim_key, full=True)
    assert ran and again.text == "equivalent (why) [mingw]" and again.claim_key == first.claim_key
    # What it survived on another toolchain, beside it in the record, is kept apart.
    again, ran = judged(f"{scheduler.SURVIVED}0123456789abcdef {scheduler.SURVIVED}{first.claim_key}")
    assert not ran and again.claim_key == first.claim_key
    # Another program beside the test executable, or other bytes of one, is another key;
    # so is another file the DLLs are built from.
    (programs / "velisto_host.exe").write_text("host, changed")
    changed, ran = judged(scheduler.SURVIVED + first.claim_key)
    assert ran and changed.claim_key != first.claim_key
    (world.tmp_path / "plugin" / "a.cpp").write_text("int b;")
    source_changed, ran = judged(scheduler.SURVIVED + changed.claim_key)
    assert ran and source_changed.claim_key != changed.claim_key


def test_the_recorded_tests_run_alone_on_the_sound_dlls_at_once_unless_full(world):
    # The fault that has the record is decided with no run at all: only the
    # runs started at once can have run its record on the sound DLLs.
    faults = [fault(1, "sound", record=R), fault(2, "fails " + T),
              fault(3, "passes", claimed=Expectation.EQUIVALENT, reason="why", record=scheduler.SURVIVED + "0123456789abcdef")]
    made, _ = check(world, faults, chosen=THREE)
    assert made.run()
    # A claim's record is no test: it is never run.
    assert not [run for run in world.runs if run[2] and run[2].startswith(scheduler.SURVIVED)]
    sound_alone = {(run[0].split(os.sep)[-2], run[2]) for run in world.runs if os.sep + "sound" + os.sep in run[0]
                   and run[2] not in ("Endurance.*", "-Endurance.*")}
    assert {(preset, R) for preset in THREE} <= sound_alone
    world.runs.clear()
    made, _ = check(world, faults, chosen=THREE, full=True)
    assert made.run()
    assert not [run for run in world.runs if run[2] == R]


def test_the_baseline_runs_each_sound_suite_in_two_shards_at_full_priority_to_the_end(world):
    made, said = check(world, [fault(1, "fails " + T)], chosen=THREE)
    assert made.run()
    baseline = [run for run in world.runs if run[1].startswith("baseline-")]
    assert sorted((run[0].split(os.sep)[-2], run[2]) for run in baseline) == sorted(
        (preset, shard) for preset in THREE for shard in ("Endurance.*", "-Endurance.*"))
    assert all(run[4:] == (False, False) for run in baseline)
    # Each shard's log is named for it; their time counts as the whole suite's.
    assert sorted(run[1] for run in baseline) == ["baseline-the-long-tests"] * 3 + ["baseline-the-rest"] * 3
    assert {world.kinds[run[1]] for run in baseline} == {"sound DLL, the whole suite (in two runs)"}
    assert made.runner.budgets == {"Endurance.Long": 2.0, T: 2.0}
    for preset, seconds in zip(THREE, (2, 3, 4)):
        assert f"the suite against the sound {preset} DLL: 2 tests passed ({seconds} s)" in said
    assert made.runner.suite_seconds == 4.0
    assert any(line.startswith("budgets: 5 x each test's own time + 5 s (longest 2 s); the recorded test first (")
               for line in said)


def test_tests_chosen_are_the_baseline_whole(world):
    made, _ = check(world, [fault(1, "fails " + T)], chosen=["mingw"], tests="*Hook*")
    assert made.run()
    assert [(run[1], run[2]) for run in world.runs if run[1].startswith("baseline-")] == [("baseline-chosen", "*Hook*")]


@pytest.mark.parametrize("last_line, named", [("[  FAILED  ] Suite.Short (1 ms)", "Suite.Short"),
                                              ("wine: could not load velisto_tests.exe", "no test named")])
def test_a_failing_sound_suite_shows_its_output_names_its_test_and_gives_no_budgets(world, monkeypatch, last_line,
                                                                                     named):
    output = "x" * 5000 + f"\n{last_line}\n"
    original = FakeRunner.run

    def failing(self, dll, name, only=None, **options):
        if name == "baseline-the-rest" and "clang-cl" in dll:
            return runs.Run(1, 1.0, output, False, gtest_result(("Suite.Short", "x.cpp:1\nno"))
                            if named == "Suite.Short" else None)
        return original(self, dll, name, only, **options)

    monkeypatch.setattr(FakeRunner, "run", failing)
    made, said = check(world, [fault(1, "fails " + T)], chosen=THREE)
    assert made.run() is False
    assert output[-4000:] in said
    assert f"the suite FAILED against the unchanged clang-cl plug-in ({named}): no fault can be judged" in said
    assert made.runner.budgets == {} and made.stop.is_set() and 1 not in made.decisions
    assert world.prefixes[0].stopped


@pytest.mark.parametrize("broken, other, says", [
    (0, None, "the unchanged copy does not build:\nplugin/settings.cpp:3: error: no"),
    (1, None, "the unchanged copy does not build:\nplugin/settings.cpp:3: error: no"),
    (None, 2, "the mingw builds of the same sources in different trees differ")])
def test_a_tree_that_does_not_build_or_builds_other_bytes_stops_the_check(world, broken, other, says):
    world.broken_tree, world.other_bytes_tree = broken, other
    faults = [fault(number, f"fails Suite.T{number}") for number in range(1, 30)]
    made, said = check(world, faults, chosen=["mingw"])
    assert made.run() is False
    assert says in said and world.prefixes[0].stopped
    if broken == 0:
        assert not world.runs and len(world.trees) == 1
    else:
        assert made.stop.is_set()


@pytest.mark.parametrize("where, stage", [("build", "build trees"), ("tree", "build trees"),
                                          ("sound copy", "build trees"), ("baseline", "the baseline"),
                                          ("faulted run", "fault runs"), ("repeat", "fault runs")])
def test_what_fails_unforeseen_stops_the_check_in_its_stage(world, monkeypatch, where, stage):
    full = OSError(28, "No space left on device")
    if where == "build":
        world.fault_build_error = full
    if where == "tree":
        world.tree_error = full
    if where == "sound copy":
        monkeypatch.setattr(scheduler.shutil, "copy2", lambda *_: (_ for _ in ()).throw(full))
    original = FakeRunner.run

    def failing(self, dll, name, only=None, **options):
        if where == "repeat" and options.get("patience") == 2:
            raise full
        if where in ("baseline", "faulted run") and name.startswith("baseline-") == (where == "baseline"):
            raise full
        return original(self, dll, name, only, **options)

    monkeypatch.setattr(FakeRunner, "run", failing)
    made, _ = check(world, [fault(1, ("hangs " if where == "repeat" else "fails ") + T)], chosen=["mingw"])
    with pytest.raises(StageFailed) as stopped:
        made.run()
    assert stopped.value.stage == stage and "no space left on the disk" in str(stopped.value)
    assert where == "tree" or world.prefixes[0].stopped
    # What builds and judges faults beside others stops them.
    assert made.stop.is_set() or where in ("tree", "sound copy", "baseline", "repeat")


def test_a_work_folder_that_cannot_be_made_stops_the_check_in_its_stage(world):
    (world.tmp_path / "a-file").write_text("x")
    made = Check(project_for(world.tmp_path, presets=("mingw",), work=str(world.tmp_path / "a-file" / "work")), [],
                 [].append)
    with pytest.raises(StageFailed) as stopped:
        made.run()
    assert stopped.value.stage == "the work folder"


def test_the_sound_dlls_must_be_the_checkouts(world):
    world.checkout_dll = {"mingw": "mingw sound", "clang-cl": "clang-cl older"}
    made, _ = check(world, [], chosen=THREE)
    with pytest.raises(StageFailed) as stopped:
        made.run()
    assert "the clang-cl DLL built from a copy of the tree differs from" in str(stopped.value)
    assert stopped.value.stage == "build trees"
    assert str(stopped.value).endswith("; build the checkout's presets again (scripts/test.sh does)")
    os.remove(world.tmp_path / "checkout" / "clang-cl" / "Velisto.dll")
    world.checkout_dll = {"mingw": "mingw sound"}
    made, _ = check(world, [fault(1, "fails " + T)], chosen=THREE)
    assert made.run() and made.decisions[1].text == f"caught by {T} [mingw, mingw-clang, clang-cl]"


def test_a_tree_builds_the_faults_of_the_file_it_built_last_first(world):
    made, _ = check(world, [], chosen=["mingw"])
    a, b, c = fault(1, "x", file="plugin/a.cpp"), fault(2, "x", file="plugin/b.cpp"), fault(3, "x", file="plugin/b.cpp")
    made.left = [a, b, c]
    assert made.next_fault("plugin/b.cpp") is b
    assert made.next_fault(None) is a
    assert made.next_fault("plugin/a.cpp") is c
    assert made.next_fault("plugin/a.cpp") is None
    made.left = [a]
    made.stop.set()
    assert made.next_fault(None) is None


def test_a_fault_waits_for_the_budgets_and_is_not_judged_once_the_check_stops(world, tmp_path):
    made, _ = check(world, [], chosen=["mingw"])
    made.sound_digest = {"mingw": trees.digest(FakeTree(MINGW_ALONE, str(tmp_path / "tree-0")).build()[0]["mingw"])}
    asked = []
    made.fault_runs = type("Rules", (), {"judge": lambda self, fault, preset, dll: asked.append(fault.number) or
                                    made.fault_runs_verdict})()
    made.fault_runs_verdict = Verdict(Outcome.CAUGHT, T)
    dlls = FakeTree(MINGW_ALONE, str(tmp_path / "tree-9")).dlls(str(tmp_path / "f1"), lambda p: "mingw fails x")
    judging = threading.Thread(target=made.judge_fault, args=(fault(1, "fails x"), Built(True, dlls, "", "")))
    judging.start()
    time.sleep(0.2)
    assert not asked and 1 not in made.decisions
    made.budgets_known.set()
    judging.join(HANG)
    assert asked == [1] and made.decisions[1].text == f"caught by {T} [mingw]"
    other = FakeTree(MINGW_ALONE, str(tmp_path / "tree-8")).dlls(str(tmp_path / "f2"), lambda p: "mingw fails y")
    made.stop.set()
    assert made.judge_fault(fault(2, "fails y"), Built(True, other, "", "")) is None
    assert asked == [1] and 2 not in made.decisions


def test_a_twin_built_while_its_first_is_judged_waits_and_takes_its_verdict(world, tmp_path):
    made, _ = check(world, [], chosen=["mingw"])
    made.sound_digest = {"mingw": "sound"}
    made.fault_runs = type("Rules", (), {"judge": lambda self, fault, preset, dll: Verdict(Outcome.CAUGHT, "X")})()
    dll = tmp_path / "faulted.dll"
    dll.write_text("mingw fails x")
    first, second, third = fault(1, "fails x"), fault(2, "fails x"), fault(3, "fails x")
    # The first is built and waits for the budgets; the twins built meanwhile wait for its verdict.
    judging = threading.Thread(target=made.judge_fault, args=(first, Built(True, {"mingw": str(dll)}, "", "r1")), daemon=True)
    judging.start()
    try:
        deadline = time.monotonic() + HANG
        while not made.twins and time.monotonic() < deadline:
            time.sleep(0.01)
        assert made.judge_fault(second, Built(True, {"mingw": str(dll)}, "", "r2")) is None
        assert made.judge_fault(third, Built(True, {"mingw": str(dll)}, "", "r3")) is None
        assert sorted(made.decisions) == []
    finally:
        made.budgets_known.set()
        judging.join(HANG)
    assert [(n, kinds(made.decisions[n]), made.decisions[n].replacement) for n in (1, 2, 3)] == [
        (1, "caught", "r1"), (2, "caught, the same DLLs as fault 1", "r2"), (3, "caught, the same DLLs as fault 1", "r3")]
    assert made.decisions[3].text == "the same DLLs as fault 1: caught by X [mingw]"


def test_what_deciding_a_waiting_twin_raises_stops_the_check_as_its_firsts_runs_would(world, tmp_path, monkeypatch):
    made, _ = check(world, [], chosen=["mingw"])
    made.sound_digest = {"mingw": "sound"}
    made.fault_runs = type("Rules", (), {"judge": lambda self, fault, preset, dll: Verdict(Outcome.CAUGHT, "X")})()
    dll = tmp_path / "faulted.dll"
    dll.write_text("mingw fails x")
    raised = []

    def judged_first():
        try:
            made.judge_fault(fault(1, "fails x"), Built(True, {"mingw": str(dll)}, "", "r1"))
        except StageFailed as failure:
            raised.append(failure)
    judging = threading.Thread(target=judged_first, daemon=True)
    judging.start()
    deadline = time.monotonic() + HANG
    while not made.twins and time.monotonic() < deadline:
        time.sleep(0.01)
    assert made.judge_fault(fault(2, "fails x"), Built(True, {"mingw": str(dll)}, "", "r2")) is None
    monkeypatch.setattr(made, "decide_as_twin", unforeseen)
    made.budgets_known.set()
    judging.join(HANG)
    assert [failure.stage for failure in raised] == ["fault runs"] and "KeyError" in raised[0].what
    assert made.stop.is_set() and 2 not in made.decisions


def test_an_earlier_runs_work_goes_and_the_work_folder_starts_empty(world, monkeypatch):
    work = world.tmp_path / "work"
    (work / "fault-1").mkdir(parents=True)
    (work / "fault-1" / "record.log").write_text("old")
    (world.tmp_path / "work.earlier").mkdir()
    (world.tmp_path / "work.earlier" / "older.log").write_text("older")
    errors = []
    monkeypatch.setattr(threading, "excepthook", errors.append)
    made, _ = check(world, [], chosen=["mingw"])
    made.clear_work().join()
    assert os.listdir(work) == [] and not os.path.exists(str(work) + ".earlier") and not errors
    os.rmdir(work)
    made.clear_work().join()   # no work folder, and nothing earlier to delete
    assert os.listdir(work) == [] and not errors


@pytest.mark.parametrize("prefixes_fail", [False, True])
def test_the_earlier_work_is_gone_when_the_check_returns_or_stops(world, monkeypatch, prefixes_fail):
    (world.tmp_path / "work").mkdir()
    (world.tmp_path / "work" / "old.log").write_text("old")
    real_rmtree = scheduler.shutil.rmtree

    def slow_rmtree(path, ignore_errors=False):
        time.sleep(0.3)
        real_rmtree(path, ignore_errors)

    monkeypatch.setattr(scheduler.shutil, "rmtree", slow_rmtree)
    if prefixes_fail:
        def failing(self, *arguments):
            raise OSError(28, "No space left on device")
        monkeypatch.setattr(FakePrefixes, "__init__", failing)
    made, _ = check(world, [], chosen=["mingw"])
    if prefixes_fail:
        with pytest.raises(StageFailed):
            made.run()
    else:
        assert made.run()
    assert not os.path.exists(str(world.tmp_path / "work") + ".earlier")


@pytest.mark.parametrize("log, line", [
    ("[1/2] Building\nwarning: x\nplugin/a.cpp:3:5: error: 'y' was not declared\nmore error: later",
     "plugin/a.cpp:3:5: error: 'y' was not declared"),
    ("ninja: build stopped\nlld-link: error LNK2001 unresolved\n", "lld-link: error LNK2001 unresolved"),
    ("nothing useful\n", "no error line in the build's output"),
    # The command that failed comes first, and its -Werror is no error line.
    ("FAILED: plugin/a.cpp.obj\ni686-w64-mingw32-g++ -Wall -Werror -c plugin/a.cpp\nplugin/a.cpp:1:2: error: x\n",
     "plugin/a.cpp:1:2: error: x"),
    ("  plugin/a.cpp:1: error: " + "z" * 300, ("plugin/a.cpp:1: error: " + "z" * 300)[:200])])
def test_a_build_that_fails_is_told_by_its_first_error(log, line):
    assert first_error(log) == line


def test_a_claims_key_changes_with_each_part_of_the_fault(world):
    made, _ = check(world, [], chosen=["mingw"])
    made.sound_digest = {"mingw": "sound"}
    one = Fault(number=1, file="plugin/a.cpp", text="a == 1", replacement="a != 1", start=40, claimed=Expectation.EQUIVALENT, reason="why")
    others = [Fault(**{**one.__dict__, name: value}) for name, value in (
        ("file", "plugin/b.cpp"), ("text", "a == 2"), ("replacement", "a != 2"), ("start", 41))]
    keys = [made.claim_key(fault) for fault in [one] + others]
    assert len(set(keys)) == 5
    # Its number, line and reason are no part of it: the same fault elsewhere in the table keeps its record.
    assert made.claim_key(Fault(**{**one.__dict__, "number": 9, "line": 3, "claimed": Expectation.EQUIVALENT, "reason": "another"})) == keys[0]


def test_a_fault_that_claims_nothing_is_judged_whatever_its_record(world):
    # A record that looks like a claim's does not set a fault apart that claims nothing.
    made, _ = check(world, [], chosen=["mingw"])
    plain = fault(1, "fails " + T)
    made.sound_digest = {"mingw": "sound"}
    plain.record = scheduler.SURVIVED + made.claim_key(plain)
    assert made.recorded_claim(plain) is False
    assert made.decisions == {}


def test_a_claims_inconclusive_run_stays_inconclusive():
    claimed = scheduler.expected(fault(1, "x", claimed=Expectation.EQUIVALENT, reason="why"), Verdict(Outcome.INCONCLUSIVE, note="no test named"))
    assert (claimed.problem, claimed.text) == (True, "INCONCLUSIVE: no test named")


def test_a_claims_key_covers_every_test_program_and_every_file_the_dlls_are_built_from(world):
    tests = world.tmp_path / "build" / "mingw"
    tests.mkdir(parents=True, exist_ok=True)
    (world.tmp_path / "plugin").mkdir(exist_ok=True)
    made_of = {tests / "velisto_tests.exe": "tests", tests / "driver.exe": "driver",
               world.tmp_path / "plugin" / "a.cpp": "int a;", world.tmp_path / "CMakeLists.txt": "project(v)"}

    def digests():
        for path, text in made_of.items():
            path.write_text(text)
        made, _ = check(world, [], chosen=["mingw"])
        assert made.run()
        return made.tests_digest, made.inputs_digest

    # Each file changed in turn changes the digest it belongs to, and only that one.
    before = digests()
    for path, which in zip(made_of, ["tests", "tests", "inputs", "inputs"]):
        made_of[path] += " changed"
        now = digests()
        assert [now[0] != before[0], now[1] != before[1]] == [which == "tests", which == "inputs"], path
        before = now
