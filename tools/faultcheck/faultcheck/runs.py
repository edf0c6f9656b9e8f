"""One run of the test executable under Wine, each in a Wine prefix of its own,
and what came of it: which tests failed and how (GoogleTest's own result file,
--gtest_output=json), and the test entry's crash and watchdog reports."""
import json
import os
import re
import shutil
import subprocess
import threading
import time
from pathlib import Path


def lower_priority():
    os.nice(10)


def windows_path(path):
    # What winepath -w gives outside the prefix's drive C: the whole file
    # system is drive Z:.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def tests_of(result):
    """(name, entry) of every test GoogleTest's result file lists, in the order
    they ran: "Suite.Name", or "Prefix/Suite.Name/Parameter" for a parameterised one."""
    return [(f"{suite['name']}.{test['name']}", test) for suite in (result or {}).get("testsuites", [])
            for test in suite.get("testsuite", [])]


class Run:
    """One run: its exit, what it printed, and GoogleTest's result file, read
    (None when the run ended before writing it: a crash, a hang, a program
    that did not start)."""

    def __init__(self, exit_code, seconds, output, timed_out, result=None):
        self.exit_code, self.seconds, self.output, self.timed_out = exit_code, seconds, output, timed_out
        self.result = result

    def passed(self):
        return not self.timed_out and self.exit_code == 0 and self.result is not None and not self.failed_test()

    def crashed_in(self):
        """(test, exception code) from the crash report, or None; the test is ""
        for a crash outside any test (the report says "in (no test).")."""
        match = re.search(r"^CRASH: exception (0x[0-9A-Fa-f]+) at \S+ in (.*?)\s*$", self.output, re.M)
        if not match:
            return None
        return ("" if match.group(2).startswith("(no test)") else match.group(2)), match.group(1)

    def report_line(self, kind):
        """The test entry's own line for a crash or a hang ("CRASH: …", "HANG: …"), or ""."""
        match = re.search(rf"^{kind}: .*?(?=\s*$)", self.output, re.M)
        return match.group(0) if match else ""

    def failure_message(self, test):
        """The first assertion that failed in the test, as GoogleTest gives it, or ""."""
        entry = dict(tests_of(self.result)).get(test, {})
        return entry["failures"][0]["failure"].strip() if entry.get("failures") else ""

    def hung_in(self):
        """The test the watchdog named, or the one still running when the run
        was stopped at its limit; None when neither happened."""
        match = re.search(r"^HANG: (\S+) still running", self.output, re.M)
        if match:
            return match.group(1)
        if self.timed_out:
            started = re.findall(r"^\[ RUN      \] (\S+)", self.output, re.M)
            ended = set(re.findall(r"^\[ +(?:OK|FAILED|SKIPPED) +\] (\S+)", self.output, re.M))
            open_tests = [name for name in started if name not in ended]
            return open_tests[-1] if open_tests else "(no test had started)"
        return None

    def failed_test(self):
        return next((name for name, entry in tests_of(self.result) if entry.get("failures")), None)

    def test_times(self):
        """Each test that passed, and its time in seconds."""
        return {name: float(entry["time"].rstrip("s")) for name, entry in tests_of(self.result)
                if entry.get("result") == "COMPLETED" and not entry.get("failures")}

    def passed_count(self):
        return len(self.test_times())


