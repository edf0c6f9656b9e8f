"""One run of the test executable under Wine, and what came of it: passed,
the failing test and its message (from GoogleTest's own result file,
--gtest_output=json), a crash report or a watchdog report. Runs go side by side,
each in a Wine prefix of its own, with each test's budget from its time in
the sound suite."""
import errno
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import threading
import time

from .parallel import side_by_side

# Wine's own commands start with no output of ours to inherit and hold open.
DETACHED = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
# Past this, a killed process that is still there is left to the system (it
# ends when it next runs); a hang detector, not a speed.
ENDING_SECONDS = 120
QUIET_LOOKS = 3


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
    """One run of the test executable: its outcome, what it printed, and
    GoogleTest's result file, read (None when the run ended before writing it:
    a crash, a hang, a program that did not start). Which tests failed, and
    how, comes from that file; a crash and a hang from the test entry's reports."""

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
        """The first assertion that failed in the test, as GoogleTest gives it (its
        place, then what it says), or ""."""
        entry = dict(tests_of(self.result)).get(test, {})
        return entry["failures"][0]["failure"].strip() if entry.get("failures") else ""

    def hung_in(self):
        """The test the watchdog named, or the one still running when the run
        was stopped at its limit; None when neither happened."""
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
        with open(path, encoding="utf-8") as result:
            return json.load(result)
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


# Wine rewrites these in place: a linked user.reg took a key written in the copy.
REWRITTEN = (".reg", ".ini")
# The server writing the registry: it replaces a .reg file whole, by renaming
# this file over it once written, so the .reg files are whole whenever they are
# read, and this one is gone by the time it would be copied.
BEING_WRITTEN = re.compile(r"^reg[0-9a-f]+\.tmp$")


def can_link(source, folder):
    """Whether a file of source can be hard-linked into folder: not across file
    systems (a tmpfs /tmp, as Debian 13 has), nor where the file system has no links."""
    sample = next((os.path.join(where, name) for where, _, names in os.walk(source) for name in names), None)
    if sample is None:
        return False
    probe = os.path.join(folder, ".link-probe")
    try:
        os.link(sample, probe)
    except OSError as error:
        # Across file systems; refused; too many links; none at all (ENOTSUP is EOPNOTSUPP on Linux).
        if error.errno in (errno.EXDEV, errno.EPERM, errno.EMLINK, errno.EOPNOTSUPP):
            return False
        raise
    os.remove(probe)
    return True


def copy_prefix(source, target, link):
    """A copy of a prefix: its files linked (or copied, link False), but for the
    ones Wine rewrites in place, which are always copied; symbolic links kept
    (the drive letters), a registry file the server is still writing left out.
    A file that cannot be placed stops it, as it is."""
    for folder, subfolders, files in os.walk(source):
        here = os.path.join(target, os.path.relpath(folder, source))
        os.makedirs(here, exist_ok=True)
        for name in subfolders + files:
            path, copy = os.path.join(folder, name), os.path.join(here, name)
            if os.path.islink(path):
                os.symlink(os.readlink(path), copy)
            elif name not in files or BEING_WRITTEN.match(name):
                continue
            elif link and not name.endswith(REWRITTEN):
                os.link(path, copy)
            else:
                shutil.copy2(path, copy)


def copy_prefixes(main, work, count):
    """count copies of the main prefix in work: (their paths, how they were
    made). Linked where the work folder can link to it; else one full copy, and
    the others linked to that one, so the copies cost one prefix of space."""
    prefixes = [os.path.join(work, f"prefix-{index}") for index in range(count)]
    os.makedirs(work, exist_ok=True)
    if can_link(main, work):
        source, linked, how = main, prefixes, f"hard links to {main}"
    else:
        copy_prefix(main, prefixes[0], link=False)
        if can_link(prefixes[0], work):
            source, linked = prefixes[0], prefixes[1:]
            how = f"one copy of {main} (no hard links from {work} to it), the others hard links to that copy"
        else:
            for prefix in prefixes[1:]:
                copy_prefix(main, prefix, link=False)
            source, linked, how = main, [], f"copies of {main} (no hard links in {work})"
    for prefix in linked:
        copy_prefix(source, prefix, link=True)
    return prefixes, how


# What Wine runs as: its loader (wine, wine64, and their preloaders) and its
# server, or the shell script /usr/bin/wine is on Debian before it execs the
# loader ("/bin/sh -e /usr/bin/wine ...").
WINE_PROGRAM = re.compile(r"^(wine(64)?(-preloader)?|wineserver(32|64)?)$")


def is_wine(pid):
    """Whether a process runs one of Wine's programs, by the file it runs or by
    the first words of its command line."""
    with open(f"/proc/{pid}/cmdline", "rb") as line:
        words = line.read().split(b"\0")[:3]
    names = [os.readlink(f"/proc/{pid}/exe")] + [os.fsdecode(word) for word in words]
    return any(WINE_PROGRAM.match(os.path.basename(name)) for name in names)


def same_root(pid):
    """Whether a process sees the file system from the same root as this one:
    a checkout at the same path in a chroot (two bare Debians tried at once)
    names its prefix with the same words, and is another prefix."""
    seen, ours = os.stat(f"/proc/{pid}/root"), os.stat("/")
    return (seen.st_dev, seen.st_ino) == (ours.st_dev, ours.st_ino)


