"""What became of a fault, as values, and the one rule that judges it. An
Outcome is what the runs of one faulted DLL said (or its build, before any
run); an Expectation is what the fault's note claims. A fault is a problem
exactly when ALLOWED[expectation] does not hold its outcome (the README's
"The verdicts" says what each one means).

Every function here is pure: it reads run records (runs.Run) and returns a
Verdict, or a Pending the scheduler settles with a repeat at the end."""
import enum
from collections import namedtuple


class Outcome(enum.Enum):
    CAUGHT = "caught"
    CRASH = "crash"
    HANG = "hang"
    SURVIVED = "survived"
    INCONCLUSIVE = "inconclusive"
    DID_NOT_COMPILE = "did not compile"
    DOES_NOT_BUILD = "does not build"
    SAME_BYTES = "same bytes"
    DOES_NOT_APPLY = "does not apply"


class Expectation(enum.Enum):
    NONE = "none"                                   # a mutant with no note
    CAUGHT = "caught"                               # a row with no note: written to be caught (either table's)
    CRASHES = "crashes"
    EQUIVALENT = "equivalent"
    UNOBSERVABLE = "not observable under Wine"      # waits for its step of the check in the real host
    ELSEWHERE = "only in a DLL not built here"      # waits for the Windows job


DETECTED = frozenset((Outcome.CAUGHT, Outcome.CRASH, Outcome.HANG))
ALLOWED = {
    Expectation.NONE: DETECTED | {Outcome.SAME_BYTES, Outcome.DID_NOT_COMPILE},
    Expectation.CAUGHT: DETECTED,
    Expectation.CRASHES: frozenset((Outcome.CRASH,)),
    Expectation.EQUIVALENT: frozenset((Outcome.SURVIVED, Outcome.SAME_BYTES, Outcome.DID_NOT_COMPILE)),
    Expectation.UNOBSERVABLE: frozenset((Outcome.SURVIVED, Outcome.DID_NOT_COMPILE)),
    Expectation.ELSEWHERE: frozenset((Outcome.SAME_BYTES,)),
}
# The claims that a fault survives the whole suite: run like any fault, and recorded by what they survived on.
CLAIMS = (Expectation.EQUIVALENT, Expectation.UNOBSERVABLE)
# What a problem is called where its outcome alone does not say it: a claim
# the runs proved wrong.
WRONG = {(expectation, outcome): name for expectation, outcomes, name in (
    (Expectation.EQUIVALENT, DETECTED, "NOT EQUIVALENT"),
    (Expectation.UNOBSERVABLE, DETECTED, "OBSERVABLE UNDER WINE"),
    (Expectation.UNOBSERVABLE, {Outcome.SAME_BYTES}, "NOT OBSERVABLE ON WINDOWS EITHER"),
    (Expectation.CRASHES, DETECTED | {Outcome.SURVIVED}, "NOT A CRASH"),
    (Expectation.ELSEWHERE, DETECTED | {Outcome.SURVIVED, Outcome.INCONCLUSIVE}, "NOT ONLY IN A DLL NOT BUILT HERE"),
) for outcome in outcomes}
DETECTED_BY = {Outcome.CAUGHT: "caught by", Outcome.CRASH: "crash in", Outcome.HANG: "hang in"}
# How the counts name an outcome its expectation allows.
COUNTED = {Outcome.CAUGHT: "caught by a test", Outcome.CRASH: "crash in a test", Outcome.HANG: "hang in a test",
           Outcome.DID_NOT_COMPILE: "did not compile"}


class Verdict(namedtuple("Verdict", "outcome test note message presets twin expectation",
                         defaults=("", "", "", (), 0, Expectation.NONE))):
    """outcome: an Outcome; test: the test that decided it; note: what its
    text says after the outcome; message: what the test said of it (the failed
    assertion, or the crash or hang report); presets: the toolchains whose
    DLLs it holds for (none: decided before any DLL ran); twin: the fault
    whose DLLs these are, and whose verdict this is; expectation: the fault's."""

    @property
    def problem(self):
        return self.outcome not in ALLOWED[self.expectation]

    @property
    def counted(self):
        """What the counts call it."""
        if self.problem:
            return WRONG.get((self.expectation, self.outcome), self.outcome.value.upper())
        if self.outcome in COUNTED:
            return COUNTED[self.outcome]
        return "equivalent" if self.expectation in (Expectation.NONE, Expectation.EQUIVALENT) else \
            self.expectation.value

    @property
    def text(self):
        """The verdict in words, as the check prints it."""
        if self.outcome in DETECTED:
            said = f"{DETECTED_BY[self.outcome]} {self.test}" + (f" ({self.note})" if self.note else "")
            return f"{self.counted}: {said}" if self.problem else said
        if self.problem or self.outcome is Outcome.DID_NOT_COMPILE:   # a build's log on lines of its own
            return f"{self.counted}:{chr(10) if self.outcome is Outcome.DOES_NOT_BUILD else ' '}{self.note}"
        if self.expectation is Expectation.NONE:
            return "equivalent (same bytes)"
        return f"{self.counted} ({self.note})"


