"""Who does what when. Build trees take the faults one at a time and hand each
built fault to the run pool; the run pool judges it while the tree builds the
next. The whole suite runs first against each sound DLL, beside the builds,
and gives every test its budget. Runs that hung beside others, and catching
tests that failed on the sound DLL beside others, are repeated alone on the
machine at the end."""
import dataclasses
import glob
import hashlib
import os
import shutil
import threading
import time
from dataclasses import dataclass

from . import runs, trees, verdicts
from .parallel import pool, side_by_side
from .verdicts import Kind, Verdict
from .failures import StageFailed, stage

# A claim's record: the digests of the DLLs and tests it survived, one for each
# toolchain it was last written on (Debian 12's and 13's build other bytes).
SURVIVED = "survived:"
SURVIVED_KEPT = 4


def first_error(log):
    """The compiler's first complaint in a build log (whose paths are the tree's own)."""
    lines = log.split("\n")
    line = next((line for line in lines if "error:" in line), None) or next(
        (line for line in lines if "error" in line), "no error line in the build's output")
    return line.strip()[:200]


@dataclass
class Decision:
    """What became of one fault: its verdicts, one for each distinct verdict of
    its DLLs (or one for the fault, decided before any DLL ran)."""
    fault: object
    verdicts: list
    replacement: str = ""          # the replacement that was built
    claim_key: str = ""            # a claim that survived: the digest of what it survived on

    @property
    def problem(self):
        return any(verdict.problem for verdict in self.verdicts)

    @property
    def text(self):
        return verdicts.described(self.verdicts)

    @property
    def per_preset(self):
        return {preset: verdict for verdict in self.verdicts for preset in verdict.presets}

    def all(self, kind):
        """Whether every verdict of the fault is of that kind."""
        return all(verdict.kind is kind for verdict in self.verdicts)


def build_verdict(fault, failure):
    """A fault that does not apply or does not build; a mutant the compiler
    refuses is no problem."""
    if fault.mutant and failure.kind is Kind.DOES_NOT_BUILD:
        return Verdict(Kind.DID_NOT_COMPILE, note=first_error(failure.note))
    return failure


def elsewhere_verdict(fault, changed):
    """A fault that may change only the DLL of a preset not built here."""
    if changed:
        return Verdict(Kind.NOT_ONLY_ELSEWHERE, note=f"it changes the {', '.join(changed)} DLL, which the check "
                       "judges: mend its note")
    return Verdict(Kind.ELSEWHERE, note=fault.elsewhere)


def same_bytes_verdict(fault):
    """A fault whose DLLs are all byte for byte the unchanged ones."""
    if fault.equivalent:
        return Verdict(Kind.EQUIVALENT, note=f"{fault.equivalent}; every DLL byte for byte the unchanged one")
    if fault.claim():
        return Verdict(Kind.SAME_BYTES_CLAIM, note="every DLL is byte for byte the unchanged one, so it is "
                       "equivalent (same bytes): mend its note")
    return Verdict(Kind.SAME_BYTES) if fault.mutant else \
        Verdict(Kind.SURVIVED, note="every DLL is byte for byte the unchanged one")


def verdict_before_runs(fault, failure, changed):
    """The verdict a fault gets from its build alone, or None when its changed DLLs must run."""
    if failure:
        return build_verdict(fault, failure)
    if fault.elsewhere:
        return elsewhere_verdict(fault, changed)
    return None if changed else same_bytes_verdict(fault)


def as_claimed(fault, per_preset):
    """A claim's verdicts: the whole suite passing is what the table says; a test
    that catches it, crashes or hangs proves the claim wrong."""
    kind, reason = fault.claim()
    claimed = {}
    for preset, verdict in per_preset.items():
        if verdict.kind is Kind.SURVIVED:
            verdict = Verdict(kind, note=reason)
        elif verdict.kind.detected:
            verdict = verdict._replace(disproves=kind)
        claimed[preset] = verdict
    return claimed


