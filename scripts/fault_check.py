#!/usr/bin/env python3
"""Applies each fault of tests/faults.tsv to a copy of the tree, rebuilds only
the plug-in, and runs the whole suite against that DLL, without retries and
stopping at the first failing test. Every fault gets one verdict:

  caught by <test>   that test failed, and run alone it fails again on this
                     DLL and passes on the sound one
  crash in <test>    the suite's crash report named that test
  hang in <test>     the watchdog named that test twice, the second time in a
                     run alone on the machine with twice the budget (a run that
                     hung beside others and not alone gets the verdict of its
                     run alone)
  survived           every test passed
  equivalent (why)   marked so in the table: not run
  inconclusive       anything else (a hang that did not come back, a failure
                     with no test named, a test that fails on the sound DLL too)

A fault marked "crashes" in the table must end as "crash in <test>". The
check fails on a survivor, an inconclusive verdict, a fault that does not
apply or build or leaves the DLL unchanged, or a sound suite that fails.

The sound suite runs first and alone; the per-test budget and the run limit
are derived from its times. Runs go side by side on the CPUs this process may
use, at a lower priority, so that the rest of the machine keeps going.

Usage: fault_check.py <repo> <build dir> [fault numbers...]
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

NOTE_EQUIVALENT = "equivalent: "
NOTE_CRASHES = "crashes: "


def read_faults(table):
    faults = []
    with open(table, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) not in (3, 4):
                sys.exit(f"{table}:{number}: expected file, text, replacement[, equivalent: or crashes: reason]")
            unescape = lambda text: text.replace("\\n", "\n").replace("\\t", "\t")
            note = fields[3] if len(fields) == 4 else ""
            if note and not note.startswith((NOTE_EQUIVALENT, NOTE_CRASHES)):
                sys.exit(f"{table}:{number}: the fourth field must start with '{NOTE_EQUIVALENT}' or '{NOTE_CRASHES}'")
            faults.append({"line": number, "file": fields[0], "text": unescape(fields[1]),
                           "replacement": unescape(fields[2]),
                           "equivalent": note[len(NOTE_EQUIVALENT):] if note.startswith(NOTE_EQUIVALENT) else "",
                           "crashes": note.startswith(NOTE_CRASHES)})
    return faults


def copy_tree(repo, tree):
    listed = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=repo,
                            check=True, capture_output=True).stdout.decode().split("\0")
    shutil.rmtree(tree, ignore_errors=True)
    for name in filter(None, listed):
        if not os.path.isfile(os.path.join(repo, name)):
            continue
        os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
        shutil.copy2(os.path.join(repo, name), os.path.join(tree, name))


def build_plugin(tree):
    result = subprocess.run(["cmake", "--build", "--preset", "mingw", "--target", "Velisto"], cwd=tree,
                            capture_output=True, text=True)
    return result.returncode == 0, result.stdout + result.stderr


def windows_path(path):
    return subprocess.run(["winepath", "-w", path], check=True, capture_output=True,
                          text=True, env=wine_environment()).stdout.strip()


def wine_environment(**extra):
    # Wine's ANSI code page is 932 only under a Japanese locale; nothing else gets it.
    return dict(os.environ, LANG="ja_JP.UTF-8", LC_ALL="ja_JP.UTF-8", WINEDEBUG="-all", **extra)


def lower_priority():
    os.nice(10)


class Run:
    """One run of the test executable: its outcome and what it printed."""

    def __init__(self, exit_code, seconds, output, timed_out):
        self.exit_code, self.seconds, self.output, self.timed_out = exit_code, seconds, output, timed_out

    def passed(self):
        return not self.timed_out and self.exit_code == 0

    def crashed_in(self):
        match = re.search(r"^CRASH: exception (0x[0-9A-Fa-f]+) at \S+ in (\S+)", self.output, re.M)
        return (match.group(2), match.group(1)) if match else None

    def hung_in(self):
        match = re.search(r"^HANG: (\S+) still running", self.output, re.M)
        if match:
            return match.group(1)
        if self.timed_out:
            # The test that had started and not ended when the run was stopped.
            started = re.findall(r"^\[ RUN      \] (\S+)", self.output, re.M)
            ended = set(re.findall(r"^\[ +(?:OK|FAILED|SKIPPED) +\] (\S+)", self.output, re.M))
            open_tests = [name for name in started if name not in ended]
            return open_tests[-1] if open_tests else "(no test had started)"
        return None

    def failed_test(self):
        match = re.search(r"^\[  FAILED  \] (\S+?)(?:, where GetParam\(\) = .*)? \(\d+ ms\)$", self.output, re.M)
        return match.group(1) if match else None

    def test_times(self):
        return [int(ms) for ms in re.findall(r"^\[       OK \] \S+.* \((\d+) ms\)$", self.output, re.M)]


def run_tests(tests_exe, dll, scratch, log, limit, budget, arguments, nice=True):
    os.makedirs(scratch, exist_ok=True)
    env = wine_environment(VELISTO_TEST_PLUGIN=windows_path(dll), VELISTO_TEST_SCRATCH=windows_path(scratch),
                           VELISTO_TEST_BUDGET_SECONDS=str(budget))
    started = time.monotonic()
    # Output to a file, not a pipe: a Wine helper process started meanwhile
    # would inherit a pipe and keep it open long after the tests end.
    with open(log, "w") as output_file:
        process = subprocess.Popen(["wine", tests_exe] + arguments, env=env, stdin=subprocess.DEVNULL,
                                   stdout=output_file, stderr=subprocess.STDOUT,
                                   preexec_fn=lower_priority if nice else None)
        try:
            exit_code, timed_out = process.wait(timeout=limit), False
        except subprocess.TimeoutExpired:
            process.kill()
            exit_code, timed_out = process.wait(), True
    with open(log, errors="replace") as output_file:
        output = output_file.read()
    shutil.rmtree(scratch, ignore_errors=True)
    return Run(exit_code, time.monotonic() - started, output, timed_out)


def digest(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


class Check:
    def __init__(self, build):
        self.work = os.path.join(build, "faults")
        self.tree = os.path.join(self.work, "tree")
        self.tests_exe = os.path.join(build, "velisto_tests.exe")
        self.sound = os.path.join(self.work, "sound", "Velisto.dll")
        self.limit = self.budget = None

    def suite(self, dll, name, nice=True, only=None, patience=1):
        """One run; patience multiplies the per-test budget and the run limit."""
        arguments = ["--gtest_fail_fast"] + ([f"--gtest_filter={only}"] if only else [])
        folder = os.path.dirname(dll)
        # Every run its own scratch folder: runs side by side must not share one.
        scratch = os.path.join(self.work, f"scratch-{os.path.basename(folder)}-{name}")
        return run_tests(self.tests_exe, dll, scratch, os.path.join(folder, f"{name}.log"), self.limit * patience,
                         self.budget * patience, arguments, nice)

    def judge(self, fault, index, dll):
        """The fault's verdict and whether it is a problem; ("hang-pending", test) and
        None when the run hung and must be repeated alone."""
        return self.verdict_of(fault, index, dll, self.suite(dll, "suite"))

    def verdict_of(self, fault, index, dll, run, note=""):
        crash = run.crashed_in()
        if crash:
            test, code = crash
            return f"crash in {test} (exception {code}, {run.seconds:.0f} s{note})", False
        hung = run.hung_in()
        if hung:
            return ("hang-pending", hung), None
        if fault["crashes"]:
            verdict = f"failed in {run.failed_test()}" if run.failed_test() else "passed"
            return f"NOT A CRASH, as the table says it must be: the suite {verdict}{note}", True
        if run.passed():
            return f"SURVIVED: every test passed ({run.seconds:.0f} s{note})", True
        test = run.failed_test()
        if not test:
            return f"INCONCLUSIVE: the suite exited with {run.exit_code:#x} and named no failing test{note}", True
        # The same test alone, on this DLL and on the sound one: the fault, and
        # nothing else in the run, must be what fails it.
        alone = self.suite(dll, "alone", only=test)
        if alone.passed():
            return f"INCONCLUSIVE: {test} failed in the suite, but passes alone on this DLL{note}", True
        sound = self.suite(self.sound, f"confirm-{index}", only=test, patience=2)
        if not sound.passed():
            return f"INCONCLUSIVE: {test} failed, but it fails alone on the sound DLL too{note}", True
        return f"caught by {test} ({run.seconds:.0f} s{note})", False

    def confirm_hang(self, fault, index, dll, first):
        """Repeats a run that hung beside other runs, alone and with twice the
        patience; its outcome is the verdict."""
        run = self.suite(dll, "suite-alone", nice=False, patience=2)
        hung = run.hung_in()
        if hung:
            if fault["crashes"]:
                return f"NOT A CRASH, as the table says it must be: hung in {first}, then in {hung}", True
            return f"hang in {hung} (twice, the second time alone with {2 * self.budget} s a test)", False
        return self.verdict_of(fault, index, dll, run, note=f"; alone, after hanging in {first} beside other runs")


def main():
    repo, build = sys.argv[1], sys.argv[2]
    chosen = {int(n) for n in sys.argv[3:]}
    faults = read_faults(os.path.join(repo, "tests", "faults.tsv"))
    check = Check(build)
    began = time.monotonic()
    shutil.rmtree(check.work, ignore_errors=True)  # no verdict may read an earlier run's files
    copy_tree(repo, check.tree)
    subprocess.run(["cmake", "--preset", "mingw"], cwd=check.tree, check=True, capture_output=True)
    built, log = build_plugin(check.tree)
    if not built:
        sys.exit("the unchanged copy does not build:\n" + log)
    os.makedirs(os.path.dirname(check.sound), exist_ok=True)
    shutil.copy2(os.path.join(check.tree, "build", "Velisto.dll"), check.sound)

    # The sound suite first, alone, with generous limits; the limits of every
    # later run come from what it took here.
    check.limit, check.budget = 1800, 600
    baseline = check.suite(check.sound, "baseline", nice=False)
    if not baseline.passed():
        print(baseline.output[-4000:])
        named = baseline.crashed_in() or baseline.hung_in() or baseline.failed_test() or "no test named"
        print(f"the suite failed against the unchanged plug-in ({named}): no fault can be judged")
        return 1
    longest = max(baseline.test_times() or [1000]) / 1000
    check.budget = int(max(60, 10 * longest))
    check.limit = int(max(120, 10 * baseline.seconds)) + check.budget
    cpus = len(os.sched_getaffinity(0))
    print(f"unchanged plug-in: suite passed alone in {baseline.seconds:.0f} s, longest test {longest:.1f} s; "
          f"limits: {check.budget} s a test, {check.limit} s a run; {cpus} runs side by side")

    problems = 0
    verdicts = {}
    with ThreadPoolExecutor(max_workers=cpus) as pool:
        pending = []
        for index, fault in enumerate(faults, 1):
            if chosen and index not in chosen:
                continue
            where = f"{index:3} {fault['file']} (table line {fault['line']})"
            if fault["equivalent"]:
                verdicts[index] = (where, f"equivalent ({fault['equivalent']})", False)
                continue
            path = os.path.join(check.tree, fault["file"])
            with open(path, encoding="utf-8") as source:
                original = source.read()
            if original.count(fault["text"]) != 1:
                verdicts[index] = (where, "DOES NOT APPLY: the text is not in the file exactly once", True)
                continue
            with open(path, "w", encoding="utf-8") as source:
                source.write(original.replace(fault["text"], fault["replacement"]))
            built, log = build_plugin(check.tree)
            with open(path, "w", encoding="utf-8") as source:
                source.write(original)
            if not built:
                verdicts[index] = (where, "DOES NOT BUILD:\n" + log[-2000:], True)
                continue
            dll = os.path.join(check.work, f"fault-{index}", "Velisto.dll")
            os.makedirs(os.path.dirname(dll), exist_ok=True)
            shutil.copy2(os.path.join(check.tree, "build", "Velisto.dll"), dll)
            if digest(dll) == digest(check.sound):
                verdicts[index] = (where, "SURVIVED: the DLL is byte for byte the unchanged one", True)
                continue
            pending.append((index, where, fault, dll, pool.submit(check.judge, fault, index, dll)))
        hangs = []
        for index, where, fault, dll, future in pending:
            verdict, problem = future.result()
            if problem is None:
                hangs.append((index, where, fault, dll, verdict[1]))
            else:
                verdicts[index] = (where, verdict, problem)
    # A run that hung beside others is repeated alone before anything is said of it.
    for index, where, fault, dll, first in hangs:
        verdicts[index] = (where,) + check.confirm_hang(fault, index, dll, first)

    counts = {}
    for index in sorted(verdicts):
        where, verdict, problem = verdicts[index]
        problems += problem
        kind = verdict.split(" (")[0].split(":")[0]
        kind = re.sub(r" (by|in) .*", r" \1 a test", kind)
        counts[kind] = counts.get(kind, 0) + 1
        print(f"{where}: {verdict}")
    summary = ", ".join(f"{count} {kind}" for kind, count in sorted(counts.items()))
    print(f"faults: {summary}; {time.monotonic() - began:.0f} s in all, {cpus} runs side by side")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
