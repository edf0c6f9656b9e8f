#!/usr/bin/env python3
"""Applies each fault of tests/faults.tsv to a copy of the tree, rebuilds the
plug-in with every toolchain (the presets mingw, mingw-clang and clang-cl),
and runs the tests against each DLL whose bytes the fault changed, without
retries. Every fault gets one verdict per changed DLL:

  caught by <test>   that test failed alone on this DLL, and it passes alone
                     on the sound DLL of the same toolchain
  crash in <test>    the suite's crash report named that test
  hang in <test>     the watchdog named that test twice, the second time in a
                     run alone on the machine with twice the budget (a run that
                     hung beside others and not alone gets the verdict of its
                     run alone)
  survived           every test passed
  equivalent (why)   marked so in the table: not run
  inconclusive       anything else (a failure with no test named, a test that
                     passes alone on the faulted DLL or fails alone on the
                     sound one)

The table records, for each row, the test that caught it last time. That
test runs first, alone; when it fails, crashes or hangs there, that is the
verdict. Otherwise (and for a row with no record, or with --full) the whole
suite runs, stopping at the first failing test, and a failure is confirmed by
that test alone on the faulted and on the sound DLL. A record that did not
catch the fault is reported, so that the table can be brought up to date
(--write-records does it); it only costs time.

A fault marked "crashes" in the table must end as "crash in <test>". The
check fails on a survivor, an inconclusive verdict, a fault that does not
apply or build or changes no DLL, or a sound suite that fails.

The whole suite runs first against each sound DLL, side by side; each test's
hang budget is derived from its own time there. Runs go side by side, two
more than the CPUs this process may use, and with the builds at a lower
priority, each run with a Wine prefix (and so a wineserver) of its own. Each
verdict is printed as soon as it is reached.

Usage: fault_check.py <repo> <build dir> [--full] [--write-records] [fault numbers...]
"""
import hashlib
import os
import queue
import re
import shutil
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import presets

NOTE_EQUIVALENT = "equivalent: "
NOTE_CRASHES = "crashes: "
SHIPPED = "mingw"
ENDURANCE_TESTS = "Endurance.*"
PRESETS = [SHIPPED, "mingw-clang", "clang-cl"]
# A test's hang budget: this many times its own time in the sound suite (the
# middle of the three, run side by side while the faults are built), plus this
# many seconds. Beside the fault runs a sound test took up to 3.6 times its
# time there, or 0.3 s more; a faulted test that leaves a dialog open takes
# the dialog driver's 3 s grace on top before it fails. A budget crossed only
# by load costs a repeat alone, never a verdict.
BUDGET_FACTOR, BUDGET_SECONDS = 5, 5


def read_faults(table):
    faults = []
    with open(table, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) not in (3, 4, 5):
                sys.exit(f"{table}:{number}: expected file, text, replacement[, note[, last catching test]]")
            unescape = lambda text: text.replace("\\n", "\n").replace("\\t", "\t")
            note = fields[3] if len(fields) >= 4 else ""
            if note and not note.startswith((NOTE_EQUIVALENT, NOTE_CRASHES)):
                sys.exit(f"{table}:{number}: the fourth field must be empty or start with "
                         f"'{NOTE_EQUIVALENT}' or '{NOTE_CRASHES}'")
            faults.append({"line": number, "file": fields[0], "text": unescape(fields[1]),
                           "replacement": unescape(fields[2]),
                           "equivalent": note[len(NOTE_EQUIVALENT):] if note.startswith(NOTE_EQUIVALENT) else "",
                           "crashes": note.startswith(NOTE_CRASHES),
                           "record": fields[4] if len(fields) == 5 else ""})
    return faults


def write_records(table, records):
    """Sets the last catching test of the table lines given ({line: test})."""
    with open(table, encoding="utf-8") as lines:
        text = lines.read().split("\n")
    for number, test in records.items():
        fields = text[number - 1].split("\t")
        fields += [""] * (5 - len(fields))
        fields[4] = test
        text[number - 1] = "\t".join(fields)
    with open(table, "w", encoding="utf-8") as lines:
        lines.write("\n".join(text))


def copy_tree(repo, tree):
    listed = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=repo,
                            check=True, capture_output=True).stdout.decode().split("\0")
    shutil.rmtree(tree, ignore_errors=True)
    for name in filter(None, listed):
        if not os.path.isfile(os.path.join(repo, name)):
            continue
        os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
        shutil.copy2(os.path.join(repo, name), os.path.join(tree, name))