def read_result(path):
    """GoogleTest's result file, read; None when there is none, or only part of one."""
    try:
        return json.loads(Path(path).read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return None


def joined(parts):
    """One run made of runs side by side (a suite in shards)."""
    results = [part.result for part in parts]
    return Run(next((part.exit_code for part in parts if not part.passed()), 0),
               max(part.seconds for part in parts), "\n".join(part.output for part in parts),
               any(part.timed_out for part in parts),
               None if None in results else {"testsuites": [suite for result in results
                                                             for suite in result.get("testsuites", [])]})


class Runner:
    """Runs the test executable against a DLL, in a free prefix, with the
    budgets once they are known; counts the runs and where the time went."""

    def __init__(self, project, prefixes, tests=None):
        self.work = project.work
        self.tests_exe, self.wine = project.tests, project.wine
        self.prefixes = prefixes
        self.tests = tests           # a filter every run keeps to (the tool's own fixture)
        # A test's hang budget: budget_factor times its own time in the sound suite
        # plus budget_seconds: a test beside the fault runs takes longer than alone,
        # and one that leaves a dialog open waits for the dialog driver before it
        # fails. A budget crossed only by load costs a repeat at the end, never a verdict.
        self.budget_factor, self.budget_seconds = project.budget_factor, project.budget_seconds
        self.budgets = {}            # test -> seconds
        self.suite_seconds = 600
        self.lock = threading.Lock()
        self.runs = 0
        self.spent = {}              # what the time went to: kind of run or build -> [seconds]

    def count(self, kind, seconds):
        with self.lock:
            self.spent.setdefault(kind, []).append(seconds)

    def set_budgets(self, times):
        """Each test's budget from its time, written for each patience the runs
        use before any run is given the files."""
        budgets = {test: self.budget_factor * seconds + self.budget_seconds for test, seconds in times.items()}
        for patience in (1, 2):
            Path(self.budget_file(patience)).write_text(
                "".join(f"{seconds * patience:.1f} {test}\n" for test, seconds in budgets.items()))
        self.budgets = budgets

    def budget_file(self, patience):
        return os.path.join(self.work, f"budgets-{patience}.txt")

    def run(self, dll, name, only=None, patience=1, nice=True, fail_fast=True, kind=None):
        """One run of the tests (all, or the one named) against a DLL; kind: what
        the time is counted as (the name, by default)."""
        with self.lock:
            self.runs += 1
            number = self.runs
        prefix = self.prefixes.free.get()
        budgets = self.budgets   # set once, when the baseline has ended
        try:
            folder = os.path.dirname(dll)
            # Every run its own scratch folder: runs side by side must not share one.
            scratch = os.path.join(self.work, "scratch", str(number))
            os.makedirs(scratch, exist_ok=True)
            default_budget = max(budgets.values(), default=600) * patience
            env = self.wine.environment_for(prefix, VELISTO_TEST_PLUGIN=windows_path(dll),
                                            VELISTO_TEST_SCRATCH=windows_path(scratch),
                                            VELISTO_TEST_BUDGET_SECONDS=str(int(default_budget) + 1))
            if budgets:
                env["VELISTO_TEST_BUDGETS"] = windows_path(self.budget_file(patience))
            selected = only or self.tests
            arguments = (["--gtest_fail_fast"] if fail_fast else []) + ([f"--gtest_filter={selected}"]
                                                                         if selected else [])
            limit = patience * ((budgets.get(only, default_budget) + 30) if only
                                else 3 * self.suite_seconds + default_budget + 60)
            log, result_file = os.path.join(folder, f"{name}.log"), os.path.join(folder, f"{name}.json")
            if os.path.exists(result_file):
                os.remove(result_file)
            arguments.append(f"--gtest_output=json:{windows_path(result_file)}")
            started = time.monotonic()
            # Output to a file, not a pipe: a Wine helper process started meanwhile
            # would inherit a pipe and keep it open long after the tests end.
            with open(log, "w") as output_file:
                # In the scratch folder: a faulted DLL that writes its settings to a
                # relative path writes them there, and they go with it, not into the checkout.
                process = subprocess.Popen(self.wine.command("wine", self.tests_exe, *arguments), env=env, cwd=scratch,
                                           stdin=subprocess.DEVNULL, stdout=output_file, stderr=subprocess.STDOUT,
                                           preexec_fn=lower_priority if nice else None)
                try:
                    exit_code, timed_out = process.wait(timeout=limit), False
                except subprocess.TimeoutExpired:
                    process.kill()
                    exit_code, timed_out = process.wait(), True
            output = Path(log).read_text(encoding="utf-8", errors="replace")
            shutil.rmtree(scratch, ignore_errors=True)
            seconds = time.monotonic() - started
            self.count(kind or name, seconds)
            return Run(exit_code, seconds, output, timed_out, read_result(result_file))
        finally:
            self.prefixes.free.put(prefix)