def processes_of(prefix):
    """The processes of a prefix, its server's among them: every Wine program
    whose environment names the prefix as WINEPREFIX, as Wine passes it on to
    all it starts, from this process's root. The scripts that run the check
    name it too: they are not Wine's."""
    wanted = b"WINEPREFIX=" + os.fsencode(prefix)
    found = []
    for name in filter(str.isdigit, os.listdir("/proc")):
        try:
            if not is_wine(name) or not same_root(name):
                continue
            with open(f"/proc/{name}/environ", "rb") as environment:
                if wanted in environment.read().split(b"\0"):
                    found.append(int(name))
        except OSError:
            continue    # ended meanwhile, or another user's
    return found


def quiet(prefix):
    """Whether a prefix has no process, in each of a few looks 0.1 s apart:
    one that was being started (between its fork and its exec) is in none
    of them, and shows in a later one."""
    for look in range(QUIET_LOOKS):
        if look:
            time.sleep(0.1)
        if processes_of(prefix):
            return False
    return True


def end_prefix(wine, prefix):
    """Ends a prefix whole, and returns once it has: its server, asked to end
    every process of it, then waited for (it writes the registry as it ends);
    then any process of it the server no longer knew (its desktop, services),
    killed and waited for. A process whose server went first starts a server
    and a wineboot of its own: so again, until a whole round finds nothing.
    Nothing of it then writes to it or outlives it."""
    environment = wine.environment_for(prefix)
    deadline = time.monotonic() + ENDING_SECONDS
    # A prefix with no process has none being started either: its server
    # alone is asked to end, and nothing needs a second look.
    if not processes_of(prefix):
        subprocess.run(wine.command("wineserver", "-k"), env=environment, **DETACHED)
        return
    while True:
        subprocess.run(wine.command("wineserver", "-k"), env=environment, **DETACHED)
        subprocess.run(wine.command("wineserver", "-w"), env=environment, **DETACHED)
        if quiet(prefix) or time.monotonic() > deadline:
            return
        while (left := processes_of(prefix)) and time.monotonic() < deadline:
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass    # ended meanwhile
            time.sleep(0.1)


class Prefixes:
    """Wine prefixes for runs side by side: each run takes one for its time.
    Copies of the main prefix, each with a wineserver and a desktop of its
    own: runs in one prefix queue on its one server and take each other's
    keyboard focus. The main prefix is copied only once it is ended whole:
    its server writes the registry while it runs."""

    def __init__(self, main, work, count, say, wine):
        self.free, self.wine, self.made = queue.Queue(), wine, []
        end_prefix(wine, main)
        self.made, how = copy_prefixes(main, work, count)
        say(f"  Wine prefixes: {how}")
        try:
            for prefix in self.made:
                subprocess.run(wine.command("wineserver", "-p"), env=wine.environment_for(prefix), **DETACHED)
            starts = [subprocess.Popen(wine.command("wine", "wineboot"), env=wine.environment_for(prefix),
                                       **DETACHED) for prefix in self.made]
            for start, prefix in zip(starts, self.made):
                start.wait()
                self.free.put(prefix)
        except BaseException:
            self.stop()
            raise

    def stop(self):
        """Every prefix ended whole, side by side (one after another, the servers took half a second each)."""
        side_by_side(lambda prefix: end_prefix(self.wine, prefix), self.made)


class Runner:
    """Runs the test executable against a DLL, in a free prefix, with the
    budgets once they are known; counts the runs and where the time went."""

    def __init__(self, project, prefixes, tests=None):
        self.work = project.work
        self.tests_exe, self.wine = project.tests, project.wine
        self.prefixes = prefixes
        self.tests = tests           # a filter every run keeps to (the tool's own fixture)
        # A test's hang budget: budget_factor times its own time in the sound suite
        # (the shortest of the three, run side by side while the faults are built),
        # plus budget_seconds. Beside the fault runs a sound test took up to 3.6
        # times its time there, or 0.3 s more; a faulted test that leaves a dialog
        # open takes the dialog driver's 150 ticks on top before it fails. A budget
        # crossed only by load costs a repeat at the end, never a verdict.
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
        """Each test's budget from its time; written once for each patience the runs use,
        before any run is given the files."""
        budgets = {test: self.budget_factor * seconds + self.budget_seconds for test, seconds in times.items()}
        for patience in (1, 2):
            with open(self.budget_file(patience), "w") as lines:
                for test, seconds in budgets.items():
                    lines.write(f"{seconds * patience:.1f} {test}\n")
        self.budgets = budgets

    def budget_file(self, patience):
        return os.path.join(self.work, f"budgets-{patience}.txt")

    def filter_for(self, only):
        if only:
            return only
        return self.tests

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
            selected = self.filter_for(only)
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
                                           stdin=subprocess.DEVNULL,
                                           stdout=output_file, stderr=subprocess.STDOUT,
                                           preexec_fn=lower_priority if nice else None)
                try:
                    exit_code, timed_out = process.wait(timeout=limit), False
                except subprocess.TimeoutExpired:
                    process.kill()
                    exit_code, timed_out = process.wait(), True
            with open(log, encoding="utf-8", errors="replace") as output_file:
                output = output_file.read()
            shutil.rmtree(scratch, ignore_errors=True)
            seconds = time.monotonic() - started
            self.count(kind or name, seconds)
            return Run(exit_code, seconds, output, timed_out, read_result(result_file))
        finally:
            self.prefixes.free.put(prefix)