def preset_folders(tree):
    folders = presets.preset_folders(tree)
    return {preset: folders[preset] for preset in PRESETS}


def lower_priority():
    os.nice(10)


def digest(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


class Tree:
    """A copy of the sources with the plug-in configured for every toolchain;
    only the plug-in is built (the tests load it at run time)."""

    def __init__(self, repo, path):
        self.path = path
        copy_tree(repo, path)
        self.folders = preset_folders(path)

    def configure(self, preset, folder):
        # Ninja rebuilds one file in half the time make takes; the DLL's bytes are the same.
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        return subprocess.run(["cmake", "--preset", preset, "-B", folder, "-DVELISTO_HOST_AND_TESTS=OFF"] + generator,
                              cwd=self.path, capture_output=True, text=True, preexec_fn=lower_priority)

    def build(self, fresh=False):
        """Builds Velisto.dll with every preset: {preset: path}, or (None, log).
        fresh: in new build folders (a toolchain file is read at configure only)."""
        def build_one(preset):
            folder = self.folders[preset] + ("-fresh" if fresh else "")
            if fresh:
                shutil.rmtree(folder, ignore_errors=True)
            if fresh or not os.path.isfile(os.path.join(folder, "CMakeCache.txt")):
                result = self.configure(preset, folder)
                if result.returncode != 0:
                    return None, result.stdout + result.stderr
            # At the runs' priority: the whole check yields to the rest of the machine.
            result = subprocess.run(["cmake", "--build", folder, "--target", "Velisto"], cwd=self.path,
                                    capture_output=True, text=True, preexec_fn=lower_priority)
            if result.returncode != 0:
                return None, result.stdout + result.stderr
            return os.path.join(folder, "Velisto.dll"), ""

        with ThreadPoolExecutor(max_workers=len(PRESETS)) as pool:
            results = dict(zip(PRESETS, pool.map(build_one, PRESETS)))
        for dll, log in results.values():
            if not dll:
                return None, log
        return {preset: dll for preset, (dll, _) in results.items()}, ""

    def with_fault(self, fault, keep):
        """Applies the fault, builds, restores the file: ({preset: kept DLL}, problem text)."""
        path = os.path.join(self.path, fault["file"])
        with open(path, encoding="utf-8") as source:
            original = source.read()
        if original.count(fault["text"]) != 1:
            return None, "DOES NOT APPLY: the text is not in the file exactly once"
        with open(path, "w", encoding="utf-8") as source:
            source.write(original.replace(fault["text"], fault["replacement"]))
        fresh = fault["file"].startswith("cmake/")
        try:
            built, log = self.build(fresh)
        finally:
            with open(path, "w", encoding="utf-8") as source:
                source.write(original)
        if not built:
            return None, "DOES NOT BUILD:\n" + log[-2000:]
        kept = {}
        for preset, dll in built.items():
            kept[preset] = os.path.join(keep, preset, "Velisto.dll")
            os.makedirs(os.path.dirname(kept[preset]), exist_ok=True)
            shutil.copy2(dll, kept[preset])
        if fresh:
            for preset in PRESETS:
                shutil.rmtree(self.folders[preset] + "-fresh", ignore_errors=True)
        return kept, ""


def wine_environment(prefix, **extra):
    # Wine's ANSI code page is 932 only under a Japanese locale; nothing else gets it.
    return dict(os.environ, LANG="ja_JP.UTF-8", LC_ALL="ja_JP.UTF-8", WINEDEBUG="-all", WINEPREFIX=prefix, **extra)


def windows_path(path):
    # What winepath -w gives outside the prefix's drive C: the whole file
    # system is drive Z:.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Run:
    """One run of the test executable: its outcome and what it printed."""

    def __init__(self, exit_code, seconds, output, timed_out):
        self.exit_code, self.seconds, self.output, self.timed_out = exit_code, seconds, output, timed_out

    def passed(self):
        return not self.timed_out and self.exit_code == 0 and "[  PASSED  ]" in self.output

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
        return {name: int(ms) / 1000 for name, ms in
                re.findall(r"^\[       OK \] (\S+).* \((\d+) ms\)$", self.output, re.M)}


class Prefixes:
    """Wine prefixes for runs side by side: each run takes one for its time.
    Copies of the build's prefix, each with a wineserver and a desktop of its
    own: runs in one prefix queue on its one server and take each other's
    keyboard focus. A copy links the prefix's files but for the registry and
    the .ini files, which Wine rewrites in place."""

    def __init__(self, build, work, count):
        self.free = queue.Queue()
        self.made = []
        main = os.path.join(build, "wineprefix")
        for index in range(count):
            prefix = os.path.join(work, f"prefix-{index}")
            subprocess.run(["cp", "-al", main, prefix], check=True)
            for folder, _, files in os.walk(main):
                for name in files:
                    if name.endswith((".reg", ".ini")):
                        copy = os.path.join(prefix, os.path.relpath(folder, main), name)
                        os.remove(copy)
                        shutil.copy2(os.path.join(folder, name), copy)
            self.made.append(prefix)
        # Its server and the desktop's processes start here, with no output
        # of ours to inherit and hold open.
        detached = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for prefix in self.made:
            subprocess.run(["wineserver", "-p"], env=wine_environment(prefix), **detached)
        starts = [subprocess.Popen(["wine", "wineboot"], env=wine_environment(prefix), **detached)
                  for prefix in self.made]
        for start, prefix in zip(starts, self.made):
            start.wait()
            self.free.put(prefix)

    def stop(self):
        # Side by side: one after another, the servers took half a second each.
        stops = [subprocess.Popen(["wineserver", "-k"], env=wine_environment(prefix), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for prefix in self.made]
        for stop in stops:
            stop.wait()


class Check:
    def __init__(self, build, full, prefixes):
        self.full = full
        self.work = os.path.join(build, "faults")
        self.tests_exe = os.path.join(build, "velisto_tests.exe")
        self.sound = {preset: os.path.join(self.work, "sound", preset, "Velisto.dll") for preset in PRESETS}
        self.prefixes = prefixes
        self.budgets = {}            # test -> seconds
        self.suite_seconds = 600
        self.sound_alone = {}        # (test, preset) -> whether it passed, once per distinct test
        self.sound_again = {}        # the same, run alone on the machine after one that failed
        self.lock = threading.Lock()
        self.runs = 0
        self.spent = {}              # what the time went to: kind of run or build -> [seconds]

    def set_budgets(self, times):
        """Each test's budget from its time; written once for each patience the runs use,
        before any run is given the files."""
        budgets = {test: BUDGET_FACTOR * seconds + BUDGET_SECONDS for test, seconds in times.items()}
        for patience in (1, 2):
            with open(self.budget_file(patience), "w") as lines:
                for test, seconds in budgets.items():
                    lines.write(f"{seconds * patience:.1f} {test}\n")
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
            env = wine_environment(prefix, VELISTO_TEST_PLUGIN=windows_path(dll),
                                   VELISTO_TEST_SCRATCH=windows_path(scratch),
                                   VELISTO_TEST_BUDGET_SECONDS=str(int(default_budget) + 1))
            if budgets:
                env["VELISTO_TEST_BUDGETS"] = windows_path(self.budget_file(patience))
            arguments = (["--gtest_fail_fast"] if fail_fast else []) + ([f"--gtest_filter={only}"] if only else [])
            limit = patience * ((budgets.get(only, default_budget) + 30) if only
                                else 3 * self.suite_seconds + default_budget + 60)
            log = os.path.join(folder, f"{name}.log")
            started = time.monotonic()
            # Output to a file, not a pipe: a Wine helper process started meanwhile
            # would inherit a pipe and keep it open long after the tests end.
            with open(log, "w") as output_file:
                process = subprocess.Popen(["wine", self.tests_exe] + arguments, env=env, stdin=subprocess.DEVNULL,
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
            seconds = time.monotonic() - started
            with self.lock:
                self.spent.setdefault(kind or name, []).append(seconds)
            return Run(exit_code, seconds, output, timed_out)
        finally:
            self.prefixes.free.put(prefix)

    def passes_alone_on_sound(self, test, preset):
        """Whether the test passes alone on the sound DLL: run once per test and toolchain."""
        with self.lock:
            entry = self.sound_alone.get((test, preset))
            mine = entry is None
            if mine:
                entry = self.sound_alone[(test, preset)] = {"done": threading.Event()}
        if mine:
            name = re.sub(r"[^A-Za-z0-9]+", "_", test)
            entry["passed"] = self.run(self.sound[preset], f"alone-{name}", only=test, patience=2,
                                       kind="sound DLL, a catching test alone").passed()
            entry["done"].set()
        entry["done"].wait()
        return entry["passed"]

    def judge(self, fault, preset, dll):
        """(kind, test, text, problem) for one faulted DLL; kinds "hang?" and "sound?"
        ask for a repeat alone on the machine."""
        record = fault["record"] if not self.full else ""
        stale = ""
        if record:
            run = self.run(dll, "record", only=record, fail_fast=False, kind="faulted DLL, the recorded test")
            if run.crashed_in() or run.hung_in() or (not run.passed() and run.failed_test() == record):
                verdict = self.verdict_of(fault, preset, dll, run, confirmed_alone=True)
                if verdict[0] != "inconclusive":
                    return verdict
            stale = record
        verdict = self.verdict_of(fault, preset, dll, self.run(dll, "suite", kind="faulted DLL, the whole suite"))
        if stale:
            verdict = verdict[:2] + (verdict[2] + f"; the record {stale} did not catch it", verdict[3])
        return verdict

    def verdict_of(self, fault, preset, dll, run, confirmed_alone=False, note=""):
        crash = run.crashed_in()
        if crash:
            test, code = crash
            return "crash", test, f"crash in {test} (exception {code}{note})", False
        hung = run.hung_in()
        if hung:
            return "hang?", hung, "", None
        if fault["crashes"]:
            verdict = f"failed in {run.failed_test()}" if run.failed_test() else "passed"
            return "not a crash", "", f"NOT A CRASH, as the table says it must be: the tests {verdict}{note}", True
        if run.passed():
            return "survived", "", f"SURVIVED: every test passed{note}", True
        test = run.failed_test()
        if not test:
            return ("inconclusive", "", f"INCONCLUSIVE: the tests exited with {run.exit_code:#x} "
                    f"and named no failing test{note}", True)
        # The same test alone, on this DLL and on the sound one: the fault, and
        # nothing else in the run, must be what fails it.
        if not confirmed_alone and self.run(dll, "alone", only=test, kind="faulted DLL, the failing test alone").passed():
            return "inconclusive", test, f"INCONCLUSIVE: {test} failed in the suite, but passes alone{note}", True
        if not self.passes_alone_on_sound(test, preset):
            return "sound?", test, note, None
        return "caught", test, f"caught by {test}{note}", False

    def sound_verdict_alone(self, test, preset, note):
        """For a test that failed on the sound DLL beside other runs: run once
        more alone on the machine, once per test and toolchain; its outcome decides."""
        with self.lock:
            again = self.sound_again.get((test, preset))
        if again is None:
            name = re.sub(r"[^A-Za-z0-9]+", "_", test)
            again = self.run(self.sound[preset], f"alone-again-{name}", only=test, patience=2, nice=False,
                             kind="sound DLL, a catching test alone again").passed()
            with self.lock:
                self.sound_again[(test, preset)] = again
        if not again:
            return ("inconclusive", test, f"INCONCLUSIVE: {test} failed, but it fails alone on the sound DLL too{note}",
                    True)
        return "caught", test, f"caught by {test} (the sound DLL passed it alone once the other runs had ended{note})", False

    def confirm_hang(self, fault, preset, dll, first, only):
        """Repeats a run that hung beside other runs, alone and with twice the
        patience; its outcome is the verdict."""
        run = self.run(dll, "hang-alone", only=only, patience=2, nice=False)
        hung = run.hung_in()
        if hung:
            if fault["crashes"]:
                return "not a crash", "", f"NOT A CRASH, as the table says it must be: hung in {first}, then in {hung}", True
            return "hang", hung, f"hang in {hung} (twice, the second time alone with twice its budget)", False
        if only and run.passed():
            run = self.run(dll, "suite-alone", patience=2, nice=False)
            if run.hung_in():
                return "hang", run.hung_in(), f"hang in {run.hung_in()} (the second time in the whole suite, alone)", False
        return self.verdict_of(fault, preset, dll, run, note=f"; alone, after hanging in {first} beside other runs")


def say(text):
    print(text, flush=True)


def main():
    arguments = sys.argv[1:]
    full = "--full" in arguments
    record = "--write-records" in arguments
    repo, build = [a for a in arguments if not a.startswith("--")][:2]
    chosen = {int(n) for n in [a for a in arguments if not a.startswith("--")][2:]}
    table = os.path.join(repo, "tests", "faults.tsv")
    faults = read_faults(table)
    began = time.monotonic()
    elapsed = lambda: f"{time.monotonic() - began:.0f} s"
    cpus = len(os.sched_getaffinity(0))
    # A run leaves its CPU idle while it waits (for the wineserver, for the
    # dialog driver's ticks): with a run per CPU, 2 CPUs were a quarter idle,
    # and two more runs than CPUs kept them busy (169 s became 126 s). On 15
    # CPUs the same two runs change nothing; twice as many runs as CPUs there
    # only cost more prefixes to set up.
    slots = cpus + 2
    work = os.path.join(build, "faults")
    # No verdict may read an earlier run's files. They are moved aside at once
    # and deleted beside the check: a whole earlier run took seconds to delete.
    earlier = work + ".earlier"
    shutil.rmtree(earlier, ignore_errors=True)
    if os.path.exists(work):
        os.rename(work, earlier)
    deleting = threading.Thread(target=shutil.rmtree, args=(earlier, True))
    deleting.start()
    os.makedirs(work)
    # A tree builds its three DLLs side by side. The builds and the runs share
    # the CPUs: on 15, 10 or 15 trees were slower than 7, and 4 or 5 no faster.
    tree_count = max(1, cpus // 2)
    say(f"fault check: {slots} runs side by side on {cpus} CPUs, each in a Wine prefix of its own; "
        f"{tree_count} build trees, each building {', '.join(PRESETS)}")

    prefixes = Prefixes(build, work, slots)
    say(f"  {slots} Wine prefixes ready ({elapsed()})")
    check = Check(build, full, prefixes)
    selected = [(index, fault) for index, fault in enumerate(faults, 1) if not chosen or index in chosen]
    total = len(selected)
    decided = [0]
    verdicts = {}      # index -> (where, text, problem)
    found = {}         # index -> {preset: (kind, test)}
    sound_digest = {}
    budgets_known = threading.Event()
    stop = threading.Event()   # set when no fault can be judged

    def decide(index, where, text, problem, kinds=None):
        with check.lock:
            decided[0] += 1
            verdicts[index] = (where, text, problem)
            if kinds is not None:
                found[index] = kinds
            say(f"[{decided[0]:{len(str(total))}}/{total}, {elapsed():>5}] {where}: {text}")

    def combined(per_preset):
        texts = {}
        for preset, (kind, test, text, problem) in per_preset.items():
            texts.setdefault((text, problem), []).append(preset)
        text = "; ".join(f"{t} [{', '.join(p)}]" for (t, _), p in texts.items())
        return text, any(problem for _, problem in texts)

    def make_tree(index):
        """A configured copy with the sound DLLs built: (tree, DLLs), or (None, what went wrong)."""
        tree = Tree(repo, os.path.join(work, f"tree-{index}"))
        built, log = tree.build()
        if not built:
            return None, "the unchanged copy does not build:\n" + log
        with check.lock:
            for preset in PRESETS:
                found_digest = digest(built[preset])
                if sound_digest.setdefault(preset, found_digest) != found_digest:
                    return None, f"the {preset} builds of the same sources in different trees differ"
        return tree, built

    def baseline():
        """The whole suite against each sound DLL, side by side, with generous
        limits; each test's budget comes from its time here."""
        # Each suite in two runs side by side, the endurance tests (by far the
        # longest) and the rest, so that the budgets are known sooner.
        shards = {"endurance": ENDURANCE_TESTS, "the rest": "-" + ENDURANCE_TESTS}

        def whole_suite(preset):
            with ThreadPoolExecutor(max_workers=len(shards)) as pool:
                parts = list(pool.map(lambda shard: check.run(
                    check.sound[preset], "baseline-" + shard.replace(" ", "-"), only=shards[shard], nice=False,
                    fail_fast=False, kind="sound DLL, the whole suite (in two runs)"), shards))
            passed = sum(int(re.search(r"^\[  PASSED  \] (\d+)", part.output, re.M).group(1))
                         for part in parts if part.passed())
            run = Run(next((part.exit_code for part in parts if not part.passed()), 0),
                      max(part.seconds for part in parts), "\n".join(part.output for part in parts),
                      any(part.timed_out for part in parts))
            return run, passed

        with ThreadPoolExecutor(max_workers=len(PRESETS)) as pool:
            suites = dict(zip(PRESETS, pool.map(whole_suite, PRESETS)))
        runs = {preset: run for preset, (run, _) in suites.items()}
        for preset, (run, passed) in suites.items():
            if run.exit_code == 0 and not run.timed_out:
                say(f"the suite against the sound {preset} DLL: {passed} tests passed ({run.seconds:.0f} s)")
                continue
            stop.set()
            say(run.output[-4000:])
            named = run.crashed_in() or run.hung_in() or run.failed_test() or "no test named"
            say(f"the suite FAILED against the unchanged {preset} plug-in ({named}): no fault can be judged")
        if stop.is_set():
            budgets_known.set()
            return
        # The middle of the three times, for the three ran beside the builds.
        times = {}
        for run in runs.values():
            for test, seconds in run.test_times().items():
                times.setdefault(test, []).append(seconds)
        times = {test: sorted(seen)[len(seen) // 2] for test, seen in times.items()}
        check.set_budgets(times)
        check.suite_seconds = max(run.seconds for run in runs.values())
        say(f"budgets: {BUDGET_FACTOR} x each test's own time + {BUDGET_SECONDS} s "
            f"(longest {max(check.budgets.values()):.0f} s); "
            f"{'the whole suite for every fault' if full else 'the recorded test first'} ({elapsed()})")
        budgets_known.set()

    rows_left = [(index, fault) for index, fault in selected if not fault["equivalent"]]
    judging = []       # (index, fault, future of judge_row)

    def next_row(last_file):
        """The next row for a tree to build: one in the file it built last, when
        one is left (that file is then compiled once, not once restored and once
        faulted), else the first left."""
        with check.lock:
            if not rows_left or stop.is_set():
                return None
            pick = next((n for n, (_, fault) in enumerate(rows_left) if fault["file"] == last_file), 0)
            return rows_left.pop(pick)

    def build_rows(tree):
        """Builds rows until none is left; each built row is judged in the run pool."""
        last_file = None
        while True:
            row = next_row(last_file)
            if not row:
                return
            index, fault = row
            started = time.monotonic()
            dlls, problem = tree.with_fault(fault, os.path.join(work, f"fault-{index}"))
            last_file = fault["file"]
            with check.lock:
                check.spent.setdefault("builds of a faulted tree", []).append(time.monotonic() - started)
                judging.append((index, fault, pool.submit(judge_row, index, fault, dlls, problem)))

    def make_and_build(index):
        tree, problem = make_tree(index)
        if not tree:
            stop.set()
            return say(problem)
        return build_rows(tree)

    def judge_row(index, fault, dlls, problem):
        """Decides a built row; a hang, or a catching test that failed on the
        sound DLL, is returned for a repeat alone at the end."""
        where = f"{index:3} {fault['file']} (table line {fault['line']})"
        if not dlls:
            return decide(index, where, problem, True)
        changed = {preset: dll for preset, dll in dlls.items() if digest(dll) != sound_digest[preset]}
        if not changed:
            return decide(index, where, "SURVIVED: every DLL is byte for byte the unchanged one", True)
        budgets_known.wait()
        if stop.is_set():
            return None
        # The DLLs of one row side by side: one after another, a row that hangs
        # on all three took three budgets.
        with ThreadPoolExecutor(max_workers=len(changed)) as judges:
            per_preset = dict(zip(changed, judges.map(lambda preset: check.judge(fault, preset, changed[preset]),
                                                      changed)))
        if any(verdict[0] in ("hang?", "sound?") for verdict in per_preset.values()):
            return per_preset, changed, where
        text, problem = combined(per_preset)
        decide(index, where, text, problem, {p: v[:2] for p, v in per_preset.items()})
        return None

    pending_hangs = []
    try:
        with ThreadPoolExecutor(max_workers=tree_count) as tree_pool, \
                ThreadPoolExecutor(max_workers=slots + tree_count) as pool:
            # The first tree alone, for the sound DLLs; then the others, beside the baseline.
            first_tree, sound = make_tree(0)
            if not first_tree:
                say(sound)
                return 1
            # The sound DLLs must be the ones the presets built in the checkout:
            # then the suite against them is the suite against those.
            for preset, folder in preset_folders(repo).items():
                built_here = os.path.join(folder, "Velisto.dll")
                if os.path.isfile(built_here) and digest(built_here) != sound_digest[preset]:
                    sys.exit(f"the {preset} DLL built from a copy of the tree differs from {built_here}")
            for preset in PRESETS:
                os.makedirs(os.path.dirname(check.sound[preset]))
                shutil.copy2(sound[preset], check.sound[preset])
            say(f"sound DLLs built ({elapsed()}); the whole suite against each, side by side, "
                "while the faults are built")
            waiting_baseline = pool.submit(baseline)
            # The recorded tests alone on the sound DLLs, in the run slots the
            # baseline leaves free while the first faulted DLLs are built.
            if not full:
                recorded = sorted({fault["record"] for _, fault in rows_left if fault["record"]})
                for test in recorded:
                    for preset in PRESETS:
                        pool.submit(lambda test, preset: stop.is_set() or check.passes_alone_on_sound(test, preset),
                                    test, preset)
            for index, fault in selected:
                if fault["equivalent"]:
                    where = f"{index:3} {fault['file']} (table line {fault['line']})"
                    decide(index, where, f"equivalent ({fault['equivalent']})", False)
            builders = [tree_pool.submit(build_rows, first_tree)]
            builders += [tree_pool.submit(make_and_build, index) for index in range(1, tree_count)]
            for builder in builders:
                builder.result()
            waiting_baseline.result()
            for index, fault, future in judging:
                hung = future.result()
                if hung:
                    pending_hangs.append((index, fault) + hung)
        if stop.is_set():
            return 1
        # A run that hung beside others, or a catching test that failed on the
        # sound DLL beside others, is repeated alone before anything is said of
        # it; the repeats of one fault go side by side.
        for index, fault, per_preset, changed, where in pending_hangs:
            repeats = {preset: verdict for preset, verdict in per_preset.items() if verdict[0] == "hang?"}
            with ThreadPoolExecutor(max_workers=max(1, len(repeats))) as pool:
                confirmed = pool.map(lambda item: check.confirm_hang(
                    fault, item[0], changed[item[0]], item[1][1],
                    item[1][1] if not item[1][1].startswith("(") else None), repeats.items())
                per_preset.update(zip(repeats, confirmed))
            # A test that failed on the sound DLL beside other runs, alone now.
            for preset, verdict in per_preset.items():
                if verdict[0] == "sound?":
                    per_preset[preset] = check.sound_verdict_alone(verdict[1], preset, verdict[2])
            text, problem = combined(per_preset)
            decide(index, where, text, problem, {p: v[:2] for p, v in per_preset.items()})
    finally:
        prefixes.stop()

    stale = []
    records = {}
    for index, fault in selected:
        kinds = found.get(index, {})
        catcher = kinds.get(SHIPPED, (None, ""))[1] or next((test for _, test in kinds.values() if test), "")
        if catcher and catcher != fault["record"]:
            stale.append(f"{index:3} (table line {fault['line']}): recorded {fault['record'] or 'nothing'}, "
                         f"decided by {catcher}")
            records[fault["line"]] = catcher
    deleting.join()
    say("\nverdicts, in table order:")
    counts = {}
    problems = 0
    for index in sorted(verdicts):
        where, text, problem = verdicts[index]
        problems += bool(problem)
        for part in text.split("; ") if not text.startswith("equivalent") else [text]:
            kind = part.split(" (")[0].split(":")[0].split(" [")[0]
            kind = re.sub(r" (by|in) .*", r" \1 a test", kind)
            if kind.startswith(("the record", "alone")):
                continue
            counts[kind] = counts.get(kind, 0) + 1
        say(f"{where}: {text}")
    if stale:
        say(f"\n{len(stale)} records of tests/faults.tsv are not the test that decided the fault"
            f"{' (written now)' if record else ' (scripts/faults.sh --write-records brings them up to date)'}:")
        for line in stale:
            say("  " + line)
        if record:
            write_records(table, records)
    say("where the time went (each kind: how many, seconds in all, longest):")
    for kind, seconds in sorted(check.spent.items(), key=lambda item: -sum(item[1])):
        say(f"  {kind}: {len(seconds)}, {sum(seconds):.0f} s, longest {max(seconds):.1f} s")
    summary = ", ".join(f"{count} {kind}" for kind, count in sorted(counts.items()))
    say(f"faults: {summary}; {check.runs} test runs, {elapsed()} in all, {slots} runs side by side on {cpus} CPUs")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
