"""Who does what when (the README's "The stages"): build trees hand each built
fault to the run pool, which judges it while the tree builds the next; the
baseline runs beside the first builds; what hung or failed on the sound DLL
beside other runs is repeated alone at the end."""
import dataclasses
import glob
import hashlib
import os
import re
import shutil
import threading
import time
from concurrent.futures import Future
from contextlib import contextmanager
from dataclasses import dataclass

from . import judge, runs, trees
from .prefixes import Prefixes
from .judge import CLAIMS, Outcome, Pending, Verdict, noted
from .parallel import pool, side_by_side
from .stages import StageFailed, stage

# A claim's record: the digests it survived on, one for each toolchain it was
# last written on (Debian 12's and 13's build other bytes).
SURVIVED = "survived:"
SURVIVED_KEPT = 4


@dataclass
class Decision:
    """What became of one fault: one verdict for each distinct verdict of its
    DLLs (or one, decided before any DLL ran)."""
    fault: object
    verdicts: list
    replacement: str = ""          # the replacement that was built
    claim_key: str = ""            # a claim that survived: the digest of what it survived on

    @property
    def problem(self):
        return any(verdict.problem for verdict in self.verdicts)

    @property
    def text(self):
        return judge.described(self.verdicts)

    @property
    def per_preset(self):
        return {preset: verdict for verdict in self.verdicts for preset in verdict.presets}

    def waits_for(self, expectation):
        """Whether the fault is one the runs here cannot settle, as its note expects."""
        return self.fault.expectation is expectation and not self.problem


def expected(fault, verdict):
    """A verdict as the fault's note expects it: a claim that survived says its reason."""
    verdict = verdict._replace(expectation=fault.expectation)
    if fault.expectation in CLAIMS and verdict.outcome is Outcome.SURVIVED:
        verdict = verdict._replace(note=fault.reason)
    return verdict


def files_digest(paths, folder):
    """A digest of the files among paths, by their names within folder and their bytes."""
    return hashlib.sha256("".join(f"{os.path.relpath(path, folder)} {trees.digest(path)}\n" for path in sorted(paths)
                                  if os.path.isfile(path)).encode()).hexdigest()


def run_name(test):
    return re.sub(r"[^A-Za-z0-9]+", "_", test)