# A run that gives no outcome yet: reason "hang" (it hung beside others) or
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


def first_error(log):
    """The compiler's first complaint in a build log (whose paths are the tree's own)."""
    lines = log.split("\n")
    line = next((line for line in lines if "error:" in line), None) or next(
        (line for line in lines if "error" in line), "no error line in the build's output")
    return line.strip()[:200]


def before_runs(fault, built, changed):
    """The verdict a fault's build gives (trees.Built), or None when its changed
    DLLs must run: {preset: DLL} of those that differ from the sound ones."""
    expectation, reason = fault.expectation, fault.reason
    if not built.applied:
        return Verdict(Outcome.DOES_NOT_APPLY, expectation=expectation, note=built.log)
    if built.dlls is None:
        if fault.mutant:
            return Verdict(Outcome.DID_NOT_COMPILE, expectation=expectation, note=first_error(built.log))
        return Verdict(Outcome.DOES_NOT_BUILD, expectation=expectation, note=built.log)
    if changed:
        return None
    if expectation in (Expectation.EQUIVALENT, Expectation.ELSEWHERE):
        note = noted(reason, "every DLL byte for byte the unchanged one" if expectation is Expectation.EQUIVALENT
                     else "")
    elif expectation is Expectation.UNOBSERVABLE:
        note = "every DLL is byte for byte the unchanged one, so it is equivalent (same bytes): mend its note"
    else:
        note = "" if expectation is Expectation.NONE else "every DLL is byte for byte the unchanged one"
    return Verdict(Outcome.SAME_BYTES, expectation=expectation, note=note)


def stopped(run, note):
    """A run that crashed or hung: its verdict, or a Pending hang; None otherwise."""
    crash = run.crashed_in()
    if crash:
        test, code = crash
        # No test to record, confirm or name: a crash at start or at exit.
        return Verdict(Outcome.CRASH, test=test, note=noted(f"exception {code}", note),
                       message=run.report_line("CRASH")) if test else \
            Verdict(Outcome.INCONCLUSIVE, note=noted(f"a crash outside any test (exception {code})", note))
    # Never said: the repeat at the end gives the verdict, its text and its report line.
    return Pending("hang", run.hung_in()) if run.hung_in() else None


def ended(run, note):
    """A run that ended with no failing test to confirm: every test passed, or
    a failure that names no test; None when a test failed."""
    if run.passed():
        return Verdict(Outcome.SURVIVED, note=noted("every test passed", note))
    if not run.failed_test():
        return Verdict(Outcome.INCONCLUSIVE, note=noted(f"the tests exited with {run.exit_code:#x} and named no "
                                                        "failing test", note))
    return None


def confirmed(run, alone, sound_passed, note):
    """A test that failed in a run is the catch when it fails alone on this DLL
    (alone: that run, or None when the run was already the test alone) and
    passes alone on the sound one: the fault, and nothing else, fails it."""
    test = run.failed_test()
    if alone is not None and alone.passed():
        return Verdict(Outcome.INCONCLUSIVE, test=test, note=noted(f"{test} failed in the suite, but passes alone",
                                                                   note))
    message = run.failure_message(test)
    if not sound_passed:
        return Pending("sound", test, note, message)
    return Verdict(Outcome.CAUGHT, test=test, note=note, message=message)


def sound_again(pending, passed):
    """A catching test that failed on the sound DLL beside other runs, run alone
    at the end: it decides."""
    if not passed:
        return Verdict(Outcome.INCONCLUSIVE, test=pending.test,
                       note=noted(f"{pending.test} failed, but it fails alone on the sound DLL too", pending.note))
    return Verdict(Outcome.CAUGHT, test=pending.test, message=pending.message,
                   note=noted("the sound DLL passed it alone once the fault runs had ended", pending.note))


def hung_again(repeat, whole_suite=False):
    """A hang beside others, repeated at the end with twice the budget: the hang, or None."""
    if repeat.hung_in():
        return Verdict(Outcome.HANG, test=repeat.hung_in(), message=repeat.report_line("HANG"),
                       note="the second time in the whole suite, once the fault runs had ended" if whole_suite else
                       "twice, the second time with twice its budget, once the fault runs had ended")
    return None