class Check:
    def __init__(self, project, faults, say, full=False, tests=None, slots=None, warn=None):
        self.project, self.repo, self.faults, self.say = project, project.repo, faults, say
        self.warn = warn or say     # what stops the check: said even when the rest is not
        self.full, self.presets, self.tests = full, list(project.presets), tests
        self.work = project.work
        self.cpus = len(os.sched_getaffinity(0))
        # A run leaves its CPU idle while it waits (for the wineserver, for the
        # dialog driver's ticks): with a run per CPU, 2 CPUs were a quarter idle,
        # and two more runs than CPUs kept them busy (169 s became 126 s). On 15
        # CPUs the same two runs change nothing; twice as many runs as CPUs there
        # only cost more prefixes to set up.
        self.slots = slots or self.cpus + 2
        # A tree builds its three DLLs side by side. The builds and the runs share
        # the CPUs: on 15, 10 or 15 trees were slower than 7, and 4 or 5 no faster.
        self.tree_count = max(1, self.cpus // 2)
        self.began = time.monotonic()
        self.decisions = {}        # fault number -> Decision
        self.sound_digest = {}
        self.twins = {}            # the digests of a fault's changed DLLs -> the first fault built so
        self.budgets_known = threading.Event()
        self.stop = threading.Event()   # set when no fault can be judged
        self.lock = threading.Lock()
        self.runner = self.rules = None
        self.tests_digest = ""     # of the test programs, which a claim's record names with its DLLs
        self.inputs_digest = ""    # of the files the DLLs are built from

    def elapsed(self):
        return f"{time.monotonic() - self.began:.0f} s"

    def decide(self, decision):
        with self.lock:
            self.decisions[decision.fault.number] = decision
            self.say(f"[{len(self.decisions):{len(str(len(self.faults)))}}/{len(self.faults)}, "
                     f"{self.elapsed():>5}] {decision.fault.where()}: {decision.text}")
            waiting = []
            for key, twin in self.twins.items():
                if twin["owner"] is decision.fault:
                    twin["decision"] = decision
                    waiting, twin["waiting"] = twin["waiting"], []
        for fault, replacement in waiting:
            self.decide_as_twin(fault, decision, replacement)

    def decide_as_twin(self, fault, first, replacement):
        self.decide(Decision(fault, [verdict._replace(twin=first.fault.number) for verdict in first.verdicts],
                             replacement))

    def clear_work(self):
        """No verdict may read an earlier run's files. They are moved aside at once
        and deleted beside the check: a whole earlier run took seconds to delete."""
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
        """The whole suite against each sound DLL, side by side, with generous
        limits; each test's budget comes from its time here."""
        # Each suite in two runs side by side, the endurance tests (by far the
        # longest) and the rest, so that the budgets are known sooner.
        long_tests = self.project.long_tests
        shards = ({"the long tests": long_tests, "the rest": "-" + long_tests} if not self.tests
                  else {"chosen": self.tests})

        def whole_suite(preset):
            parts = side_by_side(lambda shard: self.runner.run(
                self.rules.sound[preset], "baseline-" + shard.replace(" ", "-"), only=shards[shard], nice=False,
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
        # The shortest of the three times: the three ran beside the builds, and
        # one of them can take four times as long. The middle one once made the
        # test that every dialog hang is found in take 0.53 s instead of 0.12 s:
        # its five repeats alone took 15 s each instead of 11 s.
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
        """The next fault for a tree to build: one in the file it built last, when
        one is left (that file is then compiled once, not once restored and once
        faulted), else the first left."""
        with self.lock:
            if not self.left or self.stop.is_set():
                return None
            pick = next((n for n, fault in enumerate(self.left) if fault.file == last_file), 0)
            return self.left.pop(pick)

    def build_faults(self, tree):
        """Builds faults until none is left; each built fault is judged in the run pool.
        A tree that fails stops the check: no fault is left to the others."""
        try:
            with stage("build trees", self.work):
                self.build_faults_in(tree)
        except BaseException:
            self.stop.set()
            raise

    def build_faults_in(self, tree):
        last_file = None
        while True:
            fault = self.next_fault(last_file)
            if not fault:
                return
            if self.recorded_claim(fault):
                continue
            started = time.monotonic()
            dlls, failure, replacement = tree.with_fault(fault, os.path.join(self.work, f"fault-{fault.number}"))
            last_file = fault.file
            self.runner.count("builds of a faulted tree", time.monotonic() - started)
            with self.lock:
                self.judging.append((fault, self.pool.submit(self.judge_fault, fault, dlls, failure, replacement)))

    def make_and_build(self, index):
        tree, problem = self.make_tree(index)
        if not tree:
            self.stop.set()
            return self.warn(problem)
        return self.build_faults(tree)

    def judge_fault(self, fault, dlls, failure, replacement):
        """Decides a built fault; a hang, or a catching test that failed on the
        sound DLL, is returned for a repeat alone at the end."""
        try:
            with stage("fault runs", self.work):
                return self.judge_built_fault(fault, dlls, failure, replacement)
        except BaseException:
            self.stop.set()
            raise

    def claim_key(self, fault):
        """What a claim's verdict depends on, known before it is built: the fault,
        the files the DLLs are built from, the toolchains (by their sound DLLs'
        bytes) and the test programs' bytes. The builds are reproducible, so the
        same key means the same faulted DLLs judged by the same tests."""
        parts = [fault.file, fault.text, fault.replacement, str(fault.start), self.inputs_digest, self.tests_digest]
        parts += [f"{preset} {digest}" for preset, digest in sorted(self.sound_digest.items())]
        return hashlib.sha256("\n".join(parts).encode()).hexdigest()[:16]

    def recorded_claim(self, fault):
        """Decides a claim that survived on the same key before, with no build: True when it did
        (never with --full, which runs every fault whatever its record says)."""
        claim = fault.claim()
        if not claim or self.full:
            return False
        key = self.claim_key(fault)
        if SURVIVED + key not in fault.record.split():
            return False
        self.decide(Decision(fault, [Verdict(claim[0], note=f"{claim[1]}; it survived the whole suite before, on the "
                                             "same sources, toolchains and test programs")], claim_key=key))
        return True

    def judge_built_fault(self, fault, dlls, failure, replacement):
        """Decides a built fault, or returns what must be repeated alone at the end."""
        changed = {preset: dll for preset, dll in (dlls or {}).items()
                   if trees.digest(dll) != self.sound_digest[preset]}
        verdict = verdict_before_runs(fault, failure, changed)
        if verdict:
            return self.decide(Decision(fault, [verdict], replacement))
        if self.follows_a_twin(fault, changed, replacement):
            return None
        # A claim runs the whole suite (one it survived before was decided unbuilt).
        judged = dataclasses.replace(fault, record="") if fault.claim() else fault
        self.budgets_known.wait()
        if self.stop.is_set():
            return None
        # The DLLs of one fault side by side: one after another, a fault that
        # hangs on all three took three budgets.
        per_preset = dict(zip(changed, side_by_side(lambda preset: self.rules.judge(judged, preset, changed[preset]),
                                                    changed)))
        if verdicts.needs_repeat(per_preset):
            return per_preset, changed, replacement
        return self.decide_judged(fault, per_preset, replacement)

    def follows_a_twin(self, fault, changed, replacement):
        """Faults that build the same DLLs are judged once: True when this one takes
        (or waits for) the verdict of the first. A row that must crash is judged by
        its own rule, so it shares a verdict only with such rows."""
        key = (fault.crashes, fault.claim()) + tuple(sorted((preset, trees.digest(dll))
                                                            for preset, dll in changed.items()))
        with self.lock:
            twin = self.twins.setdefault(key, {"owner": fault, "decision": None, "waiting": []})
            if twin["owner"] is fault:
                return False
            if twin["decision"] is None:
                twin["waiting"].append((fault, replacement))
                return True
        self.decide_as_twin(fault, twin["decision"], replacement)
        return True

    def decide_judged(self, fault, per_preset, replacement):
        claimed = fault.claim() is not None
        if claimed:
            per_preset = as_claimed(fault, per_preset)
        decision = Decision(fault, verdicts.grouped(per_preset), replacement)
        if claimed and not decision.problem:
            decision.claim_key = self.claim_key(fault)
        return self.decide(decision)

    def dll_inputs_digest(self):
        """The files the DLLs are built from, by name and bytes."""
        files = sorted({path for pattern in self.project.inputs
                        for path in glob.glob(os.path.join(self.repo, pattern)) if os.path.isfile(path)})
        return hashlib.sha256("".join(f"{os.path.relpath(path, self.repo)} {trees.digest(path)}\n"
                                      for path in files).encode()).hexdigest()

    def test_programs_digest(self):
        """The test programs' bytes: the test executable and every program beside it."""
        programs = sorted(glob.glob(os.path.join(os.path.dirname(self.project.tests), "*.exe")))
        return hashlib.sha256("".join(f"{os.path.basename(path)} {trees.digest(path)}\n"
                                      for path in programs).encode()).hexdigest()

    def check_sound_dlls(self, sound):
        """The sound DLLs must be the ones the presets built in the checkout:
        then the suite against them is the suite against those."""
        for preset, folder in trees.preset_folders(self.repo, self.presets).items():
            built_here = os.path.join(folder, self.project.dll)
            if os.path.isfile(built_here) and trees.digest(built_here) != self.sound_digest[preset]:
                raise StageFailed("build trees", f"the {preset} DLL built from a copy of the tree differs from "
                                  f"{built_here}", "build the checkout's presets again (scripts/test.sh does)")
        for preset in self.presets:
            os.makedirs(os.path.dirname(self.rules.sound[preset]))
            shutil.copy2(sound[preset], self.rules.sound[preset])

    def repeats_at_once(self):
        """How many faults repeat side by side: a run per CPU, and at least one
        fault's DLLs."""
        return max(1, self.cpus // len(self.presets))

    def repeat_at_the_end(self, pending):
        """A run that hung beside others, or a catching test that failed on the
        sound DLL beside others, is repeated once every fault's runs have ended,
        before anything is said of it. The repeats go side by side, no more runs
        than CPUs: one fault after another, five hangs took 43 s of a 91 s check."""
        def settle(item):
            fault, per_preset, changed, replacement = item
            with stage("fault runs", self.work):
                per_preset = self.rules.repeat_alone(fault, per_preset, changed)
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
                prefixes = runs.Prefixes(self.project.wineprefix, self.work, self.slots, self.say, self.project.wine)
        except BaseException:
            deleting.join()
            raise
        self.say(f"  {self.slots} Wine prefixes ready ({self.elapsed()})")
        self.runner = runs.Runner(self.project, prefixes, self.tests)
        sound = {preset: os.path.join(self.work, "sound", preset, self.project.dll) for preset in self.presets}
        self.rules = verdicts.Rules(self.runner, sound, self.full)
        self.tests_digest = self.test_programs_digest()
        self.inputs_digest = self.dll_inputs_digest()
        # Every fault is built and judged: a claim that it is equivalent or not
        # observable under Wine is held by the suite like any verdict.
        self.left = list(self.faults)
        self.judging = []          # (fault, future of judge_fault)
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
        beside them: what must be repeated alone at the end, or None when no
        fault could be judged."""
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
                for test in sorted({fault.record for fault in self.left if fault.record and not fault.claim()}):
                    for preset in self.presets:
                        self.pool.submit(lambda test, preset: self.stop.is_set() or
                                         self.rules.passes_alone_on_sound(test, preset), test, preset)
            builders = [tree_pool.submit(self.build_faults, first_tree)]
            builders += [tree_pool.submit(self.make_and_build, index) for index in range(1, self.tree_count)]
            for builder in builders:
                builder.result()
            waiting_baseline.result()
            pending = []
            for fault, future in self.judging:
                repeat = future.result()
                if repeat:
                    pending.append((fault,) + repeat)
            return pending
