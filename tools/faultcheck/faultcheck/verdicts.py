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

Two kinds are not verdicts yet but ask for a repeat once every fault's runs
have ended, when only repeats run, no more of them than CPUs: "hang?" (a run
that hung beside others) and "sound?" (a catching test that failed on the
sound DLL beside others).
"""
import re
import threading
from collections import namedtuple
from concurrent.futures import ThreadPoolExecutor

# kind: caught, crash, hang, survived, inconclusive, not a crash, or the two
# that ask for a repeat; problem: whether it fails the check (None: not yet
# known); message: what the test printed of it (the failed assertion, or the
# crash or hang report).
Verdict = namedtuple("Verdict", "kind test text problem message", defaults=("",))

DETECTED = ("caught", "crash", "hang")


def run_name(test):
    return re.sub(r"[^A-Za-z0-9]+", "_", test)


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
        """The verdict for one faulted DLL."""
        record = fault.record if not self.full else ""
        stale = ""
        if record:
            run = self.runner.run(dll, "record", only=record, fail_fast=False, kind="faulted DLL, the recorded test")
            if run.crashed_in() or run.hung_in() or (not run.passed() and run.failed_test() == record):
                verdict = self.verdict_of(fault, preset, dll, run, confirmed_alone=True)
                if verdict.kind != "inconclusive":
                    return verdict
            stale = record
        verdict = self.verdict_of(fault, preset, dll, self.runner.run(dll, "suite", kind="faulted DLL, the whole suite"))
        if stale:
            verdict = verdict._replace(text=verdict.text + f"; the record {stale} did not catch it")
        return verdict

    def verdict_of(self, fault, preset, dll, run, confirmed_alone=False, note=""):
        crash = run.crashed_in()
        if crash:
            test, code = crash
            if not test:
                # No test to record, confirm or name: a crash at start or at exit.
                return Verdict("inconclusive", "", f"INCONCLUSIVE: a crash outside any test (exception {code}{note})",
                               True)
            return Verdict("crash", test, f"crash in {test} (exception {code}{note})", False, run.report_line("CRASH"))
        hung = run.hung_in()
        if hung:
            # Never said: the repeat at the end gives the verdict, its text and its report line.
            return Verdict("hang?", hung, "", None)
        if fault.crashes:
            verdict = f"failed in {run.failed_test()}" if run.failed_test() else "passed"
            return Verdict("not a crash", "", f"NOT A CRASH, as the table says it must be: the tests {verdict}{note}",
                           True)
        if run.passed():
            return Verdict("survived", "", f"SURVIVED: every test passed{note}", True)
        test = run.failed_test()
        if not test:
            return Verdict("inconclusive", "", f"INCONCLUSIVE: the tests exited with {run.exit_code:#x} "
                           f"and named no failing test{note}", True)
        # The same test alone, on this DLL and on the sound one: the fault, and
        # nothing else in the run, must be what fails it.
        if not confirmed_alone and self.runner.run(dll, "alone", only=test,
                                                   kind="faulted DLL, the failing test alone").passed():
            return Verdict("inconclusive", test, f"INCONCLUSIVE: {test} failed in the suite, but passes alone{note}",
                           True)
        message = run.failure_message(test)
        if not self.passes_alone_on_sound(test, preset):
            return Verdict("sound?", test, note, None, message)
        return Verdict("caught", test, f"caught by {test}{note}", False, message)

    def sound_verdict_alone(self, test, preset, note, message):
        """For a test that failed on the sound DLL beside other runs: run once
        more at the end, once per test and toolchain; its outcome decides."""
        with self.lock:
            again = self.sound_again.get((test, preset))
        if again is None:
            again = self.runner.run(self.sound[preset], f"alone-again-{run_name(test)}", only=test, patience=2,
                                    nice=False, kind="sound DLL, a catching test alone again").passed()
            with self.lock:
                self.sound_again[(test, preset)] = again
        if not again:
            return Verdict("inconclusive", test,
                           f"INCONCLUSIVE: {test} failed, but it fails alone on the sound DLL too{note}", True)
        return Verdict("caught", test,
                       f"caught by {test} (the sound DLL passed it alone once the fault runs had ended{note})", False,
                       message)

    def confirm_hang(self, fault, preset, dll, first, only):
        """Repeats a run that hung beside other runs, at the end and with twice
        the patience; its outcome is the verdict."""
        run = self.runner.run(dll, "hang-alone", only=only, patience=2, nice=False)
        hung = run.hung_in()
        if hung:
            if fault.crashes:
                return Verdict("not a crash", "",
                               f"NOT A CRASH, as the table says it must be: hung in {first}, then in {hung}", True)
            return Verdict("hang", hung, f"hang in {hung} (twice, the second time with twice its budget, "
                           "once the fault runs had ended)", False, run.report_line("HANG"))
        if only and run.passed():
            run = self.runner.run(dll, "suite-alone", patience=2, nice=False)
            if run.hung_in():
                return Verdict("hang", run.hung_in(), f"hang in {run.hung_in()} (the second time in the whole suite, "
                               "once the fault runs had ended)", False, run.report_line("HANG"))
        return self.verdict_of(fault, preset, dll, run, note=f"; repeated, after hanging in {first} beside other runs")

    def repeat_alone(self, fault, per_preset, changed):
        """Settles the verdicts that asked for a repeat alone: the hangs side by
        side, then the catching tests that failed on the sound DLL."""
        from concurrent.futures import ThreadPoolExecutor
        per_preset = dict(per_preset)
        repeats = {preset: verdict for preset, verdict in per_preset.items() if verdict.kind == "hang?"}
        with ThreadPoolExecutor(max_workers=max(1, len(repeats))) as pool:
            confirmed = pool.map(lambda item: self.confirm_hang(
                fault, item[0], changed[item[0]], item[1].test,
                item[1].test if not item[1].test.startswith("(") else None), repeats.items())
            per_preset.update(zip(repeats, confirmed))
        for preset, verdict in per_preset.items():
            if verdict.kind == "sound?":
                per_preset[preset] = self.sound_verdict_alone(verdict.test, preset, verdict.text, verdict.message)
        return per_preset


def needs_repeat(per_preset):
    return any(verdict.kind in ("hang?", "sound?") for verdict in per_preset.values())


def combined(per_preset):
    """One text for a fault's verdicts, the toolchains that share a verdict
    together: (text, whether it fails the check)."""
    texts = {}
    for preset, verdict in per_preset.items():
        texts.setdefault((verdict.text, verdict.problem), []).append(preset)
    text = "; ".join(f"{t} [{', '.join(p)}]" for (t, _), p in texts.items())
    return text, any(problem for _, problem in texts)