class FaultRuns:
    """The runs judging needs (through runs.Runner, or a fake one): of a faulted
    DLL, and of the sound DLL of its toolchain to confirm a catch on."""

    def __init__(self, runner, sound, full):
        self.runner = runner
        self.sound = sound           # preset -> sound DLL
        self.full = full
        self.lock = threading.Lock()
        self.answers = {}            # what once() was asked -> a Future of its answer

    def once(self, key, work):
        """work() run by the first to ask for its key: what it returned, or raised,
        reaches every asker."""
        with self.lock:
            answer = self.answers.get(key)
            mine = answer is None
            if mine:
                answer = self.answers[key] = Future()
        if mine:
            try:
                answer.set_result(work())
            except BaseException as error:
                answer.set_exception(error)
        return answer.result()

    def sound_passes(self, test, preset, again=False):
        """Whether the test passes alone on the sound DLL: once per test and
        toolchain, and once more at the end (again) after it failed beside others."""
        name = f"alone-{'again-' if again else ''}{run_name(test)}"
        return self.once((name, preset), lambda: self.runner.run(
            self.sound[preset], name, only=test, patience=2, nice=not again,
            kind="sound DLL, a catching test alone" + (" again" if again else "")).passed())

    def judge(self, fault, preset, dll):
        """The Verdict (or Pending) for one faulted DLL: the recorded test first, alone;
        otherwise, or with --full, the whole suite."""
        record = fault.record if not self.full else ""
        if record:
            run = self.runner.run(dll, "record", only=record, fail_fast=False, kind="faulted DLL, the recorded test")
            if run.crashed_in() or run.hung_in() or (not run.passed() and run.failed_test() == record):
                verdict = self.verdict_of(preset, dll, run, confirmed_alone=True)
                if isinstance(verdict, Pending) or verdict.outcome is not Outcome.INCONCLUSIVE:
                    return verdict
        verdict = self.verdict_of(preset, dll, self.runner.run(dll, "suite", kind="faulted DLL, the whole suite"))
        return verdict._replace(note=noted(verdict.note, f"the record {record} did not catch it")) if record else verdict

    def verdict_of(self, preset, dll, run, confirmed_alone=False, note=""):
        """A crash or a hang first, then what the tests ended in, then a failing test confirmed alone."""
        verdict = judge.stopped(run, note) or judge.ended(run, note)
        if verdict:
            return verdict
        test = run.failed_test()
        alone = None if confirmed_alone else self.runner.run(dll, "alone", only=test,
                                                             kind="faulted DLL, the failing test alone")
        sound_passed = (alone is not None and alone.passed()) or self.sound_passes(test, preset)
        return judge.confirmed(run, alone, sound_passed, note)

    def settle_hang(self, preset, dll, first):
        """A run that hung beside others, repeated with twice the patience: the
        test alone, then (when it passes) the whole suite alone."""
        only = first if not first.startswith("(") else None     # "(no test had started)": the whole suite
        run = self.runner.run(dll, "hang-alone", only=only, patience=2, nice=False)
        verdict = judge.hung_again(run)
        if verdict:
            return verdict
        if only and run.passed():
            run = self.runner.run(dll, "suite-alone", patience=2, nice=False)
            verdict = judge.hung_again(run, whole_suite=True)
            if verdict:
                return verdict
        # Not hung now: a verdict, or a catching test to try on the sound DLL again.
        return self.verdict_of(preset, dll, run, note=f"repeated, after hanging in {first} beside other runs")

    def repeat_alone(self, per_preset, changed):
        """Settles the Pending verdicts: the hangs side by side, then the catching
        tests that failed on the sound DLL."""
        per_preset = dict(per_preset)
        hangs = [preset for preset, verdict in per_preset.items()
                 if isinstance(verdict, Pending) and verdict.reason == "hang"]
        per_preset.update(zip(hangs, side_by_side(
            lambda preset: self.settle_hang(preset, changed[preset], per_preset[preset].test), hangs)))
        for preset, pending in per_preset.items():
            if isinstance(pending, Pending):
                per_preset[preset] = judge.sound_again(pending, self.sound_passes(pending.test, preset, again=True))
        return per_preset


