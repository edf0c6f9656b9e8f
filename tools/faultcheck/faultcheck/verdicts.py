"""The verdict rules: what the runs of one faulted DLL mean.

  caught by <test>   that test failed alone on this DLL, and it passes alone
                     on the sound DLL of the same toolchain
  crash in <test>    the suite's crash report named that test
  hang in <test>     the watchdog named that test twice, the second time in a
                     repeat with twice the budget, once every fault's runs had
                     ended (a run that hung beside others and not in its repeat
                     gets the verdict of its repeat)
  survived           every test passed
  inconclusive       anything else (a failure with no test named, a crash
                     outside any test, a test that passes alone on the
                     faulted DLL or fails alone on the sound one)

The recorded test runs first, alone; when it fails, crashes or hangs there,
that is the verdict. Otherwise (and for a fault with no record, or with
--full) the whole suite runs, stopping at the first failing test, and a
failure is confirmed by that test alone on the faulted and on the sound DLL.
A fault marked "crashes" must end as "crash in <test>".

Two runs give no verdict yet but a Pending, repeated once every fault's runs
have ended, when only repeats run, no more of them than CPUs: a run that hung
beside others, and a catching test that failed on the sound DLL beside others.
"""
import enum
import re
import threading
from collections import namedtuple

from .parallel import side_by_side


class Kind(enum.Enum):
    """What became of a fault, on one DLL or on all of them."""
    CAUGHT = "caught"
    CRASH = "crash"
    HANG = "hang"
    EQUIVALENT = "equivalent"                         # as its note says, and the suite agrees
    SAME_BYTES = "same bytes"                         # a mutant that changes no DLL: an equivalent
    UNOBSERVABLE = "not observable under Wine"        # waits for the check in the real host
    ELSEWHERE = "only in a DLL not built here"        # waits for the Windows job
    DID_NOT_COMPILE = "did not compile"               # a mutant the compiler refuses
    # Problems: each fails the check.
    SURVIVED = "survived"
    INCONCLUSIVE = "inconclusive"
    NOT_A_CRASH = "not a crash"                       # a row that must crash did not
    SAME_BYTES_CLAIM = "not observable on Windows either"   # a claim whose DLLs are the unchanged ones
    NOT_ONLY_ELSEWHERE = "not only in a DLL not built here"
    DOES_NOT_BUILD = "does not build"
    DOES_NOT_APPLY = "does not apply"
    NO_SUCH_TEST = "no such test"                     # a row of the check's own names a test nobody has
    FAILS_UNCHANGED = "fails unchanged"               # ... or one that fails without the row

    @property
    def problem(self):
        return self in PROBLEMS

    @property
    def detected(self):
        return self in (Kind.CAUGHT, Kind.CRASH, Kind.HANG)


PROBLEMS = frozenset((Kind.SURVIVED, Kind.INCONCLUSIVE, Kind.NOT_A_CRASH, Kind.SAME_BYTES_CLAIM,
                      Kind.NOT_ONLY_ELSEWHERE, Kind.DOES_NOT_BUILD, Kind.DOES_NOT_APPLY, Kind.NO_SUCH_TEST,
                      Kind.FAILS_UNCHANGED))
# How the counts name a kind: a detected one by what detected it.
COUNTED = {Kind.CAUGHT: "caught by a test", Kind.CRASH: "crash in a test", Kind.HANG: "hang in a test",
           Kind.SAME_BYTES: "equivalent"}
# A claim a detected verdict proves wrong, as its text and its count say it.
WRONG_CLAIM = {Kind.EQUIVALENT: "NOT EQUIVALENT", Kind.UNOBSERVABLE: "OBSERVABLE UNDER WINE"}
# How a text names a detected kind before its test.
DETECTED_BY = {Kind.CAUGHT: "caught by", Kind.CRASH: "crash in", Kind.HANG: "hang in"}