class Check:
    def __init__(self, project, faults, say, full=False, tests=None, slots=None, warn=None):
        self.project, self.repo, self.faults, self.say = project, project.repo, faults, say
        self.warn = warn or say     # what stops the check: said even when the rest is not
        self.full, self.presets, self.tests = full, list(project.presets), tests
        self.work = project.work
        self.cpus = len(os.sched_getaffinity(0))
        # A run leaves its CPU idle while it waits (for the wineserver, for the
        # dialog driver's ticks): two more runs than CPUs keep them busy. A tree
        # builds its DLLs side by side, and the builds and the runs share the
        # CPUs: half as many trees as CPUs (docs/notes.md has the measurements).
        self.slots = slots or self.cpus + 2
        self.tree_count = max(1, self.cpus // 2)
        self.began = time.monotonic()
        self.decisions = {}        # fault number -> Decision
        self.sound_digest = {}
        self.twins = {}            # the digests of a fault's changed DLLs -> the first fault built so
        self.waiting = {}          # the number of a fault not decided yet -> [(its twin, replacement)]
        self.budgets_known = threading.Event()
        self.stop = threading.Event()   # set when no fault can be judged
        self.lock = threading.Lock()
        self.runner = self.fault_runs = None
        self.tests_digest = self.inputs_digest = ""    # what a claim's record names with its DLLs

    def elapsed(self):
        return f"{time.monotonic() - self.began:.0f} s"

    def decide(self, decision):
        with self.lock:
            self.decisions[decision.fault.number] = decision
            self.say(f"[{len(self.decisions):{len(str(len(self.faults)))}}/{len(self.faults)}, "
                     f"{self.elapsed():>5}] {decision.fault.where()}: {decision.text}")
            waiting = self.waiting.pop(decision.fault.number, [])
        for fault, replacement in waiting:     # its twins, here: what they raise, this fault's runs raise
            self.decide_as_twin(fault, decision, replacement)

    def decide_as_twin(self, fault, first, replacement):
        self.decide(Decision(fault, [verdict._replace(twin=first.fault.number, expectation=fault.expectation)
                                     for verdict in first.verdicts], replacement))

    def clear_work(self):
        """No verdict may read an earlier run's files: they are moved aside at once
        and deleted beside the check (a whole earlier run takes seconds)."""
        earlier = self.work + ".earlier"
        shutil.rmtree(earlier, ignore_errors=True)
        if os.path.exists(self.work):
            os.rename(self.work, earlier)
        deleting = threading.Thread(target=shutil.rmtree, args=(earlier, True))
        deleting.start()
        os.makedirs(self.work)
        return deleting

    def make_tree(self, index):
        """A configured copy with the sound DLLs built: (tree, DLLs), or (None, what went wrong)."""
        with stage("build trees", self.work):
            tree = trees.Tree(self.project, os.path.join(self.work, f"tree-{index}"))
            built, log = tree.build()
        if not built:
            return None, "the unchanged copy does not build:\n" + log
        with self.lock:
            for preset in self.presets:
                found = trees.digest(built[preset])
                if self.sound_digest.setdefault(preset, found) != found:
                    return None, f"the {preset} builds of the same sources in different trees differ"
        return tree, built

    def baseline(self):
        """The whole suite against each sound DLL, side by side: each test's budget comes from its time here."""
        # Each suite in two runs side by side, the endurance tests (by far the
        # longest) and the rest, so that the budgets are known sooner.
        long_tests = self.project.long_tests
        shards = ({"the long tests": long_tests, "the rest": "-" + long_tests} if not self.tests
                  else {"chosen": self.tests})

        def whole_suite(preset):
            parts = side_by_side(lambda shard: self.runner.run(
                self.fault_runs.sound[preset], "baseline-" + shard.replace(" ", "-"), only=shards[shard], nice=False,
                fail_fast=False, kind="sound DLL, the whole suite (in two runs)"), shards)
            return runs.joined(parts), sum(part.passed_count() for part in parts if part.passed())

        try:
            with stage("the baseline", self.work):
                self.judge_baseline(whole_suite)
        finally:
            # The faults wait for the budgets: they are known, or the check stops.
            self.budgets_known.set()

    def judge_baseline(self, whole_suite):
        suites = dict(zip(self.presets, side_by_side(whole_suite, self.presets)))
        for preset, (run, passed) in suites.items():
            if run.exit_code == 0 and not run.timed_out:
                self.say(f"the suite against the sound {preset} DLL: {passed} tests passed ({run.seconds:.0f} s)")
                continue
            self.stop.set()
            self.warn(run.output[-4000:])
            named = run.crashed_in() or run.hung_in() or run.failed_test() or "no test named"
            self.warn(f"the suite FAILED against the unchanged {preset} plug-in ({named}): no fault can be judged")
        if self.stop.is_set():
            return
        # The shortest of the toolchains' times: they ran beside the builds, which
        # can make one of them take several times as long.
        times = {}
        for run, _ in suites.values():
            for test, seconds in run.test_times().items():
                times.setdefault(test, []).append(seconds)
        self.runner.set_budgets({test: min(seen) for test, seen in times.items()})
        self.runner.suite_seconds = max(run.seconds for run, _ in suites.values())
        self.say(f"budgets: {self.project.budget_factor} x each test's own time + {self.project.budget_seconds} s "
                 f"(longest {max(self.runner.budgets.values()):.0f} s); "
                 f"{'the whole suite for every fault' if self.full else 'the recorded test first'} ({self.elapsed()})")

    def next_fault(self, last_file):
        """One in the file the tree built last, when one is left (that file is then
        compiled once, not once restored and once faulted), else the first left."""
        with self.lock:
            if not self.left or self.stop.is_set():
                return None
            pick = next((n for n, fault in enumerate(self.left) if fault.file == last_file), 0)
            return self.left.pop(pick)

    @contextmanager
    def stopping(self, name):
        """A stage whose failure stops the check: no fault is left to the others."""
        try:
            with stage(name, self.work):
                yield
        except BaseException:
            self.stop.set()
            raise

    def build_faults(self, tree):
        """Builds faults until none is left; each built fault is judged in the run pool."""
        last_file = None
        with self.stopping("build trees"):
            while fault := self.next_fault(last_file):
                if self.recorded_claim(fault):
                    continue
                started = time.monotonic()
                built = tree.with_fault(fault, os.path.join(self.work, f"fault-{fault.number}"))
                last_file = fault.file
                self.runner.count("builds of a faulted tree", time.monotonic() - started)
                with self.lock:
                    self.judging.append(self.pool.submit(self.judge_fault, fault, built))

    def make_and_build(self, index):
        tree, problem = self.make_tree(index)
        if not tree:
            self.stop.set()
            return self.warn(problem)
        return self.build_faults(tree)

    def claim_key(self, fault):
        """What a claim's verdict depends on, known before it is built: the fault,
        the files the DLLs are built from, the toolchains (by their sound DLLs'
        bytes) and the test programs. The builds are reproducible, so the same
        key means the same faulted DLLs judged by the same tests."""
        parts = [fault.file, fault.text, fault.replacement, str(fault.start), self.inputs_digest, self.tests_digest]
        parts += [f"{preset} {digest}" for preset, digest in sorted(self.sound_digest.items())]
        return hashlib.sha256("\n".join(parts).encode()).hexdigest()[:16]

    def recorded_claim(self, fault):
        """Decides, unbuilt, a claim that survived on the same key before (never with --full)."""
        if fault.expectation not in CLAIMS or self.full:
            return False
        key = self.claim_key(fault)
        if SURVIVED + key not in fault.record.split():
            return False
        before = "it survived the whole suite before, on the same sources, toolchains and test programs"
        self.decide(Decision(fault, [Verdict(Outcome.SURVIVED, note=noted(fault.reason, before),
                                             expectation=fault.expectation)], claim_key=key))
        return True

    def judge_fault(self, fault, built):
        """Decides a built fault (trees.Built), or returns what must be repeated
        alone at the end: a hang, or a catching test that failed on the sound DLL."""
        with self.stopping("fault runs"):
            changed = {preset: dll for preset, dll in (built.dlls or {}).items()
                       if trees.digest(dll) != self.sound_digest[preset]}
            verdict = judge.before_runs(fault, built, changed)
            if verdict:
                return self.decide(Decision(fault, [verdict], built.replacement))
            if self.follows_a_twin(fault, changed, built.replacement):
                return None
            # A claim runs the whole suite (one it survived before was decided unbuilt).
            judged = dataclasses.replace(fault, record="") if fault.expectation in CLAIMS else fault
            self.budgets_known.wait()
            if self.stop.is_set():
                return None
            # The DLLs of one fault side by side: one after another, a fault that
            # hangs on all three took three budgets.
            per_preset = dict(zip(changed, side_by_side(
                lambda preset: self.fault_runs.judge(judged, preset, changed[preset]), changed)))
            if any(isinstance(verdict, Pending) for verdict in per_preset.values()):
                return fault, per_preset, changed, built.replacement
            return self.decide_judged(fault, per_preset, built.replacement)

    def follows_a_twin(self, fault, changed, replacement):
        """Faults that build the same DLLs are judged once: True when this one takes
        the outcomes of the first (now, or once it is decided), judged by its own
        note. A claim runs without its record: it is a twin only of the same claim."""
        claim = (fault.expectation, fault.reason) if fault.expectation in CLAIMS else None
        key = (claim,) + tuple(sorted((preset, trees.digest(dll)) for preset, dll in changed.items()))
        with self.lock:
            first = self.twins.setdefault(key, fault)
            if first is fault:
                self.waiting[fault.number] = []
                return False
            decided = self.decisions.get(first.number)
            if decided is None:
                self.waiting[first.number].append((fault, replacement))
                return True
        self.decide_as_twin(fault, decided, replacement)
        return True

    def decide_judged(self, fault, per_preset, replacement):
        per_preset = {preset: expected(fault, verdict) for preset, verdict in per_preset.items()}
        decision = Decision(fault, judge.grouped(per_preset), replacement)
        if fault.expectation in CLAIMS and not decision.problem:
            decision.claim_key = self.claim_key(fault)
        return self.decide(decision)

    def check_sound_dlls(self, sound):
        """The sound DLLs must be the ones the presets built in the checkout, which
        the suite ran against."""
        for preset, folder in trees.preset_folders(self.repo, self.presets).items():
            built_here = os.path.join(folder, self.project.dll)
            if os.path.isfile(built_here) and trees.digest(built_here) != self.sound_digest[preset]:
                raise StageFailed("build trees", f"the {preset} DLL built from a copy of the tree differs from "
                                  f"{built_here}", "build the checkout's presets again (scripts/test.sh does)")
        for preset in self.presets:
            os.makedirs(os.path.dirname(self.fault_runs.sound[preset]))
            shutil.copy2(sound[preset], self.fault_runs.sound[preset])

    def repeats_at_once(self):
        """How many faults repeat side by side: a run per CPU, and at least one fault's DLLs."""
        return max(1, self.cpus // len(self.presets))

    def repeat_at_the_end(self, pending):
        """The repeats, once every fault's runs have ended, before anything is said
        of their faults: side by side, since one after another each hang would
        take its budget in turn, and no more runs than CPUs."""
        def settle(item):
            fault, per_preset, changed, replacement = item
            with stage("fault runs", self.work):
                per_preset = self.fault_runs.repeat_alone(per_preset, changed)
            self.decide_judged(fault, per_preset, replacement)

        side_by_side(settle, pending, self.repeats_at_once())

    def run(self):
        """Runs the check; False when no fault could be judged."""
        with stage("the work folder", self.work):
            deleting = self.clear_work()
        self.say(f"fault check: {self.slots} runs side by side on {self.cpus} CPUs, each in a Wine prefix of its "
                 f"own; {self.tree_count} build trees, each building {', '.join(self.presets)}")
        try:
            with stage("Wine prefixes", self.work):
                prefixes = Prefixes(self.project.wineprefix, self.work, self.slots, self.say, self.project.wine)
        except BaseException:
            deleting.join()
            raise
        self.say(f"  {self.slots} Wine prefixes ready ({self.elapsed()})")
        self.runner = runs.Runner(self.project, prefixes, self.tests)
        sound = {preset: os.path.join(self.work, "sound", preset, self.project.dll) for preset in self.presets}
        self.fault_runs = FaultRuns(self.runner, sound, self.full)
        # The test programs: the test executable and every program beside it.
        self.tests_digest = files_digest(glob.glob(os.path.join(os.path.dirname(self.project.tests), "*.exe")),
                                         os.path.dirname(self.project.tests))
        self.inputs_digest = files_digest({path for pattern in self.project.inputs
                                           for path in glob.glob(os.path.join(self.repo, pattern))}, self.repo)
        self.left = list(self.faults)
        self.judging = []          # the futures of judge_fault
        try:
            pending = self.build_and_judge()
            if pending is None or self.stop.is_set():
                return False
            self.repeat_at_the_end(pending)
        finally:
            prefixes.stop()
            deleting.join()
        return True

    def build_and_judge(self):
        """Every fault built by the trees and judged in the run pool, the baseline
        beside them: what must be repeated at the end, or None when no fault could be judged."""
        with pool(self.tree_count) as tree_pool, pool(self.slots + self.tree_count) as self.pool:
            # The first tree alone, for the sound DLLs; then the others, beside the baseline.
            first_tree, built = self.make_tree(0)
            if not first_tree:
                self.warn(built)
                return None
            with stage("build trees", self.work):
                self.check_sound_dlls(built)
            self.say(f"sound DLLs built ({self.elapsed()}); the whole suite against each, side by side, "
                     "while the faults are built")
            waiting_baseline = self.pool.submit(self.baseline)
            # The recorded tests alone on the sound DLLs, in the run slots the
            # baseline leaves free while the first faulted DLLs are built.
            if not self.full:
                for test in sorted({fault.record for fault in self.left if fault.record and fault.expectation not in CLAIMS}):
                    for preset in self.presets:
                        self.pool.submit(lambda test, preset: self.stop.is_set() or
                                         self.fault_runs.sound_passes(test, preset), test, preset)
            builders = [tree_pool.submit(self.build_faults, first_tree)]
            builders += [tree_pool.submit(self.make_and_build, index) for index in range(1, self.tree_count)]
            for builder in builders:
                builder.result()
            waiting_baseline.result()
            return [repeat for future in self.judging if (repeat := future.result())]