class Verdict(namedtuple("Verdict", "kind test note message presets twin disproves",
                         defaults=("", "", "", (), 0, None))):
    """kind: a Kind; test: the test that decided it; note: what the text says
    of it after its kind; message: what the test printed of it (the failed
    assertion, or the crash or hang report); presets: the toolchains whose
    DLLs it holds for (none: decided before any DLL ran); twin: the fault
    whose DLLs these are, and whose verdict this is; disproves: the claim
    (Kind.EQUIVALENT or Kind.UNOBSERVABLE) a detected verdict proves wrong."""

    @property
    def problem(self):
        return self.kind.problem or self.disproves is not None

    @property
    def counted(self):
        """What the counts call it."""
        if self.disproves is not None:
            return WRONG_CLAIM[self.disproves]
        return COUNTED.get(self.kind) or (self.kind.value.upper() if self.problem else self.kind.value)

    @property
    def text(self):
        """The verdict in words, as the check prints it."""
        if self.kind.detected:
            text = f"{DETECTED_BY[self.kind]} {self.test}" + (f" ({self.note})" if self.note else "")
        elif self.kind in (Kind.EQUIVALENT, Kind.UNOBSERVABLE, Kind.ELSEWHERE):
            text = f"{self.kind.value} ({self.note})"
        elif self.kind is Kind.SAME_BYTES:
            text = "equivalent (same bytes)"
        else:          # a build's log on lines of its own
            text = f"{self.counted if self.problem else self.kind.value}:{chr(10) if self.kind is Kind.DOES_NOT_BUILD else ' '}{self.note}"
        if self.disproves is not None:
            text = f"{WRONG_CLAIM[self.disproves]}: {text}"
        return text


# A run that gives no verdict yet: reason "hang" (it hung beside others) or
# "sound" (its catching test failed on the sound DLL beside others).
Pending = namedtuple("Pending", "reason test note message", defaults=("", ""))


def noted(note, more):
    """Two notes as one."""
    return "; ".join(part for part in (note, more) if part)


def grouped(per_preset):
    """A fault's verdicts, those its DLLs share as one with all their toolchains,
    in the order of the toolchains, with the first message any of them has."""
    groups = {}
    for preset, verdict in per_preset.items():
        key = verdict._replace(message="", presets=())
        first = groups.setdefault(key, verdict._replace(presets=()))
        groups[key] = first._replace(presets=first.presets + (preset,), message=first.message or verdict.message)
    return list(groups.values())


def described(verdicts):
    """A fault's verdicts in words: each with its toolchains, when it has them."""
    texts = [verdict.text + (f" [{', '.join(verdict.presets)}]" if verdict.presets else "") for verdict in verdicts]
    twin = next((verdict.twin for verdict in verdicts if verdict.twin), 0)
    return (f"the same DLLs as fault {twin}: " if twin else "") + "; ".join(texts)


def run_name(test):
    return re.sub(r"[^A-Za-z0-9]+", "_", test)


def stopped_verdict(run, note):
    """A run that crashed or hung: its verdict, or a Pending hang; None otherwise."""
    crash = run.crashed_in()
    if crash:
        test, code = crash
        # No test to record, confirm or name: a crash at start or at exit.
        return Verdict(Kind.CRASH, test, noted(f"exception {code}", note), run.report_line("CRASH")) if test else \
            Verdict(Kind.INCONCLUSIVE, note=noted(f"a crash outside any test (exception {code})", note))
    # Never said: the repeat at the end gives the verdict, its text and its report line.
    return Pending("hang", run.hung_in()) if run.hung_in() else None


def ended_verdict(fault, run, note):
    """A run that ended with no failing test to confirm: a row that must crash
    and did not, every test passed, or a failure that names no test; None
    when a test failed."""
    if fault.crashes:
        ended = f"failed in {run.failed_test()}" if run.failed_test() else "passed"
        return Verdict(Kind.NOT_A_CRASH, note=noted(f"the tests {ended}, and the table says it must crash", note))
    if run.passed():
        return Verdict(Kind.SURVIVED, note=noted("every test passed", note))
    if not run.failed_test():
        return Verdict(Kind.INCONCLUSIVE, note=noted(f"the tests exited with {run.exit_code:#x} and named no "
                                                     "failing test", note))
    return None


class Rules:
    """Judges faulted DLLs through a runner (runs.Runner, or a fake one), with
    the sound DLL of each toolchain to confirm a catching test on."""

    def __init__(self, runner, sound, full):
        self.runner = runner
        self.sound = sound           # preset -> sound DLL
        self.full = full
        self.lock = threading.Lock()
        self.sound_alone = {}        # (test, preset) -> whether it passed, once per distinct test
        self.sound_again = {}        # the same, repeated at the end after one that failed

    def passes_alone_on_sound(self, test, preset):
        """Whether the test passes alone on the sound DLL: run once per test and toolchain."""
        with self.lock:
            entry = self.sound_alone.get((test, preset))
            mine = entry is None
            if mine:
                entry = self.sound_alone[(test, preset)] = {"done": threading.Event()}
        if mine:
            entry["passed"] = self.runner.run(self.sound[preset], f"alone-{run_name(test)}", only=test, patience=2,
                                              kind="sound DLL, a catching test alone").passed()
            entry["done"].set()
        entry["done"].wait()
        return entry["passed"]

    def judge(self, fault, preset, dll):
        """The Verdict (or Pending) for one faulted DLL."""
        record = fault.record if not self.full else ""
        if record:
            run = self.runner.run(dll, "record", only=record, fail_fast=False, kind="faulted DLL, the recorded test")
            if run.crashed_in() or run.hung_in() or (not run.passed() and run.failed_test() == record):
                verdict = self.verdict_of(fault, preset, dll, run, confirmed_alone=True)
                if isinstance(verdict, Pending) or verdict.kind is not Kind.INCONCLUSIVE:
                    return verdict
        verdict = self.verdict_of(fault, preset, dll, self.runner.run(dll, "suite", kind="faulted DLL, the whole suite"))
        return verdict._replace(note=noted(verdict.note, f"the record {record} did not catch it")) if record else verdict

    def verdict_of(self, fault, preset, dll, run, confirmed_alone=False, note=""):
        """What a run says of its DLL: a crash or a hang first, then what the
        tests ended in; note: what the verdict says of how it was reached."""
        return stopped_verdict(run, note) or ended_verdict(fault, run, note) or \
            self.failure_verdict(preset, dll, run, confirmed_alone, note)

    def failure_verdict(self, preset, dll, run, confirmed_alone, note):
        """A failing test is the catch when it fails alone on this DLL and passes
        alone on the sound one: the fault, and nothing else in the run, fails it."""
        test = run.failed_test()
        if not confirmed_alone and self.runner.run(dll, "alone", only=test,
                                                   kind="faulted DLL, the failing test alone").passed():
            return Verdict(Kind.INCONCLUSIVE, test, noted(f"{test} failed in the suite, but passes alone", note))
        message = run.failure_message(test)
        if not self.passes_alone_on_sound(test, preset):
            return Pending("sound", test, note, message)
        return Verdict(Kind.CAUGHT, test, note, message)

    def sound_verdict_alone(self, preset, pending):
        """For a test that failed on the sound DLL beside other runs: run once
        more at the end, once per test and toolchain; its outcome decides."""
        test = pending.test
        with self.lock:
            again = self.sound_again.get((test, preset))
        if again is None:
            again = self.runner.run(self.sound[preset], f"alone-again-{run_name(test)}", only=test, patience=2,
                                    nice=False, kind="sound DLL, a catching test alone again").passed()
            with self.lock:
                self.sound_again[(test, preset)] = again
        if not again:
            return Verdict(Kind.INCONCLUSIVE, test, noted(f"{test} failed, but it fails alone on the sound DLL too",
                                                          pending.note))
        return Verdict(Kind.CAUGHT, test, noted("the sound DLL passed it alone once the fault runs had ended",
                                                pending.note), pending.message)

    def confirm_hang(self, fault, preset, dll, first):
        """Repeats a run that hung beside other runs, at the end and with twice
        the patience; its outcome is the verdict."""
        only = first if not first.startswith("(") else None     # "(no test had started)": the whole suite
        run = self.runner.run(dll, "hang-alone", only=only, patience=2, nice=False)
        hung = run.hung_in()
        if hung and fault.crashes:
            return Verdict(Kind.NOT_A_CRASH, note=f"hung in {first}, then in {hung}, and the table says it must crash")
        if hung:
            return Verdict(Kind.HANG, hung, "twice, the second time with twice its budget, once the fault runs had "
                           "ended", run.report_line("HANG"))
        if only and run.passed():
            run = self.runner.run(dll, "suite-alone", patience=2, nice=False)
            if run.hung_in():
                return Verdict(Kind.HANG, run.hung_in(), "the second time in the whole suite, once the fault runs "
                               "had ended", run.report_line("HANG"))
        # Not hung now: a verdict, or a catching test to try on the sound DLL again.
        return self.verdict_of(fault, preset, dll, run, note=f"repeated, after hanging in {first} beside other runs")

    def repeat_alone(self, fault, per_preset, changed):
        """Settles the Pending verdicts: the hangs side by side, then the catching
        tests that failed on the sound DLL."""
        per_preset = dict(per_preset)
        hangs = [preset for preset, verdict in per_preset.items()
                 if isinstance(verdict, Pending) and verdict.reason == "hang"]
        per_preset.update(zip(hangs, side_by_side(
            lambda preset: self.confirm_hang(fault, preset, changed[preset], per_preset[preset].test), hangs)))
        for preset, verdict in per_preset.items():
            if isinstance(verdict, Pending):
                per_preset[preset] = self.sound_verdict_alone(preset, verdict)
        return per_preset


def needs_repeat(per_preset):
    return any(isinstance(verdict, Pending) for verdict in per_preset.values())
